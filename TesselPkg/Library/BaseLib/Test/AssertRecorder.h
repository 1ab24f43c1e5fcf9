// Assertions of the code under test, recorded and resumed as a debugger
// would, so each test sees both the assertion texts and the statuses that
// the routines return after them.
#pragma once

#include <string>
#include <vector>

namespace AssertRecorder {

struct Assertion {
  std::string File;
  std::string Text;
};

void Clear();
const std::vector<Assertion> &All();
// The condition texts only, oldest first.
std::vector<std::string> Texts();

}  // namespace AssertRecorder

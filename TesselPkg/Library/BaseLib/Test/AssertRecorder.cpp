// The assertions of the code under test as the host machine took them: the
// debug library writes each line to the debug port and breaks, and the
// machine's Return policy records the line and resumes, as a debugger would.
#include "AssertRecorder.h"

#include <Host/Machine.h>
#include <Host/Platform.h>

#include "DebugLibInternal.h"

namespace AssertRecorder {

namespace {
std::vector<Assertion> gParsed;
}

void Clear() {
  Host::ResetPlatform();
  DebugPortForgetProbe();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
}

// "ASSERT <file>(<line>): <condition>" and the line end.
const std::vector<Assertion> &All() {
  gParsed.clear();
  for (std::string Line : Host::Machine::Assertions()) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) {
      Line.pop_back();
    }
    const std::string Prefix = "ASSERT ";
    size_t Open = Line.find('(');
    size_t Colon = Line.find("): ");
    if (Line.compare(0, Prefix.size(), Prefix) != 0 || Open == std::string::npos || Colon == std::string::npos) {
      gParsed.push_back({"", Line});
      continue;
    }
    gParsed.push_back({Line.substr(Prefix.size(), Open - Prefix.size()), Line.substr(Colon + 3)});
  }
  return gParsed;
}

std::vector<std::string> Texts() {
  std::vector<std::string> Result;
  for (const auto &A : All()) {
    Result.push_back(A.Text);
  }
  return Result;
}

}  // namespace AssertRecorder

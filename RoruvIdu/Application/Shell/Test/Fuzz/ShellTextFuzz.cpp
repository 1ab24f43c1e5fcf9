// Text files from outside through the code that decides what they hold:
// "type" with and without -a and -u (which looks for the 0xFEFF tag and
// otherwise for NUL bytes), the redirection wrappers that append to an
// existing file in its own form (">>" and ">>a", which read the file's
// start), and the text-input wrapper, which reads a redirected file line
// by line in either form ("<" and "<a", through "fuzz-probe", which
// prints each line it reads from its standard input). The input is the
// file fs0:\f.txt; g.txt is a second copy, so both appending forms meet
// the same bytes.
#include "ShellFuzz.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char *kScript =
    "type f.txt\r\n"
    "type -a f.txt\r\n"
    "type -u f.txt\r\n"
    "fuzz-probe < f.txt\r\n"
    "fuzz-probe <a f.txt\r\n"
    "type f.txt | fuzz-probe\r\n"
    "echo appended >> f.txt\r\n"
    "echo appended >>a g.txt\r\n"
    "type f.txt g.txt\r\n"
    "fuzz-probe < g.txt\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Bytes((const char *)Data, Size);
  ShellFuzz::Machine M;
  M.Options = u"-nomap -noversion -nointerrupt -noconsolein -exit fs0:\\s.nsh";
  M.Files = {{"s.nsh", kScript}, {"f.txt", Bytes}, {"g.txt", Bytes}};
  M.Probe = ShellFuzz::EchoStandardInput;
  ShellFuzz::Run(M);
  return 0;
}

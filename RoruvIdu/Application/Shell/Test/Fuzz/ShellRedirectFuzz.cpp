// Command lines with redirections and pipes, as a script holds them: each
// line is cut into its operators, they are checked and opened over the
// files, shell variables and NUL they name, and put in place of the
// standard handles while the command runs; the pipe runner runs the left
// side into memory and the right side with that as its input. The input
// is the lines (ASCII, of fs0:\s.nsh) and, after the first NUL byte, the
// bytes of fs0:\in.txt. "fuzz-probe" reads its standard input line by line
// through the Shell's text-input wrapper and prints each line, so that
// input redirections and pipes are read through.
#include "ShellFuzz.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Lines;
  std::string Input;
  ShellFuzz::SplitAt(std::string((const char *)Data, Size), std::string(1, '\0'), Lines, Input);
  ShellFuzz::Machine M;
  M.Options = u"-nomap -noversion -nointerrupt -noconsolein -exit fs0:\\s.nsh";
  M.Files = {
      {"s.nsh", Lines},
      {"in.txt", Input},
      {"a.txt", "ascii\r\n"},
      {"u.txt", std::string("\xFF\xFEu\0\r\0\n\0", 8)},
      {"empty/", ""},
      {"full/x", "x"},
  };
  M.Probe = ShellFuzz::EchoStandardInput;
  ShellFuzz::Run(M);
  return 0;
}

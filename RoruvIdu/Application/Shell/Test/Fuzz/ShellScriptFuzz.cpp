// Whole scripts from outside, run by the Shell from its file system: the
// script loader (either text form, any line length), the runner's line
// loop, and every line through the real dispatcher and the level 1 and
// level 3 commands (labels, blocks, for ranges, goto, shift, exit /b,
// nested scripts). The input is the file fs0:\s.nsh as it stands; the
// Shell is started with it and two arguments. Beside it lie a nested
// script, an ASCII and a UCS-2 text and a folder, so that lines that name
// them have something to find.
#include "ShellFuzz.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ShellFuzz::Machine M;
  M.Options = u"-nomap -noversion -nointerrupt -noconsolein -exit fs0:\\s.nsh one \"two words\"";
  M.Files = {
      {"s.nsh", std::string((const char *)Data, Size)},
      {"sub/", ""},
      {"sub/n.nsh", "echo nested %1 %2\r\nshift\r\necho %1\r\nexit /b 3\r\n"},
      {"a.txt", "ascii line\r\nsecond\r\n"},
      {"u.txt", std::string("\xFF\xFEu\0n\0i\0\r\0\n\0", 12)},
  };
  ShellFuzz::Run(M);
  return 0;
}

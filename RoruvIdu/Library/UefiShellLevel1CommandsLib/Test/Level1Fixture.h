// A fake shell for the control commands: a shell protocol whose standard
// output is collected and whose batch state follows the script stack, and
// a parameters instance that holds the words of the line being run. The
// handlers run one line at a time against scripts built by hand; whole
// scripts run in the real Shell (the ".nsh" suite).
#pragma once

#include <Host/Console.h>
#include <Host/Platform.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryTest.h>

#include <string>
#include <vector>

#include "Level1Internal.h"

namespace Level1Fake {

struct Shell {
  std::u16string Output;
  std::vector<std::u16string> Words;  // the line being run
  std::vector<CHAR16 *> Argv;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_SHELL_PROTOCOL Protocol = {};
};
inline Shell *gShell = nullptr;
inline char gStdOut;  // the address is the standard-output handle

inline EFI_STATUS EFIAPI Write(SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) {
  if (H != &gStdOut) {
    return EFI_UNSUPPORTED;
  }
  gShell->Output.append(static_cast<const char16_t *>(Buffer), *Size / sizeof(CHAR16));
  return EFI_SUCCESS;
}
inline BOOLEAN EFIAPI BatchIsActive(VOID) { return !IsListEmpty(&ShellScriptStack); }

}  // namespace Level1Fake

class Level1Test : public LibraryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A script of these lines (numbered from 1) with these arguments, pushed
  // on the stack; CurrentLine is its first line.
  SHELL_SCRIPT *Push(const std::vector<std::u16string> &Lines, const std::vector<std::u16string> &Args = {u"t.nsh"});
  SHELL_SCRIPT_LINE *LineAt(UINTN Number);  // 0: the list head
  // Sets the words of the line being run from Text (split at blanks, a
  // double-quoted part is one word with its quotes).
  void SetWords(const std::u16string &Text);
  // Runs Text as the current line of the running script (or at the prompt).
  SHELL_STATUS RunCommand(const std::u16string &Text);
  // The value of loop variable Name, or "(none)".
  std::u16string Variable(const std::u16string &Name);
  std::u16string TakeOutput();

  Level1Fake::Shell Fake;
  EFI_HANDLE Image = nullptr;
};

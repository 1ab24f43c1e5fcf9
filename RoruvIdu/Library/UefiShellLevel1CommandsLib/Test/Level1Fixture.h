// A fake shell for the control commands: a shell protocol whose standard
// output is collected, whose batch state follows the script stack and whose
// file lists come from a table; a parameters instance that holds the words
// of the line being run; and a small runner that keeps the runner's side of
// the contract (a moved CurrentLine runs as it is, an ordinary advance sets
// RestartPending, labels are passed over, loop variables are replaced) so
// whole scripts can be run through the real handlers.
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

#include <map>
#include <string>
#include <vector>

#include "Level1Internal.h"

namespace Level1Fake {

struct Shell {
  std::u16string Output;
  // Pattern -> the full names its file list holds.
  std::map<std::u16string, std::vector<std::u16string>> Files;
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

inline EFI_STATUS EFIAPI OpenFileList(CHAR16 *Pattern, UINT64, EFI_SHELL_FILE_INFO **ListHead) {
  auto Found = gShell->Files.find(Pattern);
  if (Found == gShell->Files.end()) {
    return EFI_NOT_FOUND;
  }
  for (const std::u16string &Name : Found->second) {
    auto *Entry = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO)));
    Entry->FullName = static_cast<CHAR16 *>(PoolAllocCopy((Name.size() + 1) * sizeof(CHAR16), Name.c_str()));
    LinkAtListBack(&(*ListHead)->Link, &Entry->Link);
  }
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO **) { return EFI_SUCCESS; }
inline EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **ListHead) {
  while (!IsListEmpty(&(*ListHead)->Link)) {
    auto *Entry = BASE_CR(GetFirstNode(&(*ListHead)->Link), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Entry->Link);
    PoolFree(const_cast<CHAR16 *>(Entry->FullName));
    PoolFree(Entry);
  }
  PoolFree(*ListHead);
  *ListHead = nullptr;
  return EFI_SUCCESS;
}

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
  // Runs the top script to its end the way the runner does: "echo" lines
  // append their text and a line feed to the output, "if" lines do nothing
  // (the condition holds), other lines go to their handlers. A line that
  // fails stops the run; so does passing MaxLines lines, which is recorded.
  struct Result {
    std::u16string Output;
    SHELL_STATUS Failure = SHELL_SUCCESS;
    UINTN FailedLine = 0;
    bool Runaway = false;
  };
  Result RunScript(UINTN MaxLines = 2000);
  std::u16string TakeOutput();

  Level1Fake::Shell Fake;
  EFI_HANDLE Image = nullptr;
};

// Registration of the interactive command set and the start every handler
// shares.
#include "Level3Internal.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLevel3CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

EFI_HII_HANDLE gShellLevel3HiiHandle = NULL;

namespace {

constexpr EFI_GUID kLevel3PackageListGuid = {0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

const CHAR16 *EFIAPI Level3ManFileName(VOID) { return u"ShellCommands"; }

const SHELL_COMMAND_ENTRY kLevel3Commands[] = {
    {u"type", TypeCommandHandler, TRUE, STR_GET_HELP_TYPE},
    {u"touch", TouchCommandHandler, TRUE, STR_GET_HELP_TOUCH},
    {u"ver", VerCommandHandler, TRUE, STR_GET_HELP_VER},
    {u"alias", AliasCommandHandler, TRUE, STR_GET_HELP_ALIAS},
    {u"cls", ClsCommandHandler, TRUE, STR_GET_HELP_CLS},
    {u"echo", EchoCommandHandler, FALSE, STR_GET_HELP_ECHO},
    {u"pause", PauseCommandHandler, TRUE, STR_GET_HELP_PAUSE},
    {u"getmtc", GetmtcCommandHandler, TRUE, STR_GET_HELP_GETMTC},
    {u"help", HelpCommandHandler, TRUE, STR_GET_HELP_HELP},
};

const SHELL_BUILTIN_ALIAS_ENTRY kLevel3Aliases[] = {{u"type", u"cat"}};

}  // namespace

SHELL_ARG_PACKAGE *Level3Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status) {
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Bound = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Bound);
  return ShellCommandParseWords(CommandName, Table, AlwaysAllowNumbers, gShellLevel3HiiHandle, STR_GEN_PROBLEM,
                                Status);
}

SHELL_STATUS Level3ForEachFile(const CHAR16 *CommandName, SHELL_ARG_PACKAGE *Package, UINT64 OpenMode,
                               EFI_STRING_ID OpenFailId, LEVEL3_FILE_VISIT Visit, VOID *Context) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  // A break ends the command with the file it came in, so no later word
  // is opened or reported after the user asked to stop.
  for (UINTN Index = 1; Index < ShellArgsPositionalCount(Package) && !ShellBreakRequested(); Index++) {
    const CHAR16 *Word = ShellArgsPositional(Package, Index);
    EFI_SHELL_FILE_INFO *List = NULL;
    // A pattern that matches nothing (the glob gives EFI_NOT_FOUND and no
    // list, never an empty one) fails like a pattern that cannot be
    // searched: the command ends with it, and its caller sees "not found".
    // EFI_NOT_FOUND with a list means files matched but none would open;
    // the walk names each of them.
    EFI_STATUS Opened = ShellGlobOpen(Word, OpenMode, &List);
    if (List == NULL || (EFI_ERROR(Opened) && Opened != EFI_NOT_FOUND)) {
      ShellPrintHiiAt(-1, -1, NULL, OpenFailId, gShellLevel3HiiHandle, CommandName, Word);
      if (List != NULL) {
        ShellGlobClose(&List);
      }
      Status = SHELL_NOT_FOUND;
      break;
    }
    // Once a file has failed, later lists are still opened but not walked.
    for (LIST_LINK *L = GetFirstNode(&List->Link); Status == SHELL_SUCCESS && !NodeIsListHead(&List->Link, L) &&
                                                   !ShellBreakRequested();
         L = GetNodeAfter(&List->Link, L)) {
      EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
      if (EFI_ERROR(Entry->Status) || Entry->Handle == NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, CommandName, Entry->FileName);
        Status = SHELL_NOT_FOUND;
      } else {
        Status = Visit(Entry, Context);
      }
    }
    ShellGlobClose(&List);
  }
  return ShellBreakRequested() ? SHELL_ABORTED : Status;
}

EFI_STATUS ShellLevel3CommandsRegister(EFI_HANDLE ImageHandle) {
  gShellLevel3HiiHandle =
      HiiPublishPackages(&kLevel3PackageListGuid, ImageHandle, Level3CommandsStrings, (const UINT8 *)NULL);
  ASSERT(gShellLevel3HiiHandle != NULL);
  if (gShellLevel3HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegisterEntries(kLevel3Commands, ARRAY_SIZE(kLevel3Commands), Level3ManFileName, u"",
                              gShellLevel3HiiHandle);
  ShellBuiltinAliasAddEntries(kLevel3Aliases, ARRAY_SIZE(kLevel3Aliases));
  return EFI_SUCCESS;
}

VOID ShellLevel3CommandsUnregister(VOID) {
  if (gShellLevel3HiiHandle != NULL) {
    HiiUnpublishPackages(gShellLevel3HiiHandle);
    gShellLevel3HiiHandle = NULL;
  }
}

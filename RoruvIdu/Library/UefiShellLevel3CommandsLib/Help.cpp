// help [cmd|pattern|special] [-usage] [-verbose|-v] [-section name[,name...]]
#include "Level3Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLevel3CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ShellDynamicCommand.h>

namespace {

// Prints help for commands whose names match a pattern, or a one-line list of commands when no
// pattern is given. The handler picks the help sections, gathers the built-in and dynamic command
// names into one sorted buffer, and calls ShellPrintCommandHelp for the matches. If nothing could
// be printed that way, the pattern itself is tried as a command name. The name buffer and the
// array of dynamic commands belong to the handler, which frees them at the end.
const SHELL_OPTION_SPEC kHelpOptions[] = {{u"-usage", OptionFlag},
                                          {u"-section", OptionValueList},
                                          {u"-verbose", OptionFlag},
                                          {u"-v", OptionFlag},
                                          {NULL, OptionKindEnd}};

// Names kept NUL-separated in collation order; equal names keep the order
// they came in.
VOID HelpListInsertSorted(CHAR16 **Buffer, UINTN *Size, const CHAR16 *Name) {
  if (Name == NULL || *Name == 0) {
    return;
  }
  UINTN Add = StrSize(Name);
  CHAR16 *Grown = (CHAR16 *)PoolRealloc(*Size, *Size + Add, *Buffer);
  // The caller's buffer and size stay as they were, so the list merely lacks this name.
  if (Grown == NULL) {
    return;
  }
  UINTN Used = *Size / sizeof(CHAR16);
  UINTN At = 0;
  // Size counts bytes but At counts characters. Going past equal names as well puts a new one
  // after them.
  while (At < Used && ShellCommandStriColl(&Grown[At], Name) <= 0) {
    At += StrLen(&Grown[At]) + 1;
  }
  // The tail is moved before the name goes in, or it would be overwritten. Adding "echo" to "cls",
  // "help" stops at 4, moves the 5 characters of "help" from 4 to 9 and fills 4 to 8.
  MemCopy(&Grown[At + Add / sizeof(CHAR16)], &Grown[At], (Used - At) * sizeof(CHAR16));
  MemCopy(&Grown[At], Name, Add);
  *Buffer = Grown;
  *Size += Add;
}

BOOLEAN Matches(const CHAR16 *Name, const CHAR16 *Pattern) {
  // MetaiMatch compares without regard to case and understands wildcards. It takes non-const
  // strings, hence the casts.
  return ShellCollation->MetaiMatch(ShellCollation, (CHAR16 *)Name, (CHAR16 *)Pattern);
}

// The name matches the pattern itself, or the command an alias pattern
// stands for.
BOOLEAN MatchesPattern(const CHAR16 *Name, const CHAR16 *Pattern, const CHAR16 *AliasCommand) {
  return Matches(Name, Pattern) || (AliasCommand != NULL && Matches(Name, AliasCommand));
}

UINTN DynamicCommands(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL ***Out) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  *Out = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiShellDynamicCommandProtocolGuid, NULL, &Count,
                                        &Handles))) {
    // No handle with the protocol is an ordinary case and gives an empty result.
    return 0;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL **List =
      (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL **)PoolAllocZero(Count * sizeof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *) + 1);
  UINTN Found = 0;
  for (UINTN I = 0; List != NULL && I < Count; I++) {
    VOID *Interface = NULL;
    // Entries without a name are left out, so the callers can compare and print CommandName
    // without testing it.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], (EFI_GUID *)&gEfiShellDynamicCommandProtocolGuid, &Interface)) &&
        Interface != NULL && ((EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *)Interface)->CommandName != NULL) {
      List[Found++] = (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *)Interface;
    }
  }
  PoolFree(Handles);
  *Out = List;
  // The caller frees the array, but not the protocol instances it points to.
  return Found;
}

}  // namespace

EFI_STATUS ShellPrintCommandHelp(const CHAR16 *CommandName, const CHAR16 *Sections, BOOLEAN PrintCommandText) {
  if (gEfiShellProtocol == NULL || CommandName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR16> Text;
  EFI_STATUS Status = gEfiShellProtocol->GetHelpText(CommandName, Sections, Text.Out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Empty help counts as not found, so the caller can go on to its next source or report it.
  if (Text.Get() == NULL || Text[0] == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Length = StrLen(Text.Get());
  // Trailing line ends and blanks are cut because the formats below add their own line end.
  while (Length > 0 && (Text[Length - 1] == u'\r' || Text[Length - 1] == u'\n' || Text[Length - 1] == u' ')) {
    Text[--Length] = 0;
  }
  if (PrintCommandText) {
    ShellPrintAt(-1, -1, u"%H%-14s%N- %s\r\n", CommandName, Text.Get());
  } else {
    ShellPrintAt(-1, -1, u"%N%s\r\n", Text.Get());
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI HelpCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"help", kHelpOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  const BOOLEAN Usage = ShellArgsHasFlag(Package, u"-usage");
  const BOOLEAN Verbose = ShellArgsHasFlag(Package, u"-verbose") || ShellArgsHasFlag(Package, u"-v");
  const CHAR16 *SectionList = ShellArgsFlagValue(Package, u"-section");
  if (Usage && Verbose && ShellArgsHasFlag(Package, u"-section")) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_CON, gShellLevel3HiiHandle, u"help");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellArgsPositionalCount(Package) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"help");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Pattern = ShellArgsPositional(Package, 1);
  const CHAR16 *Sections = NULL;
  BOOLEAN LineMode = FALSE;
  // The order sets the precedence: without a pattern the options do not change the listing, and a
  // section list wins over -usage. -verbose alone leaves Sections NULL, which asks GetHelpText for
  // the whole text.
  if (Pattern == NULL) {
    Pattern = u"*";
    Sections = u"NAME";
    LineMode = TRUE;
  } else if (SectionList != NULL) {
    Sections = SectionList;
  } else if (Usage) {
    Sections = u"NAME,SYNOPSIS";
  } else if (!Verbose) {
    Sections = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
  }

  // Handled before the search, so this word is never matched against command names.
  if (ShellCommandStriColl(Pattern, u"special") == 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_HELP_SC_HEADER, gShellLevel3HiiHandle);
    ShellPrintHiiAt(-1, -1, NULL, STR_HELP_SC_DATA, gShellLevel3HiiHandle);
    ShellArgsFree(Package);
    return SHELL_SUCCESS;
  }

  CHAR16 *Names = NULL;
  UINTN NamesSize = 0;
  for (LIST_LINK *L = GetFirstNode(&ShellCommandList); !NodeIsListHead(&ShellCommandList, L);
       L = GetNodeAfter(&ShellCommandList, L)) {
    HelpListInsertSorted(&Names, &NamesSize, BASE_CR(L, SHELL_COMMAND_NODE, Link)->CommandString);
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL **Dynamic = NULL;
  UINTN DynamicCount = DynamicCommands(&Dynamic);
  for (UINTN I = 0; I < DynamicCount; I++) {
    HelpListInsertSorted(&Names, &NamesSize, Dynamic[I]->CommandName);
  }

  // If the pattern is an alias, the command behind it is matched as well: with dir standing for
  // ls, "help dir" also finds ls.
  const CHAR16 *AliasCommand = gEfiShellProtocol->GetAlias(Pattern, NULL);
  BOOLEAN Found = FALSE;
  for (UINTN At = 0; At < NamesSize / sizeof(CHAR16) && !ShellBreakRequested();) {
    const CHAR16 *Name = &Names[At];
    // Moved on before the match is tested, so that continue goes to the next name.
    At += StrLen(Name) + 1;
    if (!MatchesPattern(Name, Pattern, AliasCommand)) {
      continue;
    }
    EFI_STATUS Printed = ShellPrintCommandHelp(Name, Sections, LineMode);
    BOOLEAN This = !EFI_ERROR(Printed);
    // When the first lookup gives no text, dynamic commands of the same name, compared without
    // regard to case, are tried until one prints.
    for (UINTN I = 0; !This && I < DynamicCount; I++) {
      if (ShellCommandStriColl(Dynamic[I]->CommandName, Name) != 0) {
        continue;
      }
      Printed = ShellPrintCommandHelp(Dynamic[I]->CommandName, Sections, LineMode);
      This = !EFI_ERROR(Printed);
      if (!This) {
        ShellPrintHiiAt(-1, -1, NULL, Printed == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF,
                        gShellLevel3HiiHandle, Dynamic[I]->CommandName);
      }
    }
    if (!This) {
      ShellPrintHiiAt(-1, -1, NULL, Printed == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, gShellLevel3HiiHandle,
                      Name);
    }
    Found = Found || This;
  }
  if (!Found) {
    // This can reach a command that is in neither list but for which GetHelpText has text. An
    // error becomes SHELL_NOT_FOUND.
    EFI_STATUS Printed = ShellPrintCommandHelp(Pattern, Sections, FALSE);
    if (EFI_ERROR(Printed)) {
      ShellPrintHiiAt(-1, -1, NULL, Printed == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF, gShellLevel3HiiHandle,
                      Pattern);
      Status = SHELL_NOT_FOUND;
    }
  }
  // The footer follows the full list, whether "*" was typed or filled in above.
  if (StrCompare(Pattern, u"*") == 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_HELP_FOOTER, gShellLevel3HiiHandle);
  }
  if (Names != NULL) {
    PoolFree(Names);
  }
  if (Dynamic != NULL) {
    PoolFree(Dynamic);
  }
  ShellArgsFree(Package);
  return Status;
}

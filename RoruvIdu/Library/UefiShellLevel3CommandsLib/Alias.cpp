// alias [-d|-v] [alias-name] [command-name]
#include "Level3Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Lists, shows, creates and deletes shell aliases. The handler counts the words after the command
// name and sends the request to AliasPrintAll, AliasPrintOne or AliasSet, which talk to the shell
// protocol and turn its results into shell codes. The listing goes through AliasPrintOne for its
// names, so a single alias and the full list look the same. On the command line the alias comes
// before its command, while SetAlias takes the command first.
const SHELL_OPTION_SPEC kAliasOptions[] = {{u"-v", OptionFlag}, {u"-d", OptionValue}, {NULL, OptionKindEnd}};

// For a deletion, Command holds the alias name and Alias is NULL, which is how SetAlias is told to
// remove it.
SHELL_STATUS AliasSet(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  EFI_STATUS Status = gEfiShellProtocol->SetAlias(Command, Alias, Replace, Volatile);
  if (Status == EFI_ACCESS_DENIED) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_AD, gShellLevel3HiiHandle, u"alias");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_NOT_FOUND, gShellLevel3HiiHandle, u"alias", Command);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_UK, gShellLevel3HiiHandle, u"alias", Status);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS AliasPrintOne(const CHAR16 *Alias) {
  BOOLEAN Volatile = FALSE;
  const CHAR16 *Command = gEfiShellProtocol->GetAlias(Alias, &Volatile);
  if (Command == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"alias", Alias);
    return SHELL_INVALID_PARAMETER;
  }
  // The star marks a volatile alias, except for one that matches the shell's built-in aliases,
  // which gets a blank like a stored one.
  CHAR16 Mark = Volatile && !ShellBuiltinAliasMatches(Alias) ? u'*' : u' ';
  ShellPrintHiiAt(-1, -1, NULL, STR_ALIAS_OUTPUT, gShellLevel3HiiHandle, Mark, Alias, Command);
  return SHELL_SUCCESS;
}

SHELL_STATUS AliasPrintAll(VOID) {
  const CHAR16 *List = gEfiShellProtocol->GetAlias(NULL, NULL);
  if (List == NULL) {
    return SHELL_SUCCESS;
  }
  // The names come in one string separated by ';'. The loop writes terminators into it, so it
  // works on a copy.
  CHAR16 *Names = (CHAR16 *)PoolAllocCopy(StrSize(List), List);
  if (Names == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (CHAR16 *Name = Names; *Name != 0;) {
    CHAR16 *End = Name;
    while (*End != 0 && *End != u';') {
      End++;
    }
    // Must be read before the terminator is written, after which a separator and the end of the
    // list look alike.
    BOOLEAN Last = *End == 0;
    *End = 0;
    // An empty name, as in "a;;b", is skipped, because GetAlias would not look up one alias for
    // it. A name that fails does not stop the listing but does change the final status.
    if (*Name != 0 && AliasPrintOne(Name) != SHELL_SUCCESS) {
      Status = SHELL_INVALID_PARAMETER;
    }
    if (Last) {
      break;
    }
    Name = End + 1;
  }
  PoolFree(Names);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI AliasCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"alias", kAliasOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  // Leaves out the command name. The test for zero keeps the unsigned count from wrapping around.
  const UINTN Words = ShellArgsPositionalCount(Package) - (ShellArgsPositionalCount(Package) > 0 ? 1 : 0);
  const CHAR16 *Alias = ShellArgsPositional(Package, 1);
  CHAR16 *Command = NULL;
  if (ShellArgsPositional(Package, 2) != NULL) {
    const CHAR16 *Given = ShellArgsPositional(Package, 2);
    Command = (CHAR16 *)PoolAllocCopy(StrSize(Given), Given);
    if (Command == NULL) {
      ShellArgsFree(Package);
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Length = StrLen(Command);
    // A length of two or more keeps a lone quote from serving as both ends.
    if (Length >= 2 && Command[0] == u'"' && Command[Length - 1] == u'"') {
      Command[Length - 1] = 0;
      // Moves the text down over the opening quote, terminator included. For "ls -l" in quotes
      // Length is 7, and the 7 characters from index 1 stay within the 8 allocated. Source and
      // target overlap.
      MemCopy(Command, Command + 1, Length * sizeof(CHAR16));
    }
  }
  const BOOLEAN Delete = ShellArgsHasFlag(Package, u"-d");
  const BOOLEAN Volatile = ShellArgsHasFlag(Package, u"-v");
  if (Delete) {
    const CHAR16 *Name = ShellArgsFlagValue(Package, u"-d");
    // The name belongs to -d itself, so a further word is one too many.
    if (Volatile || Words > 0) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"alias");
      Status = SHELL_INVALID_PARAMETER;
    } else if (Name == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"alias");
      Status = SHELL_INVALID_PARAMETER;
    } else {
      Status = AliasSet(Name, NULL, TRUE, FALSE);
    }
  } else if (Volatile) {
    if (Words < 2) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"alias");
      Status = SHELL_INVALID_PARAMETER;
    } else if (Words > 2) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"alias");
      Status = SHELL_INVALID_PARAMETER;
    } else {
      Status = AliasSet(Command, Alias, FALSE, TRUE);
    }
  } else if (Words == 0) {
    Status = AliasPrintAll();
  } else if (Words == 1) {
    Status = AliasPrintOne(Alias);
  } else if (Words == 2) {
    Status = AliasSet(Command, Alias, FALSE, FALSE);
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"alias");
    Status = SHELL_INVALID_PARAMETER;
  }
  if (Command != NULL) {
    PoolFree(Command);
  }
  ShellArgsFree(Package);
  return Status;
}

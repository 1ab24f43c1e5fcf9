// Where a command's page is looked for: its built-in string, a dynamic
// command's help, a ".man" file, then the strings of an ".efi" file.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "ShellHelpInternal.h"

namespace {

// Answers a help request by trying one source after another until one yields text, and what a
// failed step returns is dropped in favour of the next. ShellHelpGetText settles which manual file
// name goes with the command and passes both to ShellManSearch, which runs the steps. Each step
// ends in the page reader, so a source counts only when its title and sections match. The text
// comes back as a pool string in *HelpText, the caller's to free. mServices is the one shared
// state: ShellHelpBind sets it and OpenOnOwnDevice reads it, and while it is empty that lookup
// answers EFI_NOT_FOUND.
SHELL_HELP_SERVICES mServices = {};

CHAR16 LowerAscii(CHAR16 C) { return C >= u'A' && C <= u'Z' ? (CHAR16)(C - u'A' + u'a') : C; }

// Step 1: the help string of the built-in command of that name.
EFI_STATUS SearchBuiltin(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  SHELL_COMMAND_NODE *Node = ShellCommandFind(Command);
  if (Node == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Page = HiiFetchString(Node->HiiHandle, Node->HelpStringId, NULL);
  if (Page == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ShellHelpReadText(Page, Command, Sections, HelpText);
  PoolFree(Page);
  return Status;
}

// Step 2: a dynamic command's own help.
EFI_STATUS SearchDynamic(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellDynamicCommandLookup(Command);
  if (Dynamic == NULL || Dynamic->GetHelp == NULL) {
    return EFI_NOT_FOUND;
  }
  // The answer becomes this function's to free, so it has to be a pool string.
  CHAR16 *Page = Dynamic->GetHelp(Dynamic, "en");
  if (Page == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ShellHelpReadText(Page, Command, Sections, HelpText);
  PoolFree(Page);
  return Status;
}

// The ".man" file in the root of the device the Shell was loaded from.
EFI_STATUS OpenOnOwnDevice(const CHAR16 *FileName, SHELL_FILE_HANDLE *Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Own = mServices.OwnDevicePath != NULL ? mServices.OwnDevicePath() : NULL;
  if (Own == NULL || mServices.OpenByDevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  // Built without a device, since Own supplies the front of the joined path.
  EFI_DEVICE_PATH_PROTOCOL *FileNode = BuildFileDevicePath(NULL, FileName);
  if (FileNode == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathJoin(Own, FileNode);
  PoolFree(FileNode);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = mServices.OpenByDevicePath(Path, Handle, EFI_FILE_MODE_READ, 0);
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    *Handle = NULL;
  }
  return Status;
}

// Step 3: the manual file, found like a command file, else in the root
// of the Shell's own device.
EFI_STATUS SearchManFile(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                         CHAR16 **HelpText) {
  // An empty command or an empty group file name arrives here as an empty string; without this
  // test the search would be for a file called just ".man".
  if (*ManFileName == 0) {
    return EFI_NOT_FOUND;
  }
  // With no Replaced, "ls" becomes "ls.man", "ls.man" stays, and "ls.efi" would become
  // "ls.efi.man".
  CHAR16 *FileName = ShellHelpFileName(ManFileName, u".man", NULL);
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = NULL;
  // Starting as not found sends a missing shell protocol or an unlocated file straight to the
  // fallback below.
  EFI_STATUS Status = EFI_NOT_FOUND;
  CHAR16 *Found = gEfiShellProtocol != NULL ? ShellLocateFile(FileName) : NULL;
  if (Found != NULL) {
    Status = gEfiShellProtocol->OpenFileByName(Found, &Handle, EFI_FILE_MODE_READ);
    PoolFree(Found);
  }
  // Success without a handle counts as a failure too. The fallback gets the bare file name, not
  // the located path.
  if (EFI_ERROR(Status) || Handle == NULL) {
    Handle = NULL;
    Status = OpenOnOwnDevice(FileName, &Handle);
  }
  PoolFree(FileName);
  if (EFI_ERROR(Status) || Handle == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Once a file is open its answer is final for this step: a wrong title here does not lead on to
  // the Shell's own device.
  Status = ShellHelpReadPage(Handle, Command, Sections, HelpText);
  ShellHandleClose(&Handle);
  return Status;
}

}  // namespace

// The structure is copied, so the caller's may go out of scope. NULL unbinds both services.
VOID ShellHelpBind(const SHELL_HELP_SERVICES *Services) {
  mServices = Services != NULL ? *Services : SHELL_HELP_SERVICES{};
}

BOOLEAN ShellHelpEndsWith(const CHAR16 *Name, const CHAR16 *Suffix) {
  UINTN NameLength = StrLen(Name);
  UINTN SuffixLength = StrLen(Suffix);
  if (SuffixLength > NameLength) {
    return FALSE;
  }
  // For "LS.EFI" and ".efi" the tail starts at 6 - 4 = 2. An empty suffix matches every name.
  const CHAR16 *Tail = Name + NameLength - SuffixLength;
  for (UINTN Index = 0; Index < SuffixLength; Index++) {
    if (LowerAscii(Tail[Index]) != LowerAscii(Suffix[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Name must hold at least Keep characters but need not end there.
CHAR16 *ShellHelpJoin(const CHAR16 *Name, UINTN Keep, const CHAR16 *Suffix) {
  UINTN SuffixLength = StrLen(Suffix);
  // Keep is bounded first so that the subtraction cannot wrap, and no sum is formed that could
  // overflow.
  if (Keep > PcdMaximumUnicodeStringLength || SuffixLength > PcdMaximumUnicodeStringLength - Keep) {
    return NULL;
  }
  CHAR16 *Joined = (CHAR16 *)PoolAlloc((Keep + SuffixLength + 1) * sizeof(CHAR16));
  if (Joined == NULL) {
    return NULL;
  }
  MemCopy(Joined, Name, Keep * sizeof(CHAR16));
  MemCopy(Joined + Keep, Suffix, SuffixLength * sizeof(CHAR16));
  Joined[Keep + SuffixLength] = 0;
  return Joined;
}

// Suffix is tested before Replaced, so a name already right is only copied. With ".efi" for
// ".man", "dir.MAN" keeps 7 - 4 = 3 characters and gives "dir.efi".
CHAR16 *ShellHelpFileName(const CHAR16 *Name, const CHAR16 *Suffix, const CHAR16 *Replaced) {
  UINTN Keep = StrLen(Name);
  if (ShellHelpEndsWith(Name, Suffix)) {
    return ShellHelpJoin(Name, Keep, u"");
  }
  if (Replaced != NULL && ShellHelpEndsWith(Name, Replaced)) {
    Keep -= StrLen(Replaced);
  }
  return ShellHelpJoin(Name, Keep, Suffix);
}

EFI_STATUS ShellManSearch(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                          CHAR16 **HelpText) {
  if (ManFileName == NULL || Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = NULL;
  EFI_STATUS Status = SearchBuiltin(Command, Sections, HelpText);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  Status = SearchDynamic(Command, Sections, HelpText);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  Status = SearchManFile(ManFileName, Command, Sections, HelpText);
  // EFI_INVALID_PARAMETER ends the search here; after other failures the image is still tried, and
  // its status is the one the caller sees.
  if (!EFI_ERROR(Status) || Status == EFI_INVALID_PARAMETER) {
    return Status;
  }
  return ShellHelpSearchImage(ManFileName, Command, Sections, HelpText);
}

EFI_STATUS ShellHelpGetText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  if (Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = NULL;
  SHELL_COMMAND_NODE *Node = ShellCommandFind(Command);
  const CHAR16 *GroupFile = Node != NULL && Node->ManFileNameOf != NULL ? Node->ManFileNameOf() : NULL;
  CHAR16 *ManFileName = NULL;
  if (GroupFile != NULL) {
    // Copied even though nothing is cut, so that one PoolFree below serves both branches.
    ManFileName = ShellHelpJoin(GroupFile, StrLen(GroupFile), u"");
  } else {
    UINTN Length = StrLen(Command);
    // "ls.efi" gives "ls", while a command that is just ".efi" stays whole instead of becoming
    // empty. Command itself goes on unshortened to the title compare.
    if (Length > 4 && ShellHelpEndsWith(Command, u".efi")) {
      Length -= 4;
    }
    ManFileName = ShellHelpJoin(Command, Length, u"");
  }
  if (ManFileName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellManSearch(ManFileName, Command, Sections, HelpText);
  PoolFree(ManFileName);
  return Status;
}

EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  ASSERT(Command != NULL);
  ASSERT(HelpText != NULL);
  return ShellHelpGetText(Command, Sections, HelpText);
}

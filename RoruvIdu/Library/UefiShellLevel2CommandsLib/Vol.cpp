// vol [fs] [-n <VolumeLabel>] | vol [fs] [-d]
#include "Level2Internal.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Shows a volume's label, access and sizes, after changing or removing the label when asked. The
// handler first checks the arguments, then reduces the given path or the current directory to the
// root of its map name and opens that. A label change sends a rebuilt information block through
// SetSystemInfo. The information is then read again from the same handle, so what is printed is
// what the file system reports after the change. The early exits release what was acquired up to
// that point.
const SHELL_OPTION_SPEC kVolOptions[] = {{u"-d", OptionFlag}, {u"-n", OptionValue}, {NULL, OptionKindEnd}};

constexpr UINTN kMaxLabelChars = 11;
constexpr const CHAR16 *kForbidden = u"%^*+=[]|:;\"<>?/ ";

// The number of bytes passed is Info->Size, so the caller must set Size to match the block before
// calling.
EFI_STATUS SetSystemInfo(SHELL_FILE_HANDLE Root, EFI_FILE_SYSTEM_INFO *Info) {
  EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *)Root;
  return File->SetInfo(File, (EFI_GUID *)&gEfiFileSystemInfoGuid, (UINTN)Info->Size, Info);
}

}  // namespace

SHELL_STATUS EFIAPI VolCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"vol", kVolOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  // The command name is counted too, so two words mean one volume.
  if (ShellArgsPositionalCount(Package) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"vol");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Volume = ShellArgsPositional(Package, 1);
  if (Volume == NULL) {
    Volume = gEfiShellProtocol->GetCurDir(NULL);
  }
  if (Volume == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"vol");
    ShellArgsFree(Package);
    return SHELL_NOT_FOUND;
  }
  const BOOLEAN Delete = ShellArgsHasFlag(Package, u"-d");
  // Name tells whether -n was given, while Label is its value and can be NULL. Both are needed to
  // tell a missing option from an option without a value.
  const BOOLEAN Name = ShellArgsHasFlag(Package, u"-n");
  const CHAR16 *Label = ShellArgsFlagValue(Package, u"-n");
  if (Delete && Name) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY_FLAGS, gShellLevel2HiiHandle, u"vol", u"-d", u"-n");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Name && Label == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellLevel2HiiHandle, u"vol", u"-n");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Name && StrLen(Label) > kMaxLabelChars) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_BAD_VALUE, gShellLevel2HiiHandle, u"vol", Label, u"-n");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Name) {
    // The outer loop also stops once Status has changed, so a label with several forbidden
    // characters is reported once.
    for (const CHAR16 *Bad = kForbidden; *Bad != u'\0' && Status == SHELL_SUCCESS; Bad++) {
      for (const CHAR16 *Walk = Label; *Walk != u'\0'; Walk++) {
        if (*Walk == *Bad) {
          ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"vol", Label);
          Status = SHELL_INVALID_PARAMETER;
          break;
        }
      }
    }
  }
  if (Status != SHELL_SUCCESS) {
    ShellArgsFree(Package);
    return Status;
  }
  // The map name alone, then its root.
  CHAR16 *Map = Level2Dup(Volume);
  CHAR16 *RootPath = NULL;
  if (Map != NULL) {
    for (UINTN I = 0; Map[I] != u'\0'; I++) {
      if (Map[I] == u':' || Map[I] == u'\\') {
        Map[I] = u'\0';
        break;
      }
    }
    RootPath = StrJoinFormat(NULL, u"%s:\\", Map);
    PoolFree(Map);
  }
  if (RootPath == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, u"vol");
    ShellArgsFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_FILE_HANDLE Root = NULL;
  // Write access is asked for when the label is to change, so merely showing a volume also works
  // where writing is refused.
  const UINT64 Mode = Name || Delete ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(RootPath, &Root, Mode))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle, u"vol", RootPath);
    PoolFree(RootPath);
    ShellArgsFree(Package);
    return SHELL_ACCESS_DENIED;
  }
  EFI_FILE_SYSTEM_INFO *Info = Level2FsInfoGet(Root);
  if (Info != NULL && (Delete || Name)) {
    EFI_FILE_SYSTEM_INFO *New = NULL;
    // A removed label still needs room for its terminator, which the zeroed allocation supplies.
    // For a new label StrSize includes it: "BOOT1" takes 12 bytes.
    const UINTN LabelSize = Delete ? sizeof(CHAR16) : StrSize(Label);
    New = (EFI_FILE_SYSTEM_INFO *)PoolAllocZero(SIZE_OF_EFI_FILE_SYSTEM_INFO + LabelSize);
    if (New == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, u"vol");
      Status = SHELL_OUT_OF_RESOURCES;
    } else {
      // Copies the fixed part alone, leaving the old label behind. This also brings in the old
      // Size, which is why Size is set afterwards.
      MemCopy(New, Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
      if (!Delete) {
        MemCopy(New->VolumeLabel, Label, LabelSize);
      }
      New->Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + LabelSize;
      if (EFI_ERROR(SetSystemInfo(Root, New))) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_AD, gShellLevel2HiiHandle, u"vol", RootPath);
        Status = SHELL_ACCESS_DENIED;
      }
      PoolFree(New);
    }
  }
  if (Info != NULL) {
    PoolFree(Info);
  }
  // Runs after a failed change too, so the present state is still shown while Status keeps the
  // error.
  Info = Level2FsInfoGet(Root);
  gEfiShellProtocol->CloseFile(Root);
  if (Info != NULL) {
    ShellPrintHiiAt(0, gST->ConOut->Mode->CursorRow, NULL, STR_VOL_VOLINFO, gShellLevel2HiiHandle, Info->VolumeLabel,
                    Info->ReadOnly ? u"r" : u"rw", Info->VolumeSize, Info->FreeSpace, (UINTN)Info->BlockSize);
    PoolFree(Info);
  } else {
    // A volume that offers no information is reported, not shown empty.
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_AD, gShellLevel2HiiHandle, u"vol", RootPath);
    // An earlier error is kept, since it tells more about the cause than the failed read.
    Status = Status == SHELL_SUCCESS ? SHELL_DEVICE_ERROR : Status;
  }
  PoolFree(RootPath);
  ShellArgsFree(Package);
  return Status;
}

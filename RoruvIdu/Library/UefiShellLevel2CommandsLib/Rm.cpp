// rm [-q] file/directory [file/directory ...]
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

namespace {

const SHELL_OPTION_SPEC kRmOptions[] = {{u"-q", OptionFlag}, {NULL, OptionKindEnd}};

// Opens FullName for deleting; a name without a map gets the map of
// Parent in front.
EFI_STATUS OpenForDelete(const CHAR16 *FullName, const CHAR16 *Parent, SHELL_FILE_HANDLE *Handle) {
  EFI_STATUS Status = ShellOpenPath(FullName, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (!EFI_ERROR(Status) || Parent == NULL || StrStr(FullName, u":") != NULL) {
    return Status;
  }
  const CHAR16 *Colon = StrStr(Parent, u":");
  if (Colon == NULL) {
    return Status;
  }
  CHAR16 *Mapped = StrJoinFormat(NULL, u"%.*s%s", (UINTN)(Colon - Parent + 1), Parent, FullName);
  if (Mapped == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ShellOpenPath(Mapped, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  PoolFree(Mapped);
  return Status;
}

// The entries of a directory other than "." and "..".
BOOLEAN DirectoryHasEntries(EFI_SHELL_FILE_INFO *Children) {
  if (Children == NULL) {
    return FALSE;
  }
  for (LIST_LINK *L = GetFirstNode(&Children->Link); !NodeIsListHead(&Children->Link, L);
       L = GetNodeAfter(&Children->Link, L)) {
    if (!Level2IsDotName(BASE_CR(L, EFI_SHELL_FILE_INFO, Link)->FileName)) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

SHELL_STATUS RmDeleteTree(const CHAR16 *FullName, const EFI_FILE_INFO *Info, const CHAR16 *Parent, BOOLEAN Quiet) {
  if (Info != NULL && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_RM_READ_ONLY, gShellLevel2HiiHandle, u"rm", FullName);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Opened = OpenForDelete(FullName, Parent, &Handle);
  if (EFI_ERROR(Opened)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_RM_OPEN_ERROR, gShellLevel2HiiHandle, Opened);
    return Opened == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_ACCESS_DENIED;
  }
  if (Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    EFI_SHELL_FILE_INFO *Children = NULL;
    if (EFI_ERROR(gEfiShellProtocol->FindFilesInDir(Handle, &Children))) {
      ShellHandleClose(&Handle);
      return SHELL_DEVICE_ERROR;
    }
    SHELL_STATUS Status = SHELL_SUCCESS;
    if (DirectoryHasEntries(Children)) {
      if (!Quiet) {
        ShellPrintHiiAt(-1, -1, NULL, STR_RM_SUBTREE, gShellLevel2HiiHandle, FullName);
        VOID *Response = NULL;
        EFI_STATUS Asked = ShellPromptAnswer(ShellPromptYesNo, NULL, &Response);
        if (EFI_ERROR(Asked) || Response == NULL || *(UINT32 *)Response != ShellPromptResponseYes) {
          Status = SHELL_ABORTED;
        }
        if (Response != NULL) {
          PoolFree(Response);
        }
      }
      for (LIST_LINK *L = GetFirstNode(&Children->Link); Status == SHELL_SUCCESS && !NodeIsListHead(&Children->Link, L);
           L = GetNodeAfter(&Children->Link, L)) {
        EFI_SHELL_FILE_INFO *Child = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
        if (!Level2IsDotName(Child->FileName)) {
          // The child's own handle from the listing goes first, so the
          // delete below works on the only open one.
          if (Child->Handle != NULL) {
            ShellHandleClose(&Child->Handle);
          }
          Status = RmDeleteTree(Child->FullName, Child->Info, FullName, Quiet);
        }
      }
    }
    if (Children != NULL) {
      gEfiShellProtocol->FreeFileList(&Children);
    }
    if (Status != SHELL_SUCCESS) {
      ShellHandleClose(&Handle);
      return Status;
    }
  }
  if (!Quiet) {
    ShellPrintHiiAt(-1, -1, NULL, STR_RM_DELETING, gShellLevel2HiiHandle, FullName);
  }
  const EFI_STATUS Deleted = gEfiShellProtocol->DeleteFile(Handle);
  if (Deleted != EFI_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_RM_DELETE_ERR, gShellLevel2HiiHandle, Deleted);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    ShellPrintHiiAt(-1, -1, NULL, STR_RM_DELETE_OK, gShellLevel2HiiHandle);
  }
  return SHELL_SUCCESS;
}

// The current directory is Target or lies below it: compared as paths,
// without case, never as a pattern.
BOOLEAN Level2CwdInside(const CHAR16 *Target) {
  const CHAR16 *Cwd = ShellQueryCurDir(NULL);
  if (Cwd == NULL) {
    return FALSE;
  }
  CHAR16 *Here = StrJoinFormat(NULL, u"%s\\", Cwd);
  CHAR16 *There = StrJoinFormat(NULL, u"%s\\", Target);
  BOOLEAN Inside = TRUE;  // a test that cannot be made refuses
  if (Here != NULL && There != NULL) {
    PathCanonicalize(Here);
    PathCanonicalize(There);
    // Cut in place rather than through a copying compare, whose shortage
    // would read as "different" and let the current directory go.
    const UINTN Length = StrLen(There);
    Inside = StrLen(Here) >= Length;
    if (Inside) {
      Here[Length] = u'\0';
      Inside = ShellCommandStriColl(Here, There) == 0;
    }
  }
  if (Here != NULL) {
    PoolFree(Here);
  }
  if (There != NULL) {
    PoolFree(There);
  }
  return Inside;
}

namespace {

// The root of a volume, "fs0:" or "fs0:\".
BOOLEAN IsVolumeRoot(const CHAR16 *FullName) {
  const CHAR16 *Colon = StrStr(FullName, u":");
  return Colon != NULL && StrLen(Colon) <= 2;
}

}  // namespace

SHELL_STATUS EFIAPI RmCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"rm", kRmOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package);
  if (Count < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"rm");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Quiet = ShellArgsHasFlag(Package, u"-q");
  // Listed for reading: a read-only entry is then in the list and is
  // reported by name, where a listing for writing would drop it.
  EFI_SHELL_FILE_INFO *List = NULL;
  for (UINTN Index = 1; Index < Count; Index++) {
    const CHAR16 *Word = ShellArgsPositional(Package, Index);
    if (EFI_ERROR(ShellGlobOpen(Word, EFI_FILE_MODE_READ, &List)) || List == NULL || IsListEmpty(&List->Link)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"rm", Word);
      Status = SHELL_NOT_FOUND;
      break;
    }
  }
  // The first failure is the command's result; later entries are still
  // deleted.
  for (LIST_LINK *L = List != NULL && Status == SHELL_SUCCESS ? GetFirstNode(&List->Link) : NULL;
       L != NULL && !NodeIsListHead(&List->Link, L) && !ShellBreakRequested(); L = GetNodeAfter(&List->Link, L)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    if (Level2IsDotName(Entry->FileName)) {
      continue;
    }
    if (EFI_ERROR(Entry->Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_RM_OPEN_ERROR, gShellLevel2HiiHandle, Entry->Status);
      Status = SHELL_ACCESS_DENIED;
      break;
    }
    if (IsVolumeRoot(Entry->FullName) || Level2CwdInside(Entry->FullName)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_RM_INVALID_TARGET, gShellLevel2HiiHandle, Entry->FullName);
      Status = SHELL_INVALID_PARAMETER;
      break;
    }
    if (Entry->Handle != NULL) {
      ShellHandleClose(&Entry->Handle);
    }
    const SHELL_STATUS Deleted = RmDeleteTree(Entry->FullName, Entry->Info, NULL, Quiet);
    if (Status == SHELL_SUCCESS) {
      Status = Deleted;
    }
  }
  if (List != NULL) {
    ShellGlobClose(&List);
  }
  ShellArgsFree(Package);
  return Status;
}

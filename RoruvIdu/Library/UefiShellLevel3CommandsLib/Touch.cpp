// touch [-r] file [file ...]
#include "Level3Internal.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Sets the modification and access times of the named files to the current time and, with -r,
// those of everything below a named directory. The handler passes the words to Level3ForEachFile,
// which opens the matches for reading and writing and hands each opened one to TouchEntry.
// TouchOne does the work and calls itself for directory contents. The first failure stops the
// whole command, and files stamped before it keep their new times.
const SHELL_OPTION_SPEC kTouchOptions[] = {{u"-r", OptionFlag}, {NULL, OptionKindEnd}};

// Without this test the recursion would re-enter the same directory through "." and climb to its
// parent through "..".
BOOLEAN IsDotEntry(const CHAR16 *Name) {
  return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0;
}

// Stamps the open file first and descends afterwards, so a directory gets its time before its
// contents do. Handle stays open and belongs to the caller.
EFI_STATUS TouchOne(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse) {
  PoolPtr<EFI_FILE_INFO> Info(gEfiShellProtocol->GetFileInfo(Handle));
  if (Info.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", Name);
    return EFI_DEVICE_ERROR;
  }
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", Name);
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = gRT->GetTime(&Info->ModificationTime, NULL);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_UK, gShellLevel3HiiHandle, u"gRT->GetTime", Status);
    // A clock failure is reported but not passed on: this file keeps its old times and the
    // recursion still goes ahead.
    Status = EFI_SUCCESS;
  } else {
    Info->LastAccessTime = Info->ModificationTime;
    Status = gEfiShellProtocol->SetFileInfo(Handle, Info.Get());
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", Name);
    }
  }
  // Freed before the walk below, so a deep tree holds no information per
  // level.
  Info.Reset();
  // A directory whose own stamp could not be written is not entered.
  if (EFI_ERROR(Status) || !Recurse || EfiFileIsDirectory((EFI_FILE_HANDLE)Handle) != EFI_SUCCESS) {
    return Status;
  }
  EFI_SHELL_FILE_INFO *List = NULL;
  if (EFI_ERROR(gEfiShellProtocol->FindFilesInDir(Handle, &List))) {
    return EFI_INVALID_PARAMETER;
  }
  if (List == NULL) {
    return EFI_SUCCESS;
  }
  for (LIST_LINK *L = GetFirstNode(&List->Link); !EFI_ERROR(Status) && !NodeIsListHead(&List->Link, L);
       L = GetNodeAfter(&List->Link, L)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    SHELL_FILE_HANDLE Child = NULL;
    if (EFI_ERROR(ShellOpenPath(Entry->FullName, &Child, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel3HiiHandle, u"touch", Entry->FullName);
      Status = EFI_ACCESS_DENIED;
      break;
    }
    Status = TouchOne(Entry->FullName, Child, TRUE);
    // Closed after the child's whole subtree is done, so one handle stays open per level of depth.
    ShellHandleClose(&Child);
  }
  // A failure to free the list counts only when the walk itself succeeded, so an earlier error is
  // not overwritten.
  if (EFI_ERROR(gEfiShellProtocol->FreeFileList(&List)) && !EFI_ERROR(Status)) {
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}

// A file that cannot be touched is a failure the caller sees, read only or
// not.
SHELL_STATUS TouchEntry(EFI_SHELL_FILE_INFO *Entry, VOID *Context) {
  // Access denied keeps its own code, from a read-only file or a child that would not open; other
  // errors become SHELL_NOT_FOUND.
  EFI_STATUS Touched = TouchOne(Entry->FullName, Entry->Handle, *(const BOOLEAN *)Context);
  if (Touched == EFI_ACCESS_DENIED) {
    return SHELL_ACCESS_DENIED;
  }
  return EFI_ERROR(Touched) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI TouchCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"touch", kTouchOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  if (ShellArgsPositionalCount(Package) < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"touch");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Recurse = ShellArgsHasFlag(Package, u"-r");
  Status = Level3ForEachFile(u"touch", Package, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, STR_GEN_PARAM_INV,
                             TouchEntry, (VOID *)&Recurse);
  ShellArgsFree(Package);
  return Status;
}

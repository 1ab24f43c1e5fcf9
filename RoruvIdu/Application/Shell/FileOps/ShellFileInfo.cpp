// File-list entries and the members that free lists and drop duplicates.
#include "ShellFileOpsInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

// Builds, copies, frees and de-duplicates the entries of file lists, which are circular linked
// lists whose head is itself an EFI_SHELL_FILE_INFO that describes no file. ShellFileInfoCreate
// gives an entry its own pool copies of the names and the record but takes the handle as given,
// and ShellFileInfoFree releases them together, so a created entry owns its handle. The list
// members unlink an entry before they free it, because its links lie inside the memory being
// released. An empty list is a head linked to itself, so a head has to be initialised before it is
// walked.
CHAR16 *FileOpsCopy(const CHAR16 *Text) { return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text); }

CHAR16 *FileOpsCopyN(const CHAR16 *Text, UINTN Length) {
  auto *Copy = (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
  if (Copy != NULL) {
    MemCopy(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = 0;
  }
  return Copy;
}

const CHAR16 *FileOpsFirstColon(const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text == u':') {
      return Text;
    }
  }
  return NULL;
}

EFI_SHELL_FILE_INFO *FileOpsListNew(VOID) {
  auto *Head = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
  if (Head != NULL) {
    InitEmptyList(&Head->Link);
  }
  return Head;
}

VOID FileOpsListFree(EFI_SHELL_FILE_INFO *Head) {
  // Taking the first node on each round avoids stepping from an entry that has just been freed.
  while (!IsListEmpty(&Head->Link)) {
    auto *Entry = BASE_CR(GetFirstNode(&Head->Link), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Entry->Link);
    ShellFileInfoFree(Entry);
  }
  PoolFree(Head);
}

EFI_SHELL_FILE_INFO *ShellFileInfoCreate(const CHAR16 *BasePath, const CHAR16 *Name, SHELL_FILE_HANDLE Handle,
                                         const EFI_FILE_INFO *Info) {
  // A record shorter than its fixed part cannot be what a file system gave.
  if (Name == NULL || (Info != NULL && (Info->Size < SIZE_OF_EFI_FILE_INFO || Info->Size > MAX_UINTN))) {
    return NULL;
  }
  PoolPtr<EFI_SHELL_FILE_INFO> Entry((EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO)));
  if (Entry.Get() == NULL) {
    return NULL;
  }
  PoolPtr<EFI_FILE_INFO> InfoCopy;
  if (Info != NULL) {
    InfoCopy.Reset((EFI_FILE_INFO *)PoolAllocCopy((UINTN)Info->Size, Info));
  }
  PoolPtr<CHAR16> FileName(FileOpsCopy(Name));
  PoolPtr<CHAR16> FullName(StrJoinFormat(NULL, u"%s%s", BasePath != NULL ? BasePath : u"", Name));
  // The copies stay in their holders until each has succeeded, so this one return gives back
  // whatever was made. The handle is not in the entry yet and stays with the caller.
  if ((Info != NULL && InfoCopy.Get() == NULL) || FileName.Get() == NULL || FullName.Get() == NULL) {
    return NULL;
  }
  PathCanonicalize(FullName.Get());
  Entry->Status = EFI_SUCCESS;
  Entry->FullName = FullName.Release();
  Entry->FileName = FileName.Release();
  Entry->Handle = Handle;
  Entry->Info = InfoCopy.Release();
  return Entry.Release();
}

VOID ShellFileInfoFree(EFI_SHELL_FILE_INFO *Entry) {
  if (Entry == NULL) {
    return;
  }
  if (Entry->Info != NULL) {
    PoolFree(Entry->Info);
  }
  if (Entry->FileName != NULL) {
    PoolFree((VOID *)Entry->FileName);
  }
  if (Entry->FullName != NULL) {
    PoolFree((VOID *)Entry->FullName);
  }
  if (Entry->Handle != NULL) {
    EfiShellCloseFile(Entry->Handle);
  }
  PoolFree(Entry);
}

EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FileOpsListFree(*FileList);
  *FileList = NULL;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  for (LIST_LINK *Kept = GetFirstNode(Head); !NodeIsListHead(Head, Kept); Kept = GetNodeAfter(Head, Kept)) {
    const CHAR16 *KeptName = BASE_CR(Kept, EFI_SHELL_FILE_INFO, Link)->FullName;
    LIST_LINK *Later = GetNodeAfter(Head, Kept);
    while (!NodeIsListHead(Head, Later)) {
      auto *Entry = BASE_CR(Later, EFI_SHELL_FILE_INFO, Link);
      // Stepping on first keeps the walk valid when Entry is freed below.
      Later = GetNodeAfter(Head, Later);
      if (KeptName != NULL && Entry->FullName != NULL && ShellCommandStriColl(KeptName, Entry->FullName) == 0) {
        UnlinkListEntry(&Entry->Link);
        ShellFileInfoFree(Entry);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_SHELL_FILE_INFO *FileOpsEntryCopy(const EFI_SHELL_FILE_INFO *Source, SHELL_FILE_HANDLE Handle) {
  // Source->FullName is already complete, so it goes in as the name with no base. That leaves the
  // whole path in FileName too, which is why FileName is replaced further down.
  EFI_SHELL_FILE_INFO *Copy = ShellFileInfoCreate(NULL, Source->FullName, Handle, Source->Info);
  CHAR16 *FileName = Copy != NULL ? FileOpsCopy(Source->FileName) : NULL;
  if (FileName == NULL) {
    if (Copy != NULL) {
      // On failure the caller keeps its handle; left in place, it would be closed by
      // ShellFileInfoFree.
      Copy->Handle = NULL;
      ShellFileInfoFree(Copy);
    }
    return NULL;
  }
  PoolFree((VOID *)Copy->FileName);
  Copy->FileName = FileName;
  Copy->Status = Source->Status;
  return Copy;
}

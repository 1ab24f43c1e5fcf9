// Calls on file handles, file information, and directory walks.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

EFI_STATUS EFIAPI EfiFileRead(EFI_FILE_HANDLE Handle, UINTN *BufferSize, VOID *Buffer) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->Read(Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI EfiFileWrite(EFI_FILE_HANDLE Handle, UINTN *BufferSize, VOID *Buffer) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->Write(Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI EfiFileClose(EFI_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->Close(Handle);
}

EFI_STATUS EFIAPI EfiFileDelete(EFI_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->Delete(Handle);
}

EFI_STATUS EFIAPI EfiFileFlush(EFI_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->Flush(Handle);
}

EFI_STATUS EFIAPI EfiFileGetPosition(EFI_FILE_HANDLE Handle, UINT64 *Position) {
  if (Handle == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->GetPosition(Handle, Position);
}

EFI_STATUS EFIAPI EfiFileSetPosition(EFI_FILE_HANDLE Handle, UINT64 Position) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return Handle->SetPosition(Handle, Position);
}

namespace {

// The information in new pool: EFI_OUT_OF_RESOURCES when there is no memory
// for it (the member's own shortage included), EFI_DEVICE_ERROR when the
// member gives no proper answer.
EFI_STATUS FileInfoRead(EFI_FILE_HANDLE Handle, EFI_FILE_INFO **Info) {
  *Info = NULL;
  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  UINTN Size = 0;
  EFI_STATUS Status = Handle->GetInfo(Handle, &InfoGuid, &Size, NULL);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_INFO) {
    return EFI_DEVICE_ERROR;
  }
  auto *Read = (EFI_FILE_INFO *)PoolAllocZero(Size);
  if (Read == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The information may have grown since the size was asked for; that read
  // fails and is treated like any other.
  Status = Handle->GetInfo(Handle, &InfoGuid, &Size, Read);
  if (EFI_ERROR(Status)) {
    PoolFree(Read);
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_DEVICE_ERROR;
  }
  *Info = Read;
  return EFI_SUCCESS;
}

}  // namespace

EFI_FILE_INFO *EFIAPI EfiFileGetInfo(EFI_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return NULL;
  }
  EFI_FILE_INFO *Info = NULL;
  FileInfoRead(Handle, &Info);
  return Info;
}

EFI_STATUS EFIAPI EfiFileSetInfo(EFI_FILE_HANDLE Handle, EFI_FILE_INFO *FileInfo) {
  if (Handle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileInfo->Size < SIZE_OF_EFI_FILE_INFO || FileInfo->Size > MAX_UINTN) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  return Handle->SetInfo(Handle, &InfoGuid, (UINTN)FileInfo->Size, FileInfo);
}

EFI_STATUS EFIAPI EfiFileGetSize(EFI_FILE_HANDLE Handle, UINT64 *Size) {
  if (Handle == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = NULL;
  EFI_STATUS Status = FileInfoRead(Handle, &Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Size = Info->FileSize;
  PoolFree(Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiFileIsDirectory(EFI_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = EfiFileGetInfo(Handle);
  if (Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  PoolFree(Info);
  return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
}

CHAR16 *EFIAPI StrPrependGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source) {
  ASSERT(Destination != nullptr && CurrentSize != nullptr && Source != nullptr);
  if (Destination == NULL || CurrentSize == NULL || Source == NULL) {
    return NULL;
  }
  if (*Destination == NULL) {
    // Nothing is allocated yet, whatever the size says.
    *CurrentSize = 0;
  }
  UINTN DestinationStartSize = *Destination == NULL ? sizeof(CHAR16) : StrSize(*Destination);
  if (*Destination != NULL) {
    ASSERT_TEXT(DestinationStartSize <= *CurrentSize, "DestinationStartSize <= *CurrentSize");
    if (DestinationStartSize > *CurrentSize) {
      // The string lives in the allocation, so the allocation is at least
      // that large.
      *CurrentSize = DestinationStartSize;
    }
  }
  UINTN SourceLength = StrLen(Source);
  UINTN SourceBytes = SourceLength * sizeof(CHAR16);
  UINTN Step = SourceBytes + sizeof(CHAR16);
  // Both lengths are bounded by the string limit, so these sums cannot wrap;
  // growing CurrentSize is bounded the same way.
  UINTN Needed = DestinationStartSize + SourceBytes;
  UINTN NewSize = *CurrentSize;
  if (NewSize < Needed) {
    UINTN Steps = (Needed - NewSize + 2 * Step - 1) / (2 * Step);
    NewSize += Steps * 2 * Step;
  }
  CHAR16 *Text = *Destination;
  if (Text == NULL || NewSize != *CurrentSize) {
    Text = (CHAR16 *)PoolRealloc(*CurrentSize, NewSize, *Destination);
    if (Text == NULL) {
      return NULL;
    }
    *Destination = Text;
    *CurrentSize = NewSize;
  }
  // A fresh allocation is zeroed, so it already holds the empty string.
  MemCopy((UINT8 *)Text + SourceBytes, Text, DestinationStartSize);
  MemCopy(Text, Source, SourceBytes);
  return Text;
}

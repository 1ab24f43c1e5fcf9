// Walking a directory one EFI_FILE_INFO entry at a time.
//
// Entry buffers start at FILE_HANDLE_ENTRY_BUFFER_SIZE bytes, enough for
// every FAT name. Directory contents come from outside (removable media,
// other file-system drivers), so a longer entry is not a halt: the first
// entry call measures the longest entry and sizes the buffer to it. The
// next-entry call receives the buffer by value and so cannot replace it;
// the capacity of each grown buffer is remembered here instead.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

struct GrownBuffer {
  const VOID *Buffer;
  UINTN Capacity;
};

// Grown buffers are rare (names over 260 characters), so a few slots do.
// Losing a slot only means a long entry answers EFI_BUFFER_TOO_SMALL.
constexpr UINTN kGrownSlots = 16;
GrownBuffer gGrown[kGrownSlots];
UINTN gNextSlot;

// No real directory holds this many entries; it keeps a file system that
// never reports the end from holding the measurement forever.
constexpr UINTN kMeasureLimit = 1000000;

void GrownForget(const VOID *Buffer) {
  for (GrownBuffer &Slot : gGrown) {
    if (Slot.Buffer == Buffer) {
      Slot = {};
    }
  }
}

void GrownRemember(const VOID *Buffer, UINTN Capacity) {
  GrownForget(Buffer);
  if (Capacity <= FILE_HANDLE_ENTRY_BUFFER_SIZE) {
    return;
  }
  gGrown[gNextSlot] = {Buffer, Capacity};
  gNextSlot = (gNextSlot + 1) % kGrownSlots;
}

UINTN EntryCapacity(const VOID *Buffer) {
  for (const GrownBuffer &Slot : gGrown) {
    if (Slot.Buffer == Buffer) {
      return Slot.Capacity;
    }
  }
  return FILE_HANDLE_ENTRY_BUFFER_SIZE;
}

// Reads one entry into *Buffer (Capacity bytes), replacing the buffer by a
// larger one when the file system asks for more room. *Size is the entry's
// size, 0 at the end of the directory.
EFI_STATUS EntryReadGrowing(EFI_FILE_HANDLE Dir, EFI_FILE_INFO **Buffer, UINTN *Capacity,
                            UINTN *Size) {
  for (;;) {
    *Size = *Capacity;
    EFI_STATUS Status = Dir->Read(Dir, Size, *Buffer);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    // A request for no more room than given would repeat for ever.
    if (*Size <= *Capacity) {
      return EFI_DEVICE_ERROR;
    }
    EFI_FILE_INFO *Larger = (EFI_FILE_INFO *)PoolRealloc(*Capacity, *Size, *Buffer);
    if (Larger == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = Larger;
    *Capacity = *Size;
  }
}

}  // namespace

EFI_STATUS EFIAPI EfiFileFirstEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer) {
  if (Buffer != NULL) {
    *Buffer = NULL;
  }
  if (DirHandle == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EfiFileIsDirectory(DirHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Capacity = FILE_HANDLE_ENTRY_BUFFER_SIZE;
  EFI_FILE_INFO *Entry = (EFI_FILE_INFO *)PoolAllocZero(Capacity);
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // First pass: grow the buffer to the longest entry.
  UINTN Size = 0;
  Status = DirHandle->SetPosition(DirHandle, 0);
  for (UINTN Count = 0; !EFI_ERROR(Status) && Count < kMeasureLimit; Count++) {
    Status = EntryReadGrowing(DirHandle, &Entry, &Capacity, &Size);
    if (!EFI_ERROR(Status) && Size == 0) {
      break;
    }
  }
  // Second pass: the first entry.
  if (!EFI_ERROR(Status)) {
    Status = DirHandle->SetPosition(DirHandle, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = EntryReadGrowing(DirHandle, &Entry, &Capacity, &Size);
    if (!EFI_ERROR(Status) && Size == 0) {
      Status = EFI_NOT_FOUND;
    }
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Entry);
    return Status;
  }
  GrownRemember(Entry, Capacity);
  *Buffer = Entry;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiFileNextEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO *Buffer,
                                   BOOLEAN *NoFile) {
  if (DirHandle == NULL || Buffer == NULL || NoFile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = EntryCapacity(Buffer);
  // An entry that does not fit is an error for the caller to see; the
  // buffer stays valid and theirs to free.
  EFI_STATUS Status = DirHandle->Read(DirHandle, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size == 0) {
    GrownForget(Buffer);
    PoolFree(Buffer);
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
}

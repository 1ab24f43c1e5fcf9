// The in-memory file of a pipe: what the left side writes, read back by the
// right side.
//
//   Buffer:  [FF FE][ text ... ][ room ... ]      (Unicode; ASCII has no tag)
//             0      Position<=FileSize<=BufferSize
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellStdFilesInternal.h"

namespace {

struct SHELL_MEMORY_FILE {
  EFI_FILE_PROTOCOL File;
  UINT8 *Buffer;
  UINT64 Position;
  UINT64 BufferSize;
  BOOLEAN Unicode;
  UINT64 FileSize;
};
static_assert(offsetof(SHELL_MEMORY_FILE, File) == 0, "the file members come first");

// Room past the end a growing buffer takes at once, so a writer of many
// small pieces does not reallocate on every one.
constexpr UINT64 kGrowth = 1024;

SHELL_MEMORY_FILE *Record(EFI_FILE_PROTOCOL *This) { return (SHELL_MEMORY_FILE *)This; }

// Makes room for Needed more bytes at Position.
EFI_STATUS Reserve(SHELL_MEMORY_FILE *Memory, UINT64 Needed) {
  if (Needed > MAX_UINTN - kGrowth || Memory->Position > MAX_UINTN - Needed - kGrowth) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Memory->Position + Needed <= Memory->BufferSize) {
    return EFI_SUCCESS;
  }
  UINT64 NewSize = Memory->Position + Needed + kGrowth;
  UINT8 *Grown = (UINT8 *)PoolRealloc((UINTN)Memory->BufferSize, (UINTN)NewSize, Memory->Buffer);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Memory->Buffer = Grown;
  Memory->BufferSize = NewSize;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryFileRead(SHELL_MEMORY_FILE *Memory, UINTN *BufferSize, VOID *Buffer) {
  // A Unicode file stands after its tag before anything was written, beyond
  // its size of 0: nothing is left then.
  UINT64 Left = Memory->Position < Memory->FileSize ? Memory->FileSize - Memory->Position : 0;
  if (*BufferSize > Left) {
    *BufferSize = (UINTN)Left;
  }
  if (*BufferSize != 0) {
    if (Buffer == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    MemCopy(Buffer, Memory->Buffer + Memory->Position, *BufferSize);
    Memory->Position += *BufferSize;
  }
  return EFI_SUCCESS;
}

// The caller's size is the data; a Unicode file takes it byte for byte, an
// ASCII one the low byte of each of its characters (a final odd byte is no
// character). The size given stays as it was.
EFI_STATUS MemoryFileWrite(SHELL_MEMORY_FILE *Memory, const UINTN *BufferSize, const VOID *Buffer) {
  UINTN Bytes = Memory->Unicode ? *BufferSize : *BufferSize / sizeof(CHAR16);
  if (Bytes == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Reserve(Memory, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Memory->Unicode) {
    MemCopy(Memory->Buffer + Memory->Position, Buffer, Bytes);
  } else {
    StdFilesNarrow((CHAR8 *)Memory->Buffer + Memory->Position, Buffer, Bytes);
  }
  Memory->Position += Bytes;
  Memory->FileSize = Memory->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryClose(EFI_FILE_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_MEMORY_FILE *Memory = Record(This);
  if (Memory->Buffer != NULL) {
    PoolFree(Memory->Buffer);
  }
  PoolFree(Memory);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return MemoryFileRead(Record(This), BufferSize, Buffer);
}

EFI_STATUS EFIAPI MemoryWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return MemoryFileWrite(Record(This), BufferSize, Buffer);
}

EFI_STATUS EFIAPI MemoryGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = Record(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemorySetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (This == NULL || Position > Record(This)->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  Record(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                VOID *Buffer) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return StdFilesFileInfo(InformationType, BufferSize, Buffer, Record(This)->FileSize);
}

constexpr EFI_FILE_PROTOCOL kMemoryFileTable =
    StdFileTable(StdFileOpenNotFound, MemoryClose, StdFileNothing, MemoryRead, MemoryWrite, MemoryGetPosition,
                 MemorySetPosition, MemoryGetInfo, StdFileNoSetInfo, StdFileNothing);

}  // namespace

EFI_FILE_PROTOCOL *ShellMemoryFileCreate(BOOLEAN Unicode) {
  SHELL_MEMORY_FILE *Memory = (SHELL_MEMORY_FILE *)PoolAllocZero(sizeof(SHELL_MEMORY_FILE));
  if (Memory == NULL) {
    return NULL;
  }
  Memory->File = kMemoryFileTable;
  Memory->Unicode = Unicode;
  if (Unicode) {
    // The tag is in place from the start; the file size counts it with the
    // first write, so an untouched pipe reads as empty.
    CHAR16 Tag = kStdFileUnicodeTag;
    Memory->Buffer = (UINT8 *)PoolAllocCopy(sizeof(Tag), &Tag);
    if (Memory->Buffer == NULL) {
      PoolFree(Memory);
      return NULL;
    }
    Memory->Position = sizeof(Tag);
    Memory->BufferSize = sizeof(Tag);
  }
  return &Memory->File;
}

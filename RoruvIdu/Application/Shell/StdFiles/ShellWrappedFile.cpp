// The wrapper of an ASCII redirection target: the shell's UCS-2 text goes
// out as one byte a character, and ASCII bytes come in as UCS-2 with the
// Unicode tag in front, as a Unicode file would read.
#include <Library/MemoryAllocationLib.h>

#include "ShellStdFilesInternal.h"

namespace {

struct SHELL_WRAPPED_FILE {
  EFI_FILE_PROTOCOL File;
  BOOLEAN Unicode;
  // The tag was handed out at position 0 since the last SetPosition: a
  // reader that takes one character at a time would otherwise get the tag
  // again and again, as reading it moves the wrapped file nowhere.
  BOOLEAN TagGiven;
  EFI_FILE_PROTOCOL *Wrapped;
};
static_assert(offsetof(SHELL_WRAPPED_FILE, File) == 0, "the file members come first");

// Bytes converted at a time.
constexpr UINTN kChunk = 256;

SHELL_WRAPPED_FILE *Record(EFI_FILE_PROTOCOL *This) { return (SHELL_WRAPPED_FILE *)This; }

// Every character of the caller's size becomes one byte, 0 characters
// included. The caller's size is kept when everything was written, else it
// tells the bytes of text taken.
EFI_STATUS AsciiWrite(SHELL_WRAPPED_FILE *Wrapper, UINTN *BufferSize, const VOID *Buffer) {
  UINTN Count = *BufferSize / sizeof(CHAR16);
  const UINT8 *Wide = (const UINT8 *)Buffer;
  CHAR8 Narrow[kChunk];
  UINTN Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Done < Count) {
    UINTN Piece = Count - Done < kChunk ? Count - Done : kChunk;
    StdFilesNarrow(Narrow, Wide + 2 * Done, Piece);
    UINTN Written = Piece;
    Status = Wrapper->Wrapped->Write(Wrapper->Wrapped, &Written, Narrow);
    Done += Written <= Piece ? Written : Piece;
    if (EFI_ERROR(Status) || Written < Piece) {
      break;
    }
  }
  if (Done < Count) {
    *BufferSize = Done * sizeof(CHAR16);
  }
  return Status;
}

// Reads as many characters as the caller's size holds (an odd byte is no
// room), the tag first at the start of the file.
EFI_STATUS AsciiFileReadAsWide(SHELL_WRAPPED_FILE *Wrapper, UINTN *BufferSize, VOID *Buffer) {
  UINTN Room = *BufferSize / sizeof(CHAR16);
  if (Room == 0) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Position = 0;
  EFI_STATUS Status = Wrapper->Wrapped->GetPosition(Wrapper->Wrapped, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Tag = Position == 0 && !Wrapper->TagGiven;
  UINTN Chars = Room - (Tag ? 1 : 0);
  UINT8 *Out = (UINT8 *)Buffer;
  UINTN Filled = 0;
  if (Tag) {
    Out[0] = 0xFF;
    Out[1] = 0xFE;
    Filled = 1;
  }
  UINTN Got = 0;
  if (Chars != 0) {
    PoolPtr<UINT8> Ascii((UINT8 *)PoolAllocZero(Chars));
    if (Ascii.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Got = Chars;
    Status = Wrapper->Wrapped->Read(Wrapper->Wrapped, &Got, Ascii.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Got > Chars) {
      Got = Chars;
    }
    for (UINTN Index = 0; Index < Got; Index++) {
      Out[2 * (Filled + Index)] = Ascii[Index];
      Out[2 * (Filled + Index) + 1] = 0;
    }
  }
  if (Tag) {
    Wrapper->TagGiven = TRUE;
  }
  *BufferSize = (Filled + Got) * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WrappedOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                              UINT64 OpenMode, UINT64 Attributes) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  return Wrapped->Open(Wrapped, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI WrappedClose(EFI_FILE_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  PoolFree(Record(This));
  return Wrapped->Close(Wrapped);
}

EFI_STATUS EFIAPI WrappedDelete(EFI_FILE_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  PoolFree(Record(This));
  return Wrapped->Delete(Wrapped);
}

EFI_STATUS EFIAPI WrappedRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_WRAPPED_FILE *Wrapper = Record(This);
  if (Wrapper->Unicode) {
    return Wrapper->Wrapped->Read(Wrapper->Wrapped, BufferSize, Buffer);
  }
  return AsciiFileReadAsWide(Wrapper, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_WRAPPED_FILE *Wrapper = Record(This);
  if (Wrapper->Unicode) {
    return Wrapper->Wrapped->Write(Wrapper->Wrapped, BufferSize, Buffer);
  }
  return AsciiWrite(Wrapper, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  return Wrapped->GetPosition(Wrapped, Position);
}

EFI_STATUS EFIAPI WrappedSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  EFI_STATUS Status = Wrapped->SetPosition(Wrapped, Position);
  if (!EFI_ERROR(Status)) {
    Record(This)->TagGiven = FALSE;
  }
  return Status;
}

EFI_STATUS EFIAPI WrappedGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                 VOID *Buffer) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  return Wrapped->GetInfo(Wrapped, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                 VOID *Buffer) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  return Wrapped->SetInfo(Wrapped, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrappedFlush(EFI_FILE_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Wrapped = Record(This)->Wrapped;
  return Wrapped->Flush(Wrapped);
}

constexpr EFI_FILE_PROTOCOL kWrappedFileTable =
    StdFileTable(WrappedOpen, WrappedClose, WrappedDelete, WrappedRead, WrappedWrite, WrappedGetPosition,
                 WrappedSetPosition, WrappedGetInfo, WrappedSetInfo, WrappedFlush);

}  // namespace

EFI_FILE_PROTOCOL *ShellWrappedFileCreate(EFI_FILE_PROTOCOL *File) {
  if (File == NULL) {
    return NULL;
  }
  SHELL_WRAPPED_FILE *Wrapper = (SHELL_WRAPPED_FILE *)PoolAllocZero(sizeof(SHELL_WRAPPED_FILE));
  if (Wrapper == NULL) {
    return NULL;
  }
  Wrapper->File = kWrappedFileTable;
  Wrapper->Unicode = FALSE;
  Wrapper->Wrapped = File;
  return &Wrapper->File;
}

// The file over a shell variable (">v", "<v"): reading gives the Unicode tag
// and the value, writing appends to the value.
//
// The file as a reader sees it, rebuilt from the store on every call:
//   [FF FE][ value bytes, without terminator ]
//    0      2                                  2 + value size
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellEnvStore.h"
#include "ShellStdFilesInternal.h"

namespace {

struct SHELL_ENVVAR_FILE {
  EFI_FILE_PROTOCOL File;
  UINT64 Position;
  // Chosen when the file is made, as the variable was then (a missing one
  // is volatile).
  BOOLEAN Volatile;
  // Only a value this file wrote loses its final CR LF on Close, so "<v"
  // leaves the variable as it found it.
  BOOLEAN Written;
  CHAR16 Name[1];
};
static_assert(offsetof(SHELL_ENVVAR_FILE, File) == 0, "the file members come first");

constexpr UINT8 kTagBytes[2] = {0xFF, 0xFE};

SHELL_ENVVAR_FILE *Record(EFI_FILE_PROTOCOL *This) { return (SHELL_ENVVAR_FILE *)This; }

UINT32 Attributes(const SHELL_ENVVAR_FILE *Var) { return Var->Volatile ? kShellEnvVolatile : kShellEnvNonVolatile; }

// The variable's value as a new pool buffer with two 0 bytes after it, so
// it is terminated whatever the store held. EFI_NOT_FOUND (with *Value NULL
// and *Size 0) when there is no such variable; other store errors as they
// come.
EFI_STATUS ValueRead(const CHAR16 *Name, UINT8 **Value, UINTN *Size) {
  *Value = NULL;
  *Size = 0;
  UINTN Needed = 0;
  UINT32 Attr = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gShellVariableGuid, &Attr, &Needed, NULL);
  if (Status == EFI_SUCCESS) {
    Needed = 0;
  } else if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  if (Needed > MAX_UINTN - sizeof(CHAR16)) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<UINT8> Buffer((UINT8 *)PoolAllocZero(Needed + sizeof(CHAR16)));
  if (Buffer.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Needed != 0) {
    UINTN Got = Needed;
    Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gShellVariableGuid, &Attr, &Got, Buffer.Get());
    if (EFI_ERROR(Status)) {
      return Status == EFI_BUFFER_TOO_SMALL ? EFI_DEVICE_ERROR : Status;
    }
    Needed = Got;
  }
  *Value = Buffer.Release();
  *Size = Needed;
  return EFI_SUCCESS;
}

// The bytes a reader sees: the tag and the value, or nothing when the
// variable is missing.
EFI_STATUS ContentSize(const SHELL_ENVVAR_FILE *Var, UINT64 *Size) {
  UINT8 *Value = NULL;
  UINTN ValueSize = 0;
  EFI_STATUS Status = ValueRead(Var->Name, &Value, &ValueSize);
  if (Status == EFI_NOT_FOUND) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolFree(Value);
  *Size = sizeof(kTagBytes) + (UINT64)ValueSize;
  return EFI_SUCCESS;
}

EFI_STATUS VarFileRead(SHELL_ENVVAR_FILE *Var, UINTN *BufferSize, VOID *Buffer) {
  UINTN Wanted = *BufferSize & ~(UINTN)1;
  PoolPtr<UINT8> Value;
  UINTN ValueSize = 0;
  EFI_STATUS Status = ValueRead(Var->Name, Value.Out(), &ValueSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Content = sizeof(kTagBytes) + (UINT64)ValueSize;
  UINT64 Left = Var->Position < Content ? Content - Var->Position : 0;
  if (Wanted == 0) {
    // A read of nothing tells how much is left, which is how a redirection
    // checks that the variable holds something.
    *BufferSize = (UINTN)(Left < MAX_UINTN ? Left : MAX_UINTN);
    return Left != 0 ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = Wanted < Left ? Wanted : (UINTN)Left;
  UINT8 *Out = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 At = Var->Position + Index;
    Out[Index] = At < sizeof(kTagBytes) ? kTagBytes[At] : Value[At - sizeof(kTagBytes)];
  }
  Var->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

// Stores Size bytes of Value as the variable and as its entry of the
// environment list, or neither: the store is written first, and put back
// to Old (OldSize bytes, NULL for none) when the list cannot take the value.
EFI_STATUS ValueStore(const SHELL_ENVVAR_FILE *Var, const UINT8 *Value, UINTN Size, const UINT8 *Old,
                      UINTN OldSize) {
  UINT32 Attr = Attributes(Var);
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)Var->Name, (EFI_GUID *)&gShellVariableGuid, Attr, Size, (VOID *)Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size == 0) {
    ShellEnvListRemove(Var->Name);
    return EFI_SUCCESS;
  }
  // The list counts the terminator, which Value carries after Size bytes.
  Status = ShellEnvListSet(Attr, Size + sizeof(CHAR16), (const CHAR16 *)Value, Var->Name);
  if (EFI_ERROR(Status)) {
    gRT->SetVariable((CHAR16 *)Var->Name, (EFI_GUID *)&gShellVariableGuid, Attr, Old != NULL ? OldSize : 0,
                     (VOID *)Old);
  }
  return Status;
}

EFI_STATUS VarFileWrite(SHELL_ENVVAR_FILE *Var, const UINTN *BufferSize, const VOID *Buffer) {
  if (*BufferSize == 0) {
    return EFI_SUCCESS;
  }
  PoolPtr<UINT8> Old;
  UINTN OldSize = 0;
  EFI_STATUS Status = ValueRead(Var->Name, Old.Out(), &OldSize);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  if (*BufferSize > MAX_UINTN - sizeof(CHAR16) - OldSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINTN NewSize = OldSize + *BufferSize;
  PoolPtr<UINT8> New((UINT8 *)PoolAllocZero(NewSize + sizeof(CHAR16)));
  if (New.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (OldSize != 0) {
    MemCopy(New.Get(), Old.Get(), OldSize);
  }
  MemCopy(New.Get() + OldSize, Buffer, *BufferSize);
  Status = ValueStore(Var, New.Get(), NewSize, Old.Get(), OldSize);
  if (!EFI_ERROR(Status)) {
    Var->Written = TRUE;
  }
  return Status;
}

// Output ends its lines with CR LF; the value of "echo text >v name" is
// "text" without the last one.
EFI_STATUS VarFileTrimLastLine(SHELL_ENVVAR_FILE *Var) {
  PoolPtr<UINT8> Value;
  UINTN Size = 0;
  EFI_STATUS Status = ValueRead(Var->Name, Value.Out(), &Size);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static constexpr UINT8 kLineEnd[4] = {'\r', 0, '\n', 0};
  if (Size >= sizeof(kLineEnd) &&
      MemCompare(Value.Get() + Size - sizeof(kLineEnd), kLineEnd, sizeof(kLineEnd)) == 0) {
    UINTN Trimmed = Size - sizeof(kLineEnd);
    // The copy of the old value for a roll-back is the value itself, whole.
    PoolPtr<UINT8> Old((UINT8 *)PoolAllocCopy(Size, Value.Get()));
    if (Old.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    MemZero(Value.Get() + Trimmed, sizeof(kLineEnd));
    Status = ValueStore(Var, Value.Get(), Trimmed, Old.Get(), Size);
  }
  return Status;
}

EFI_STATUS EFIAPI VarClose(EFI_FILE_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENVVAR_FILE *Var = Record(This);
  EFI_STATUS Status = Var->Written ? VarFileTrimLastLine(Var) : EFI_SUCCESS;
  PoolFree(Var);
  return Status;
}

EFI_STATUS EFIAPI VarDelete(EFI_FILE_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENVVAR_FILE *Var = Record(This);
  EFI_STATUS Status =
      gRT->SetVariable(Var->Name, (EFI_GUID *)&gShellVariableGuid, Attributes(Var), 0, NULL);
  if (Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    ShellEnvListRemove(Var->Name);
  }
  PoolFree(Var);
  return Status;
}

EFI_STATUS EFIAPI VarRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return VarFileRead(Record(This), BufferSize, Buffer);
}

EFI_STATUS EFIAPI VarWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL || BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return VarFileWrite(Record(This), BufferSize, Buffer);
}

EFI_STATUS EFIAPI VarGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = Record(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VarSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = 0;
  EFI_STATUS Status = ContentSize(Record(This), &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Position > Size) {
    return EFI_INVALID_PARAMETER;
  }
  Record(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VarGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = 0;
  EFI_STATUS Status = ContentSize(Record(This), &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return StdFilesFileInfo(InformationType, BufferSize, Buffer, Size);
}

constexpr EFI_FILE_PROTOCOL kVarFileTable = StdFileTable(StdFileOpenNotFound, VarClose, VarDelete, VarRead, VarWrite,
                                                         VarGetPosition, VarSetPosition, VarGetInfo, StdFileNoSetInfo,
                                                         StdFileNothing);

}  // namespace

EFI_FILE_PROTOCOL *ShellEnvVarFileCreate(const CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  UINTN Length = StrnLenS(Name, PcdMaximumUnicodeStringLength + 1);
  if (Length > PcdMaximumUnicodeStringLength) {
    return NULL;
  }
  BOOLEAN Volatile = TRUE;
  if (EFI_ERROR(ShellEnvIsVolatile(Name, &Volatile))) {
    return NULL;
  }
  UINTN NameSize = (Length + 1) * sizeof(CHAR16);
  SHELL_ENVVAR_FILE *Var = (SHELL_ENVVAR_FILE *)PoolAllocZero(offsetof(SHELL_ENVVAR_FILE, Name) + NameSize);
  if (Var == NULL) {
    return NULL;
  }
  Var->File = kVarFileTable;
  Var->Volatile = Volatile;
  MemCopy(Var->Name, Name, NameSize);
  return &Var->File;
}

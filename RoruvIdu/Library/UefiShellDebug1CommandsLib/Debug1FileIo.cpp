// Whole-file reads and writes for the commands of the debug set.
#include "Debug1FileIo.h"

#include <Protocol/SimpleFileSystem.h>
#include <Library/MemoryAllocationLib.h>

EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE Handle, UINT64 Limit, UINT8 **Buffer, UINTN *Size) {
  UINT64 FileSize = 0;
  EFI_STATUS Status = ShellHandleSize(Handle, &FileSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FileSize > Limit || FileSize >= MAX_UINTN) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINTN Length = static_cast<UINTN>(FileSize);
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(PoolAllocZero(Length == 0 ? 1 : Length)));
  if (Data.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A file system may hand out less than asked; a read of nothing before
  // the end means the file is shorter than it said.
  for (UINTN Done = 0; Done < Length;) {
    UINTN Chunk = Length - Done;
    Status = ShellHandleRead(Handle, &Chunk, Data.Get() + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_END_OF_FILE;
    }
    Done += Chunk;
  }
  *Size = Length;
  *Buffer = Data.Release();
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS Truncate(SHELL_FILE_HANDLE Handle) {
  PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Handle));
  if (Info.Get() == NULL) {
    return EFI_DEVICE_ERROR;
  }
  if (Info->FileSize == 0) {
    return EFI_SUCCESS;
  }
  Info->FileSize = 0;
  return gEfiShellProtocol != NULL ? gEfiShellProtocol->SetFileInfo(Handle, Info.Get()) : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS Debug1WriteNewFile(const CHAR16 *Name, const VOID *Data, UINTN Size, Debug1WriteStep *Step) {
  *Step = Debug1WriteStep::Open;
  ShellFileOwner File;
  EFI_STATUS Status = ShellOpenPathEx(Name, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Step = Debug1WriteStep::Write;
  Status = Truncate(File.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Done = 0; Done < Size;) {
    UINTN Chunk = Size - Done;
    Status = ShellHandleWrite(File.Get(), &Chunk, const_cast<UINT8 *>(Bytes + Done));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_VOLUME_FULL;
    }
    Done += Chunk;
  }
  // The close writes the file back: its failure is a failed write too.
  return File.Close();
}

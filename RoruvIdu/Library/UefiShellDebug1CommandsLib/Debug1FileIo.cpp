// Whole-file reads and writes for the commands of the debug set.
#include "Debug1FileIo.h"

#include <Protocol/SimpleFileSystem.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Shell.h>

// Reads and writes whole files through shell handles, repeating short transfers until every byte
// is moved or the file system stops. Reading hands the caller a pool buffer and its size, both set
// only on success. Writing comes in two forms: one empties the named file and fills it in place,
// the other writes a temporary file beside it, then deletes the old file and renames the new one.
// Both keep a step value up to date as they go, so after an error the caller can tell which stage
// failed.
EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE Handle, UINT64 Limit, UINT8 **Buffer, UINTN *Size) {
  UINT64 FileSize = 0;
  EFI_STATUS Status = ShellHandleSize(Handle, &FileSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Limit is the caller's ceiling; the second test keeps the cast to UINTN below from losing bits.
  if (FileSize > Limit || FileSize >= MAX_UINTN) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINTN Length = static_cast<UINTN>(FileSize);
  // An empty file still gets one byte, so success gives a non-null buffer even with size 0.
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(PoolAllocZero(Length == 0 ? 1 : Length)));
  if (Data.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A file system may hand out less than asked; a read of nothing before
  // the end means the file is shorter than it said.
  for (UINTN Done = 0; Done < Length;) {
    // Chunk goes in as the bytes wanted and comes back as the bytes read: of 10 wanted with 6
    // delivered, the next pass asks for 4 at offset 6.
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

// Without this, writing 40 bytes over a 100-byte file would leave the last 60 old bytes in place.
// A file that is already empty, such as one just created, returns early and needs no shell
// protocol.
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

// A write that succeeds but takes no bytes is reported as a full volume, as the loop would
// otherwise never end. Size 0 succeeds without a write.
EFI_STATUS Debug1WriteAll(SHELL_FILE_HANDLE Handle, const VOID *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Done = 0; Done < Size;) {
    UINTN Chunk = Size - Done;
    EFI_STATUS Status = ShellHandleWrite(Handle, &Chunk, const_cast<UINT8 *>(Bytes + Done));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_VOLUME_FULL;
    }
    Done += Chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Debug1WriteNewFile(const CHAR16 *Name, const VOID *Data, UINTN Size, Debug1WriteStep *Step) {
  *Step = Debug1WriteStep::Open;
  ShellFileOwner File;
  EFI_STATUS Status =
      ShellOpenPathEx(Name, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Step = Debug1WriteStep::Write;
  Status = Truncate(File.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Debug1WriteAll(File.Get(), Data, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The close writes the file back: its failure is a failed write too.
  return File.Close();
}

namespace {

// A name beside Name that nothing holds yet; NULL when none is found.
CHAR16 *TemporaryNameBeside(const CHAR16 *Name) {
  // Cut is the length of the folder part with its separator: for fs0:\dir\a.txt it is 9, leaving
  // fs0:\dir\. A bare name gives 0, and the temporary name is then bare too.
  UINTN Cut = 0;
  for (UINTN I = 0; Name[I] != u'\0'; I++) {
    if (Name[I] == u'\\' || Name[I] == u':') {
      Cut = I + 1;
    }
  }
  CHAR16 *Folder = (CHAR16 *)PoolAllocZero((Cut + 1) * sizeof(CHAR16));
  if (Folder == NULL) {
    return NULL;
  }
  MemCopy(Folder, Name, Cut * sizeof(CHAR16));
  CHAR16 *Found = NULL;
  for (UINTN Counter = 0; Counter < 0x100 && Found == NULL; Counter++) {
    Found = StrJoinFormat(NULL, u"%s~ed%04x.tmp", Folder, Counter);
    // Only EFI_NOT_FOUND proves a name free; any other result, errors included, moves on to the
    // next counter.
    if (Found != NULL && ShellPathExists(Found) != EFI_NOT_FOUND) {
      PoolFree(Found);
      Found = NULL;
    }
  }
  PoolFree(Folder);
  return Found;
}

// Gives the open file the last element of Name as its own name.
EFI_STATUS RenameToLeaf(SHELL_FILE_HANDLE Handle, const CHAR16 *Name) {
  // Splits at the same separators as TemporaryNameBeside, so the renamed file stays in the folder
  // where it was created.
  const CHAR16 *Leaf = Name;
  for (const CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) {
    if (*Walk == u'\\' || *Walk == u':') {
      Leaf = Walk + 1;
    }
  }
  PoolPtr<EFI_FILE_INFO> Old(ShellHandleInfo(Handle));
  if (Old.Get() == NULL || gEfiShellProtocol == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // The fixed part ends where FileName begins, and StrSize counts the terminator: a.txt adds 12
  // bytes.
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Leaf);
  PoolPtr<EFI_FILE_INFO> New((EFI_FILE_INFO *)PoolAllocZero(Size));
  if (New.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(New.Get(), Old.Get(), SIZE_OF_EFI_FILE_INFO);
  MemCopy(New->FileName, Leaf, StrSize(Leaf));
  // The copied header still holds the size that went with the temporary name, so it is set again
  // for the new one.
  New->Size = Size;
  return gEfiShellProtocol->SetFileInfo(Handle, New.Get());
}

}  // namespace

EFI_STATUS Debug1ReplaceFile(const CHAR16 *Name, DEBUG1_WRITE_BODY Write, VOID *Context, Debug1ReplaceStep *Step) {
  UINT64 Attributes = 0;
  BOOLEAN Existed = FALSE;
  *Step = Debug1ReplaceStep::Create;
  {
    ShellFileOwner Old;
    EFI_STATUS Status = ShellOpenPath(Name, Old.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (!EFI_ERROR(Status)) {
      PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Old.Get()));
      if (Info.Get() == NULL) {
        return EFI_DEVICE_ERROR;
      }
      if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
        *Step = Debug1ReplaceStep::Directory;
        return EFI_ACCESS_DENIED;
      }
      // These attributes create the temporary file, so the directory bit must not reach it, and
      // read-only is dropped as well: 0x21 (read-only, archive) becomes 0x20.
      Attributes = Info->Attribute & EFI_FILE_VALID_ATTR & ~(UINT64)(EFI_FILE_READ_ONLY | EFI_FILE_DIRECTORY);
      Existed = TRUE;
    } else if (Status != EFI_NOT_FOUND) {
      // Any failure other than a missing file ends here, before a temporary file exists.
      return Status;
    } else if (!EFI_ERROR(ShellPathIsDirectory(Name))) {
      *Step = Debug1ReplaceStep::Directory;
      return EFI_ACCESS_DENIED;
    }
  }
  PoolPtr<CHAR16> Temporary(TemporaryNameBeside(Name));
  // A plain handle without an owner: each path after the open below must delete or close it.
  SHELL_FILE_HANDLE New = NULL;
  if (Temporary.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellOpenPathEx(Temporary.Get(), &New,
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Step = Debug1ReplaceStep::Write;
  Status = Write(New, Context);
  if (EFI_ERROR(Status)) {
    ShellHandleDelete(&New);
    return Status;
  }
  *Step = Debug1ReplaceStep::Replace;
  // The old file goes only once the new contents are written in full, and it has to go before the
  // rename can take its name.
  if (Existed) {
    SHELL_FILE_HANDLE Old = NULL;
    Status = ShellOpenPath(Name, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (!EFI_ERROR(Status)) {
      Status = ShellHandleDelete(&Old);
    }
    // EFI_WARN_DELETE_FAILURE is a warning that EFI_ERROR does not catch, yet the old file is
    // still there, so it is turned into an access error.
    if (EFI_ERROR(Status) || Status == EFI_WARN_DELETE_FAILURE) {
      ShellHandleDelete(&New);
      return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
  }
  // From here New may be the only copy of the contents, so a failed rename closes it under its
  // temporary name instead of deleting it. The rename's error takes precedence over the close's.
  Status = RenameToLeaf(New, Name);
  EFI_STATUS Closed = ShellHandleClose(&New);
  return EFI_ERROR(Status) ? Status : Closed;
}

// Calls on EFI_FILE_PROTOCOL handles that tolerate a NULL handle, and the
// routines that read a file's information and walk a directory. Several of
// them serve as members of the shell protocol as they are.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>
#include <Library/ScopedOwner.h>

// Room for an EFI_FILE_INFO whose name has up to 260 characters and its NUL.
#define FILE_HANDLE_ENTRY_BUFFER_SIZE (SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16))
static_assert(FILE_HANDLE_ENTRY_BUFFER_SIZE == 602);

// Each of these answers EFI_INVALID_PARAMETER for a NULL Handle without
// calling anything, and otherwise the member's own status.
EFI_STATUS EFIAPI EfiFileRead(EFI_FILE_HANDLE Handle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI EfiFileWrite(EFI_FILE_HANDLE Handle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI EfiFileClose(EFI_FILE_HANDLE Handle);
EFI_STATUS EFIAPI EfiFileDelete(EFI_FILE_HANDLE Handle);
EFI_STATUS EFIAPI EfiFileFlush(EFI_FILE_HANDLE Handle);
// EFI_INVALID_PARAMETER also for a NULL Position.
EFI_STATUS EFIAPI EfiFileGetPosition(EFI_FILE_HANDLE Handle, UINT64 *Position);
EFI_STATUS EFIAPI EfiFileSetPosition(EFI_FILE_HANDLE Handle, UINT64 Position);

// The file's EFI_FILE_INFO in new pool (the caller frees it), or NULL when
// it cannot be read.
EFI_FILE_INFO *EFIAPI EfiFileGetInfo(EFI_FILE_HANDLE Handle);
// SetInfo with FileInfo->Size bytes; EFI_INVALID_PARAMETER for a NULL
// FileInfo, or one whose Size cannot even hold the fixed fields.
EFI_STATUS EFIAPI EfiFileSetInfo(EFI_FILE_HANDLE Handle, EFI_FILE_INFO *FileInfo);
// EFI_OUT_OF_RESOURCES when there is no memory for the information,
// EFI_DEVICE_ERROR when it cannot be read otherwise.
EFI_STATUS EFIAPI EfiFileGetSize(EFI_FILE_HANDLE Handle, UINT64 *Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for a file, EFI_INVALID_PARAMETER
// when the information cannot be read.
EFI_STATUS EFIAPI EfiFileIsDirectory(EFI_FILE_HANDLE Handle);

// Rewinds DirHandle and reads its first entry into a new pool buffer (*Buffer).
// The buffer holds at least FILE_HANDLE_ENTRY_BUFFER_SIZE bytes and is made
// large enough for the longest entry the directory holds now. Fails, with
// *Buffer NULL and nothing allocated, for a handle that is not a directory
// (the status of EfiFileIsDirectory), an empty directory (EFI_NOT_FOUND) or
// a failed read (its status).
EFI_STATUS EFIAPI EfiFileFirstEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer);
// Reads the next entry into Buffer. At the end of the directory Buffer is
// freed, *NoFile is TRUE and the answer is EFI_SUCCESS. On an error (among
// them EFI_BUFFER_TOO_SMALL, for an entry added since EfiFileFirstEntry that
// does not fit) the caller still owns Buffer.
EFI_STATUS EFIAPI EfiFileNextEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO *Buffer,
                                   BOOLEAN *NoFile);

// Puts Source in front of the pool string *Destination (NULL: an empty one)
// whose allocation is *CurrentSize bytes, growing it as needed. Returns the
// new string (also in *Destination), or NULL when the allocation fails, in
// which case *Destination is unchanged.
CHAR16 *EFIAPI StrPrependGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source);

struct EfiFileCloser {
  static EFI_STATUS Close(EFI_FILE_HANDLE Handle) { return EfiFileClose(Handle); }
};

// Owns an open file for a scope and closes it with EfiFileClose when the
// scope ends, unless Release handed it on first.
class EfiFileOwner : public ScopedOwner<EFI_FILE_HANDLE, EfiFileCloser> {
 public:
  using ScopedOwner<EFI_FILE_HANDLE, EfiFileCloser>::ScopedOwner;
  EFI_FILE_HANDLE operator->() const { return Get(); }
};

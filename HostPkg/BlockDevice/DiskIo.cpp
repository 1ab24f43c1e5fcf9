// The block I/O members over an image file.
#include "Disk.h"

#include <cerrno>
#include <unistd.h>

namespace Host::BlockDevice {
namespace {

// Serves UEFI block reads, writes and flushes from the file descriptor of a disk image. Calls come
// in through the function table, whose entries turn the protocol pointer into its Disk, or refuse
// it, and hand over to the Disk functions. A read or write is first checked against the media
// record, then moved by one shared loop that passes explicit file offsets and so depends on no
// file position. Reset just checks the pointer.
EFI_STATUS EFIAPI MemberReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return DiskOfProtocol(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemberReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                   UINTN BufferSize, VOID *Buffer) {
  Disk *Found = DiskOfProtocol(This);
  if (Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DiskRead(*Found, MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI MemberWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                    UINTN BufferSize, VOID *Buffer) {
  Disk *Found = DiskOfProtocol(This);
  if (Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DiskWrite(*Found, MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI MemberFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  Disk *Found = DiskOfProtocol(This);
  if (Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DiskFlush(*Found);
}

// Host reads and writes may stop short; an end of file before the last
// byte means the image shrank under us.
template <typename Transfer>
bool TransferAll(Transfer Step, UINT8 *Bytes, UINTN Size, UINT64 Offset) {
  while (Size > 0) {
    ssize_t Done = Step(Bytes, Size, (off_t)Offset);
    // An interrupted call moved nothing, so the same range is tried again. This test must come
    // first, as the next one takes a negative count for a failure.
    if (Done < 0 && errno == EINTR) {
      continue;
    }
    if (Done <= 0) {
      return false;
    }
    Bytes += Done;
    Size -= (UINTN)Done;
    Offset += (UINT64)Done;
  }
  return true;
}

}  // namespace

// A template: AddDisk copies it into the new disk and then points the null Media at that disk's
// own record.
const EFI_BLOCK_IO_PROTOCOL kDiskMembers = {
    EFI_BLOCK_IO_PROTOCOL_REVISION3, nullptr, MemberReset, MemberReadBlocks, MemberWriteBlocks,
    MemberFlushBlocks,
};

EFI_STATUS DiskCheckTransfer(const Disk &This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                             const VOID *Buffer, bool Write) {
  const EFI_BLOCK_IO_MEDIA &Media = This.Media;
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Write && Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // An empty transfer succeeds whatever its Lba, and leaving here keeps Blocks - 1 below from
  // wrapping.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Written so that neither side can wrap: the last block of the transfer
  // must not lie past the last block of the medium.
  UINT64 Blocks = BufferSize / Media.BlockSize;
  // With LastBlock 99 and Lba 98, 1024 bytes make 2 blocks and pass, as 1 > 1 is false; 1536 bytes
  // make 3 and are refused.
  if (Lba > Media.LastBlock || Blocks - 1 > Media.LastBlock - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  // The mask needs a power of two, which AddDisk enforces: for 16 it is 15, so an address ending
  // in hex 8 is refused.
  if (Media.IoAlign > 1 && ((UINTN)Buffer & (Media.IoAlign - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskRead(Disk &This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status = DiskCheckTransfer(This, MediaId, Lba, BufferSize, Buffer, false);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  auto Step = [&](UINT8 *Bytes, UINTN Size, off_t Offset) {
    return pread(This.Fd, Bytes, Size, Offset);
  };
  // Lba 3 starts at byte 1536. After a failure part of the buffer may already be overwritten.
  return TransferAll(Step, (UINT8 *)Buffer, BufferSize, Lba * This.Media.BlockSize)
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskWrite(Disk &This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                     const VOID *Buffer) {
  EFI_STATUS Status = DiskCheckTransfer(This, MediaId, Lba, BufferSize, Buffer, true);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  auto Step = [&](UINT8 *Bytes, UINTN Size, off_t Offset) {
    return pwrite(This.Fd, Bytes, Size, Offset);
  };
  return TransferAll(Step, (UINT8 *)Buffer, BufferSize, Lba * This.Media.BlockSize)
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskFlush(Disk &This) {
  if (!This.Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  // Nothing can have been written through a read-only disk, so there is nothing to sync.
  if (This.Media.ReadOnly) {
    return EFI_SUCCESS;
  }
  return fsync(This.Fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace Host::BlockDevice

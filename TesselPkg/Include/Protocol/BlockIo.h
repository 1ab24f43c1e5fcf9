// Block I/O protocol (UEFI 2.x, "Block I/O Protocol"): whole blocks of a
// medium, addressed by logical block number.
#pragma once

#include <Uefi/UefiBaseType.h>

// Reads and writes a medium in whole blocks, with the medium's geometry and state published
// through the Media pointer. A caller takes MediaId and BlockSize from there and passes the
// identifier with each transfer, so that a request made for an exchanged medium can be refused.
#define EFI_BLOCK_IO_PROTOCOL_GUID \
  { 0x964E5B21, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
inline constexpr EFI_GUID gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

// The values rise with the revision, so a numeric comparison against Revision tells whether the
// later media fields may be read.
#define EFI_BLOCK_IO_PROTOCOL_REVISION 0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001F

typedef struct _EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;

typedef struct {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // 0 and 1 both mean that a transfer buffer may lie anywhere; larger values are powers of two.
  UINT32 IoAlign;
  // The last block's number, not a count: 2047 with 512-byte blocks means 2048 * 512 bytes, or 1
  // MiB.
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;
EFI_SIZE(EFI_BLOCK_IO_MEDIA, 48, 48);
EFI_LAYOUT(EFI_BLOCK_IO_MEDIA, WriteCaching, 8, 8);
// The five BOOLEANs end at offset 9, and three padding bytes bring BlockSize to 12.
EFI_LAYOUT(EFI_BLOCK_IO_MEDIA, BlockSize, 12, 12);
EFI_LAYOUT(EFI_BLOCK_IO_MEDIA, LastBlock, 24, 24);
EFI_LAYOUT(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity, 44, 44);

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This,
                                            BOOLEAN ExtendedVerification);
// BufferSize is in bytes and must be a multiple of BlockSize: 4096 covers eight 512-byte blocks.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                           EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                            EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct _EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
// In a 32-bit build the members end at 8 + 5 * 4 = 28, and the alignment of the UINT64 rounds that
// up to 32.
EFI_SIZE(EFI_BLOCK_IO_PROTOCOL, 48, 32);
EFI_LAYOUT(EFI_BLOCK_IO_PROTOCOL, Media, 8, 8);
EFI_LAYOUT(EFI_BLOCK_IO_PROTOCOL, ReadBlocks, 24, 16);
EFI_LAYOUT(EFI_BLOCK_IO_PROTOCOL, FlushBlocks, 40, 24);

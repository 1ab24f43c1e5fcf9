// Decompress protocol (UEFI 2.x, "Decompress Protocol"): expands data in the
// compressed format of the UEFI compression algorithm. GetInfo reads the
// sizes a caller must provide; Decompress then fills Destination, using
// Scratch as its working storage, so the protocol allocates nothing.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_DECOMPRESS_PROTOCOL_GUID \
  { 0xD8117CFE, 0x94A6, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
inline constexpr EFI_GUID gEfiDecompressProtocolGuid = EFI_DECOMPRESS_PROTOCOL_GUID;

typedef struct _EFI_DECOMPRESS_PROTOCOL EFI_DECOMPRESS_PROTOCOL;

// The size of the decompressed data and of the scratch buffer Decompress
// needs for Source. EFI_INVALID_PARAMETER when Source is corrupted.
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_GET_INFO)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                    UINT32 SourceSize, UINT32 *DestinationSize,
                                                    UINT32 *ScratchSize);
// Expands Source into Destination. EFI_INVALID_PARAMETER when Source is
// corrupted.
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_DECOMPRESS)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                      UINT32 SourceSize, VOID *Destination,
                                                      UINT32 DestinationSize, VOID *Scratch,
                                                      UINT32 ScratchSize);

struct _EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
EFI_SIZE(EFI_DECOMPRESS_PROTOCOL, 16, 8);
EFI_LAYOUT(EFI_DECOMPRESS_PROTOCOL, Decompress, 8, 4);

// The checks of a volume image before the core copies or announces it, kept
// apart so the fuzz target can reach them without the rest of the core.
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareVolume.h>

// How a volume image found in a section is to be placed.
typedef struct {
  UINT64 FvLength;
  UINT64 CopySize;      // UsedSize when the extended header has one, else FvLength
  BOOLEAN HasUsedSize;
  UINT8 EraseByte;      // what fills the copy behind CopySize
  UINTN Alignment;      // a power of two, 8 at least
  BOOLEAN WeakAlignment;
  EFI_GUID FileSystemGuid;
} FV_IMAGE_LAYOUT;

// Reads the header of the volume image in Size bytes of section data (which
// may be unaligned) and checks that the volume, its extended header and its
// used size lie inside those bytes. EFI_VOLUME_CORRUPTED otherwise.
EFI_STATUS FwVolImageLayout(const VOID *Data, UINTN Size, FV_IMAGE_LAYOUT *Layout);

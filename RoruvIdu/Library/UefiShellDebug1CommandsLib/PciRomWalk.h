// The walk over the images of a PCI option ROM held in memory.
//
//   image + 0x00  UINT16 0xAA55            + 0x16  UINT16 EFI image offset
//         + 0x02  UINT16 init size / 512   + 0x18  UINT16 PCI data offset
//         + 0x04  UINT32 0x0EF1 (EFI)      PCI data + 0x00  "PCIR"
//         + 0x08  UINT16 EFI subsystem                + 0x10  UINT16 length / 512
//         + 0x0A  UINT16 machine                      + 0x14  UINT8 code type
//         + 0x0C  UINT16 compression                  + 0x15  UINT8 indicator
//
// Images follow one another at their lengths (multiples of 512 bytes). Every
// field is read through the checked reader within the image it belongs to,
// so a damaged file is only ever a corrupt image.
#pragma once

#include <Uefi.h>

#include <Library/ByteReader.h>

#define PCI_ROM_NOT_COMPRESSED 0
#define PCI_ROM_COMPRESSED 1

struct PCI_ROM_IMAGE {
  UINT64 Offset;  // from the start of the ROM
  UINT64 Length;  // never 0, and inside the ROM
  BOOLEAN Last;
  // An EFI boot-service or runtime driver, with a compression type this
  // command knows; Efi then holds its bytes (inside the image).
  BOOLEAN Driver;
  UINT16 Compression;
  ByteReader Efi;
};

// Called for each whole image in order; FALSE ends the walk.
typedef BOOLEAN (*PCI_ROM_VISIT)(const PCI_ROM_IMAGE &Image, UINTN Index, VOID *Context);

// Walks the images of Rom until the last one, the end of the ROM, or a
// visit that answers FALSE. An image that is not whole (no signature, a
// header or PCI data structure that does not fit, a length of 0 or beyond
// the end) ends the walk: FALSE, with its index in *CorruptIndex.
BOOLEAN PciRomWalk(const VOID *Rom, UINTN Size, PCI_ROM_VISIT Visit, VOID *Context, UINTN *CorruptIndex);

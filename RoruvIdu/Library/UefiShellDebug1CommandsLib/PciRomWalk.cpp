// The walk over the images of a PCI option ROM.
#include "PciRomWalk.h"

namespace {

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT32 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = 0x52494350;  // "PCIR"
constexpr UINT8 kCodeTypeEfi = 3;
constexpr UINT8 kLastImage = 0x80;
constexpr UINT16 kSubsystemBootServiceDriver = 0x0B;
constexpr UINT16 kSubsystemRuntimeDriver = 0x0C;
constexpr UINTN kRomHeaderSize = 0x1A;
constexpr UINTN kPcirSize = 0x18;
constexpr UINT64 kUnit = 512;

// Reads the image at the start of Image (the rest of the ROM).
BOOLEAN RomImageParse(const ByteReader &Image, PCI_ROM_IMAGE &Out) {
  if (!Image.Contains(0, kRomHeaderSize) || Image.Le16(0) != kRomSignature) {
    return FALSE;
  }
  UINT16 PcirOffset = Image.Le16(0x18);
  ByteReader Pcir;
  if (PcirOffset == 0 || PcirOffset % 4 != 0 || !Image.Sub(PcirOffset, kPcirSize, Pcir) ||
      Pcir.Le32(0) != kPcirSignature) {
    return FALSE;
  }
  // An image of length 0 would hold the walk in place for ever.
  Out.Length = Pcir.Le16(0x10) * kUnit;
  if (Out.Length == 0 || !Image.Contains(0, Out.Length)) {
    return FALSE;
  }
  Out.Last = (Pcir.Le8(0x15) & kLastImage) != 0;
  UINT64 InitSize = Image.Le16(0x02) * kUnit;
  UINT16 Subsystem = Image.Le16(0x08);
  UINT16 EfiOffset = Image.Le16(0x16);
  Out.Compression = Image.Le16(0x0C);
  Out.Driver = Pcir.Le8(0x14) == kCodeTypeEfi && Image.Le32(0x04) == kEfiSignature &&
               (Subsystem == kSubsystemBootServiceDriver || Subsystem == kSubsystemRuntimeDriver) &&
               Out.Length >= InitSize && EfiOffset < InitSize &&
               (Out.Compression == PCI_ROM_NOT_COMPRESSED || Out.Compression == PCI_ROM_COMPRESSED);
  // Inside the image: the initialization size is at most its length.
  Out.Efi = Out.Driver ? Image.Sub(EfiOffset, InitSize - EfiOffset) : ByteReader();
  return TRUE;
}

}  // namespace

BOOLEAN PciRomWalk(const VOID *Rom, UINTN Size, PCI_ROM_VISIT Visit, VOID *Context, UINTN *CorruptIndex) {
  ByteReader Whole(Rom, Size);
  UINT64 Offset = 0;
  for (UINTN Index = 0; Offset < Whole.Size(); Index++) {
    PCI_ROM_IMAGE Image = {};
    if (!RomImageParse(Whole.Sub(Offset, Whole.Size() - Offset), Image)) {
      *CorruptIndex = Index;
      return FALSE;
    }
    Image.Offset = Offset;
    if (!Visit(Image, Index, Context) || Image.Last) {
      break;
    }
    Offset += Image.Length;
  }
  return TRUE;
}

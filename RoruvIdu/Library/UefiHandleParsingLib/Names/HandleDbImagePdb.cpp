// The debug-file name of a loaded image: the CodeView record that its debug
// directory points at. Every header field comes from the image, so every
// offset is checked against the image's size before it is read.
#include "HandleDbImagePdb.h"

namespace {

// Image layout, as the PE/COFF and TE formats define it.
constexpr UINT16 kDosSignature = 0x5A4D;        // "MZ"
constexpr UINT32 kPeSignature = 0x00004550;     // "PE\0\0"
constexpr UINT16 kTeSignature = 0x5A56;         // "VZ"
constexpr UINT64 kDosLfanewOffset = 0x3C;
constexpr UINT64 kFileHeaderSize = 20;
constexpr UINT64 kSizeOfOptionalHeaderOffset = 16;  // within the file header
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINT64 kPe32RvaCountOffset = 92;
constexpr UINT64 kPe32PlusRvaCountOffset = 108;
constexpr UINT32 kDebugDirectoryIndex = 6;
constexpr UINT64 kDataDirectorySize = 8;
constexpr UINT64 kTeHeaderSize = 40;
constexpr UINT64 kTeStrippedSizeOffset = 6;
constexpr UINT64 kTeDebugDirectoryOffset = 32;
constexpr UINT64 kDebugEntrySize = 28;
constexpr UINT64 kDebugEntryTypeOffset = 12;
constexpr UINT64 kDebugEntrySizeOfDataOffset = 16;
constexpr UINT64 kDebugEntryRvaOffset = 20;
constexpr UINT32 kDebugTypeCodeView = 2;
// A debug directory holds a handful of entries; more is not a real image.
constexpr UINT64 kMaxDebugEntries = 64;

struct CodeViewForm {
  UINT32 Signature;
  UINT64 NameOffset;
};
constexpr CodeViewForm kCodeViewForms[] = {
    {0x3031424E, 16},  // "NB10"
    {0x53445352, 24},  // "RSDS"
    {0x434F544D, 20},  // "MTOC"
};

// Reads little-endian values at offsets of the image; every read fails
// rather than leave the image.
class ImageReader {
 public:
  ImageReader(const UINT8 *Base, UINT64 Size) : Base_(Base), Size_(Size) {}

  BOOLEAN Holds(UINT64 Offset, UINT64 Length) const { return Offset <= Size_ && Length <= Size_ - Offset; }
  BOOLEAN Read16(UINT64 Offset, UINT16 &Value) const {
    if (!Holds(Offset, 2)) {
      return FALSE;
    }
    Value = (UINT16)(Base_[Offset] | (Base_[Offset + 1] << 8));
    return TRUE;
  }
  BOOLEAN Read32(UINT64 Offset, UINT32 &Value) const {
    UINT16 Low, High;
    if (!Read16(Offset, Low) || !Read16(Offset + 2, High)) {
      return FALSE;
    }
    Value = (UINT32)Low | ((UINT32)High << 16);
    return TRUE;
  }
  const UINT8 *At(UINT64 Offset) const { return Base_ + Offset; }

 private:
  const UINT8 *Base_;
  UINT64 Size_;
};

// Where the debug directory is, as an image offset, and how an RVA becomes
// an image offset (a TE image lost StrippedSize bytes of headers and gained
// its own).
struct DebugDirectory {
  UINT64 Offset;
  UINT64 Size;
  UINT64 RvaAdd;
  UINT64 RvaSubtract;
};

BOOLEAN RvaToOffset(const DebugDirectory &Directory, UINT32 Rva, UINT64 &Offset) {
  const UINT64 Shifted = (UINT64)Rva + Directory.RvaAdd;
  if (Shifted < Directory.RvaSubtract) {
    return FALSE;
  }
  Offset = Shifted - Directory.RvaSubtract;
  return TRUE;
}

BOOLEAN FindPeDebugDirectory(const ImageReader &Image, UINT64 PeOffset, DebugDirectory &Directory) {
  UINT32 Signature;
  UINT16 OptionalSize, Magic;
  if (!Image.Read32(PeOffset, Signature) || Signature != kPeSignature ||
      !Image.Read16(PeOffset + 4 + kSizeOfOptionalHeaderOffset, OptionalSize)) {
    return FALSE;
  }
  const UINT64 Optional = PeOffset + 4 + kFileHeaderSize;
  if (!Image.Read16(Optional, Magic)) {
    return FALSE;
  }
  UINT64 CountOffset;
  if (Magic == kPe32Magic) {
    CountOffset = kPe32RvaCountOffset;
  } else if (Magic == kPe32PlusMagic) {
    CountOffset = kPe32PlusRvaCountOffset;
  } else {
    return FALSE;
  }
  UINT32 RvaCount;
  const UINT64 Entry = CountOffset + 4 + kDebugDirectoryIndex * kDataDirectorySize;
  if (!Image.Read32(Optional + CountOffset, RvaCount) || RvaCount <= kDebugDirectoryIndex ||
      Entry + kDataDirectorySize > OptionalSize) {
    return FALSE;
  }
  UINT32 Rva, Size;
  if (!Image.Read32(Optional + Entry, Rva) || !Image.Read32(Optional + Entry + 4, Size)) {
    return FALSE;
  }
  Directory = {Rva, Size, 0, 0};
  return TRUE;
}

BOOLEAN FindTeDebugDirectory(const ImageReader &Image, DebugDirectory &Directory) {
  UINT16 Stripped;
  UINT32 Rva, Size;
  if (!Image.Read16(kTeStrippedSizeOffset, Stripped) || !Image.Read32(kTeDebugDirectoryOffset, Rva) ||
      !Image.Read32(kTeDebugDirectoryOffset + 4, Size)) {
    return FALSE;
  }
  Directory = {0, Size, kTeHeaderSize, Stripped};
  UINT64 Offset;
  if (!RvaToOffset(Directory, Rva, Offset)) {
    return FALSE;
  }
  Directory.Offset = Offset;
  return TRUE;
}

// The terminated name of one CodeView record, or NULL.
const CHAR8 *CodeViewName(const ImageReader &Image, UINT64 Record, UINT32 RecordSize) {
  UINT32 Signature;
  if (!Image.Holds(Record, RecordSize) || !Image.Read32(Record, Signature)) {
    return NULL;
  }
  for (const CodeViewForm &Form : kCodeViewForms) {
    if (Form.Signature != Signature) {
      continue;
    }
    if (Form.NameOffset >= RecordSize) {
      return NULL;
    }
    const CHAR8 *Name = (const CHAR8 *)Image.At(Record + Form.NameOffset);
    for (UINT64 Index = 0; Index < RecordSize - Form.NameOffset; Index++) {
      if (Name[Index] == '\0') {
        return Name;
      }
    }
    return NULL;
  }
  return NULL;
}

}  // namespace

namespace HandleDb {

const CHAR8 *ImagePdbFileName(const VOID *ImageBase, UINT64 ImageSize) {
  if (ImageBase == NULL) {
    return NULL;
  }
  ImageReader Image((const UINT8 *)ImageBase, ImageSize);
  UINT16 Magic;
  if (!Image.Read16(0, Magic)) {
    return NULL;
  }
  DebugDirectory Directory;
  if (Magic == kDosSignature) {
    UINT32 PeOffset;
    if (!Image.Read32(kDosLfanewOffset, PeOffset) || !FindPeDebugDirectory(Image, PeOffset, Directory)) {
      return NULL;
    }
  } else if (Magic == kTeSignature) {
    if (!FindTeDebugDirectory(Image, Directory)) {
      return NULL;
    }
  } else if (!FindPeDebugDirectory(Image, 0, Directory)) {
    return NULL;
  }
  if (!Image.Holds(Directory.Offset, Directory.Size)) {
    return NULL;
  }
  const UINT64 Entries = Directory.Size / kDebugEntrySize;
  for (UINT64 Index = 0; Index < Entries && Index < kMaxDebugEntries; Index++) {
    const UINT64 Entry = Directory.Offset + Index * kDebugEntrySize;
    UINT32 Type, SizeOfData, Rva;
    if (!Image.Read32(Entry + kDebugEntryTypeOffset, Type) ||
        !Image.Read32(Entry + kDebugEntrySizeOfDataOffset, SizeOfData) ||
        !Image.Read32(Entry + kDebugEntryRvaOffset, Rva)) {
      return NULL;
    }
    UINT64 Record;
    if (Type != kDebugTypeCodeView || !RvaToOffset(Directory, Rva, Record)) {
      continue;
    }
    return CodeViewName(Image, Record, SizeOfData);
  }
  return NULL;
}

}  // namespace HandleDb

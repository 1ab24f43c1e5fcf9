// The debug-file name of an image in memory: the CodeView record that its
// debug directory points at. Every header field comes from the image, so
// every field is read through a reader over the image's own bytes.
#include "PeCoffInternal.h"

namespace {

// A debug directory holds a handful of entries; more is not a real image.
constexpr UINT64 kMaxDebugEntries = 64;

// The signature and file header take the same space in PE32 and PE32+, so one offset reaches the
// optional header of both; Magic has to be read through it before the layout is known.
constexpr UINT64 kFileHeader = OFFSET_OF(EFI_IMAGE_NT_HEADERS32, FileHeader);
constexpr UINT64 kOptionalHeader = OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader);
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == kOptionalHeader);

// Where the debug directory is, as an image offset, and how an RVA becomes
// an image offset (a TE image lost StrippedSize bytes of headers and gained
// its own).
struct PE_PDB_DIRECTORY {
  UINT64 Offset;
  UINT64 Size;
  // Both terms are 0 for a PE image, whose RVAs serve as offsets unchanged. For a TE image with
  // 0x200 bytes stripped, RVA 0x2000 becomes 0x2000 + 40 - 0x200 = 0x1E28.
  UINT64 RvaAdd;
  UINT64 RvaSubtract;
};

// Adds before it subtracts, in 64 bits, so a 32-bit RVA cannot wrap. An RVA inside the stripped
// headers returns FALSE and leaves Offset untouched. TRUE does not mean the offset lies inside the
// image; the later reads check that.
BOOLEAN PePdbRvaToOffset(const PE_PDB_DIRECTORY &Directory, UINT32 Rva, UINT64 &Offset) {
  const UINT64 Shifted = (UINT64)Rva + Directory.RvaAdd;
  if (Shifted < Directory.RvaSubtract) {
    return FALSE;
  }
  Offset = Shifted - Directory.RvaSubtract;
  return TRUE;
}

BOOLEAN PePdbFindPeDirectory(const ByteReader &Image, UINT64 PeOffset, PE_PDB_DIRECTORY &Directory) {
  if (Image.Le32(PeOffset) != EFI_IMAGE_NT_SIGNATURE) {
    return FALSE;
  }
  const UINT16 OptionalSize = Image.Le16(PeOffset + kFileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader));
  const UINT64 Optional = PeOffset + kOptionalHeader;
  const UINT16 Magic = Image.Le16(Optional);
  UINT64 CountOffset;
  UINT64 Directories;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    CountOffset = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
    Directories = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    CountOffset = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
    Directories = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
  } else {
    return FALSE;
  }
  // Counted from the optional header. In PE32+ the directories start at 112 and debug is index 6,
  // so its 8-byte entry lies at 160 and SizeOfOptionalHeader must be at least 168.
  const UINT64 Entry = Directories + EFI_IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  EFI_IMAGE_DATA_DIRECTORY Debug;
  if (Image.Failed() || Image.Le32(Optional + CountOffset) <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG ||
      Entry + sizeof(Debug) > OptionalSize || !Image.Read(Optional + Entry, Debug) || Image.Failed()) {
    return FALSE;
  }
  Directory = {Debug.VirtualAddress, Debug.Size, 0, 0};
  return TRUE;
}

BOOLEAN PePdbFindTeDirectory(const ByteReader &Image, PE_PDB_DIRECTORY &Directory) {
  const UINT16 Stripped = Image.Le16(OFFSET_OF(EFI_TE_IMAGE_HEADER, StrippedSize));
  EFI_IMAGE_DATA_DIRECTORY Debug;
  if (!Image.Read(OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory) +
                      EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(EFI_IMAGE_DATA_DIRECTORY),
                  Debug) ||
      Image.Failed()) {
    return FALSE;
  }
  // The two shift terms must be in place before PePdbRvaToOffset runs, since it takes them from
  // the same structure whose Offset it fills.
  Directory = {0, Debug.Size, sizeof(EFI_TE_IMAGE_HEADER), Stripped};
  return PePdbRvaToOffset(Directory, Debug.VirtualAddress, Directory.Offset);
}

// The terminated name of one CodeView record, or NULL.
const CHAR8 *PePdbCodeViewName(const ByteReader &Image, UINT64 Record, UINT32 RecordSize) {
  ByteReader Bytes;
  if (!Image.Sub(Record, RecordSize, Bytes)) {
    return NULL;
  }
  const UINT32 NameOffset = PeCoffCodeViewHeaderSize(Bytes.Le32(0));
  // A header size of 0 means an unknown signature; a record no longer than its header has no room
  // even for a terminator.
  if (Bytes.Failed() || NameOffset == 0 || NameOffset >= RecordSize) {
    return NULL;
  }
  // The terminator has to lie inside the record, or a caller using the result as a C string would
  // read on past it.
  for (UINT64 Index = NameOffset; Index < RecordSize; Index++) {
    if (Bytes.Le8(Index) == '\0') {
      return reinterpret_cast<const CHAR8 *>(Bytes.At(NameOffset, Index + 1 - NameOffset));
    }
  }
  return NULL;
}

}  // namespace

UINT32 PeCoffCodeViewHeaderSize(UINT32 Signature) {
  switch (Signature) {
    case CODEVIEW_SIGNATURE_NB10:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY);
    case CODEVIEW_SIGNATURE_RSDS:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY);
    case CODEVIEW_SIGNATURE_MTOC:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY);
    default:
      return 0;
  }
}

const CHAR8 *PeCoffLoaderGetPdbPath(const VOID *ImageBase, UINT64 ImageSize) {
  if (ImageBase == NULL) {
    return NULL;
  }
  const ByteReader Image(ImageBase, ImageSize > MAX_UINTN ? MAX_UINTN : (UINTN)ImageSize);
  const UINT16 Magic = Image.Le16(0);
  if (Image.Failed()) {
    return NULL;
  }
  PE_PDB_DIRECTORY Directory;
  if (Magic == EFI_IMAGE_DOS_SIGNATURE) {
    const UINT32 PeOffset = Image.Le32(OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew));
    if (Image.Failed() || !PePdbFindPeDirectory(Image, PeOffset, Directory)) {
      return NULL;
    }
  } else if (Magic == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    if (!PePdbFindTeDirectory(Image, Directory)) {
      return NULL;
    }
  } else if (!PePdbFindPeDirectory(Image, 0, Directory)) {
    return NULL;
  }
  if (!Image.Contains(Directory.Offset, Directory.Size)) {
    return NULL;
  }
  // A partial entry at the end is dropped: 60 bytes count as two 28-byte entries.
  const UINT64 Entries = Directory.Size / sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  for (UINT64 Index = 0; Index < Entries && Index < kMaxDebugEntries; Index++) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
    if (!Image.Read(Directory.Offset + Index * sizeof(Entry), Entry)) {
      return NULL;
    }
    UINT64 Record;
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW || !PePdbRvaToOffset(Directory, Entry.RVA, Record)) {
      continue;
    }
    // The first CodeView entry whose RVA converts decides the result: if its record yields no
    // name, the search ends with NULL and later entries are not tried.
    return PePdbCodeViewName(Image, Record, Entry.SizeOfData);
  }
  return NULL;
}

// Describing an image from its file: every header field that later steps
// trust is checked here, in a fixed order, before anything is copied.
#include "PeCoffInternal.h"

// The headers are read in one piece: the PE signature, the file header and
// the largest optional header with all sixteen data directories.
#define PE_HEADER_READ_SIZE 264
// Turns an image file, read through the caller's callback, into a filled-in context, or stops at
// the first field that breaks a rule. GetPeImageInfo clears the context, finds the header and
// hands it to the TE or the PE path. Both leave the same facts behind: header size, section table
// position, load size and directories. The section walk then relies on those facts, and the debug
// lookup relies on the sections having been checked. Reads go through PeCoffRead, so a failed one
// leaves its error code in the context.
static_assert(PE_HEADER_READ_SIZE == sizeof(EFI_IMAGE_NT_HEADERS64));

EFI_STATUS PeCoffRead(PE_IMAGE_CONTEXT *Context, UINT64 FileOffset, UINTN Size, VOID *Buffer) {
  if (Context->ReadFunction == NULL) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_IMAGE_READ, EFI_INVALID_PARAMETER);
  }
  // The callback takes a UINTN offset; where that is 32 bits wide, a larger offset would be cut to
  // a wrong position by the cast.
  if (FileOffset > MAX_UINTN) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_IMAGE_READ, EFI_UNSUPPORTED);
  }
  // Read goes in as the wanted size and comes back as the size delivered, so a short read shows as
  // a difference from Size.
  UINTN Read = Size;
  EFI_STATUS Status = Context->ReadFunction(Context->ReadContext, (UINTN)FileOffset, &Read, Buffer);
  if (EFI_ERROR(Status)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_IMAGE_READ, Status);
  }
  if (Read != Size) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_IMAGE_READ, EFI_UNSUPPORTED);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PeCoffReadSection(PE_IMAGE_CONTEXT *Context, UINTN Index, EFI_IMAGE_SECTION_HEADER *Section) {
  // The product is formed in 64 bits, so a large index can't wrap it.
  UINT64 Offset = (UINT64)Context->SectionTableOffset + (UINT64)Index * sizeof(EFI_IMAGE_SECTION_HEADER);
  return PeCoffRead(Context, Offset, sizeof(*Section), Section);
}

namespace {

// One readable byte at Offset - 1: the end of a range lies in the file.
EFI_STATUS PeInfoCheckEnd(PE_IMAGE_CONTEXT *Context, UINT64 End) {
  // An empty range has no last byte, and End - 1 would wrap.
  if (End == 0) {
    return EFI_SUCCESS;
  }
  UINT8 Byte;
  return PeCoffRead(Context, End - 1, 1, &Byte);
}

EFI_STATUS PeInfoTe(PE_IMAGE_CONTEXT *Context, const ByteReader &Header) {
  EFI_TE_IMAGE_HEADER Te;
  Header.Read(0, Te);
  Context->TeImage = TRUE;
  Context->Machine = Te.Machine;
  Context->Subsystem = Te.Subsystem;
  Context->TeStrippedSize = Te.StrippedSize;
  // A TE image replaces at least the DOS and PE headers; below 40 bytes its
  // RVAs would lie above its bytes, and above BaseOfCode + 40 the header
  // size would wrap.
  if (Te.StrippedSize < sizeof(EFI_TE_IMAGE_HEADER) ||
      (UINT64)Te.StrippedSize > (UINT64)Te.BaseOfCode + sizeof(EFI_TE_IMAGE_HEADER)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // BaseOfCode 608 with StrippedSize 512 gives 608 - 512 + 40 = 136 bytes of headers. The 40-byte
  // TE header and two 40-byte section headers take 120 and fit; a third would need 160 and is
  // refused below.
  Context->SizeOfHeaders = (UINT64)Te.BaseOfCode - Te.StrippedSize + sizeof(EFI_TE_IMAGE_HEADER);
  Context->SectionTableOffset = sizeof(EFI_TE_IMAGE_HEADER);
  Context->NumberOfSections = Te.NumberOfSections;
  if ((UINT64)sizeof(EFI_TE_IMAGE_HEADER) + (UINT64)Te.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER) >
      Context->SizeOfHeaders) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // Reading the last header byte shows that the file reaches that far, without loading the
  // headers.
  EFI_STATUS Status = PeInfoCheckEnd(Context, Context->SizeOfHeaders);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (const EFI_IMAGE_DATA_DIRECTORY &Directory : Te.DataDirectory) {
    // A directory with a size but no address points nowhere, so the image is refused here and
    // later steps needn't test for it.
    if (Directory.Size != 0 && Directory.VirtualAddress == 0) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
  }
  Context->LinkedBase = Te.ImageBase;
  // The header lies StrippedSize - 40 above the linked base. With 512 stripped that is 472, the
  // same amount by which the bytes lie lower than their RVAs, so an RVA still lands at ImageBase +
  // RVA.
  Context->ImageAddress = Te.ImageBase + Te.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  Context->AddressOfEntryPoint = Te.AddressOfEntryPoint;
  Context->RelocationDirectory = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  // The TE path takes this from the directory alone: an empty one means the image can't be moved.
  // The PE path uses a file header flag instead.
  Context->NoRelocations =
      Context->RelocationDirectory.VirtualAddress == 0 && Context->RelocationDirectory.Size == 0;
  // The TE image spans its headers and sections; the section walk below
  // raises LoadSize to the end of the last one.
  Context->LoadSize = Context->SizeOfHeaders;
  return EFI_SUCCESS;
}

// The fields both optional-header forms share; Directories points into Opt.
template <typename OptionalHeader>
void TakeOptionalHeader(PE_IMAGE_CONTEXT *Context, const OptionalHeader &Opt, UINT32 *Count, UINT32 *SizeOfImage,
                        UINT32 *SizeOfHeaders, const EFI_IMAGE_DATA_DIRECTORY **Directories) {
  *Count = Opt.NumberOfRvaAndSizes;
  *SizeOfImage = Opt.SizeOfImage;
  *SizeOfHeaders = Opt.SizeOfHeaders;
  *Directories = Opt.DataDirectory;
  // These go straight into the context, while the sizes are handed back because PeInfoPe has yet
  // to check them against each other.
  Context->Subsystem = Opt.Subsystem;
  Context->SectionAlignment = Opt.SectionAlignment;
  Context->LinkedBase = Opt.ImageBase;
  Context->AddressOfEntryPoint = Opt.AddressOfEntryPoint;
}

EFI_STATUS PeInfoPe(PE_IMAGE_CONTEXT *Context, const ByteReader &Header, EFI_IMAGE_DATA_DIRECTORY *Debug) {
  EFI_IMAGE_FILE_HEADER File;
  // Signature and file header are laid out alike in both forms, so the 32-bit structure's offsets
  // serve for 64-bit images too.
  Header.Read(OFFSET_OF(EFI_IMAGE_NT_HEADERS32, FileHeader), File);
  const UINT64 Optional = OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader);
  UINT16 Magic = Header.Le16(Optional);

  UINT32 Count, SizeOfImage, SizeOfHeaders, FixedSize;
  const EFI_IMAGE_DATA_DIRECTORY *Directories;
  // Both forms live at function scope because Directories points into one of them and is used
  // until the end.
  EFI_IMAGE_OPTIONAL_HEADER32 Opt32;
  EFI_IMAGE_OPTIONAL_HEADER64 Opt64;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Header.Read(Optional, Opt32);
    FixedSize = EFI_IMAGE_OPTIONAL_HEADER32_FIXED_SIZE;
    TakeOptionalHeader(Context, Opt32, &Count, &SizeOfImage, &SizeOfHeaders, &Directories);
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Header.Read(Optional, Opt64);
    FixedSize = EFI_IMAGE_OPTIONAL_HEADER64_FIXED_SIZE;
    TakeOptionalHeader(Context, Opt64, &Count, &SizeOfImage, &SizeOfHeaders, &Directories);
  } else {
    return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_SIGNATURE, EFI_UNSUPPORTED);
  }
  Context->Machine = File.Machine;

  // The count is bounded first, which keeps later indexing inside the array. The size must then
  // match exactly: a 64-bit header with 16 directories takes 112 + 16 * 8 = 240 bytes.
  if (Count > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      File.SizeOfOptionalHeader != FixedSize + sizeof(EFI_IMAGE_DATA_DIRECTORY) * Count) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // With the PE header at 128 and a 240-byte optional header the table starts at 128 + 24 + 240 =
  // 392. Three sections take 120 bytes, so SizeOfHeaders must be at least 512.
  UINT64 TableStart = (UINT64)Context->PeHeaderOffset + OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader) +
                      File.SizeOfOptionalHeader;
  UINT64 TableSize = (UINT64)File.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  // Each subtraction follows a test that TableStart is not the larger value, so none can wrap.
  // Together the tests keep the table inside the headers and the headers inside the image, which
  // LoadPeImage needs when it copies SizeOfHeaders bytes.
  if (TableStart >= SizeOfImage || TableSize > SizeOfImage - TableStart || SizeOfHeaders < TableStart ||
      TableSize > SizeOfHeaders - TableStart || SizeOfHeaders > SizeOfImage) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  EFI_STATUS Status = PeInfoCheckEnd(Context, SizeOfHeaders);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Offsets are masked with the alignment and the image is placed on it:
  // both need a power of two.
  if (Context->SectionAlignment == 0 || (Context->SectionAlignment & (Context->SectionAlignment - 1)) != 0) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY && Directories[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0) {
    // The certificate directory holds a file offset, not an RVA.
    const EFI_IMAGE_DATA_DIRECTORY &Certificates = Directories[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
    // Summed in 64 bits: 0xFFFFFF00 + 0x200 gives 0x100000100 and is refused, where 32 bits would
    // wrap to 0x100 and pass.
    UINT64 End = (UINT64)Certificates.VirtualAddress + Certificates.Size;
    if (End > MAX_UINT32) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
    Status = PeInfoCheckEnd(Context, End);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  Context->LoadSize = SizeOfImage;
  Context->SizeOfHeaders = SizeOfHeaders;
  // The cast loses nothing, as TableStart was found to be below the 32-bit SizeOfImage.
  Context->SectionTableOffset = (UINT32)TableStart;
  Context->NumberOfSections = File.NumberOfSections;
  // The linked base is only a proposal; the caller may set another address before loading.
  Context->ImageAddress = Context->LinkedBase;
  Context->NoRelocations = (File.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  // A directory beyond Count isn't part of the header. Its context field then stays zero from the
  // initial clearing, which later steps read as absent.
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    Context->RelocationDirectory = Directories[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE) {
    Context->ResourceDirectory = Directories[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE];
  }
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    *Debug = Directories[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  }
  return EFI_SUCCESS;
}

// Every section with raw data starts behind the headers and ends inside the
// file; a TE image also grows LoadSize to its last section.
EFI_STATUS PeInfoSections(PE_IMAGE_CONTEXT *Context) {
  UINT64 Adjust = PeCoffTeAdjust(Context);
  for (UINTN Index = 0; Index < Context->NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = PeCoffReadSection(Context, Index, &Section);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Context->TeImage) {
      // The larger size counts, so LoadSize covers a zeroed tail as well as raw data longer than
      // VirtualSize.
      UINT64 Span = Section.Misc.VirtualSize > Section.SizeOfRawData ? Section.Misc.VirtualSize
                                                                      : Section.SizeOfRawData;
      UINT64 End = (UINT64)Section.VirtualAddress + Span;
      if (End > MAX_UINT32) {
        return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
      }
      // With an adjustment of 472, a section at 4096 spanning 768 bytes ends at 4864 and raises
      // LoadSize to 4392. Taking the maximum makes the order of sections irrelevant.
      if (End > Adjust && End - Adjust > Context->LoadSize) {
        Context->LoadSize = End - Adjust;
      }
    }
    // A section without raw data takes nothing from the file, so its file pointer isn't examined.
    if (Section.SizeOfRawData == 0) {
      continue;
    }
    // For a TE image this sum comes back to BaseOfCode: 136 + 472 = 608 in the example above. For
    // a PE image Adjust is 0 and the limit is SizeOfHeaders.
    UINT64 Lowest = Context->SizeOfHeaders + Adjust;
    UINT64 RawEnd = (UINT64)Section.PointerToRawData + Section.SizeOfRawData;
    // The address test keeps copied data from overwriting the loaded headers. The pointer test
    // also guarantees that RawEnd - Adjust below can't go negative.
    if (Section.VirtualAddress < Lowest || Section.PointerToRawData < Lowest || RawEnd > MAX_UINT32) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
    Status = PeInfoCheckEnd(Context, RawEnd - Adjust);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The first CodeView entry of the debug directory, found in the raw data of
// the section that holds the directory.
EFI_STATUS PeInfoDebug(PE_IMAGE_CONTEXT *Context, const EFI_IMAGE_DATA_DIRECTORY &Debug) {
  if (Debug.Size == 0 || Debug.VirtualAddress == 0) {
    return EFI_SUCCESS;
  }
  UINT64 Adjust = PeCoffTeAdjust(Context);
  for (UINTN Index = 0; Index < Context->NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = PeCoffReadSection(Context, Index, &Section);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A VirtualSize of 0 falls back to the raw size, as PeLoadExtent does when loading.
    UINT64 Span = Section.Misc.VirtualSize != 0 ? Section.Misc.VirtualSize : Section.SizeOfRawData;
    // The first comparison shields the subtraction in the second, which would wrap for a directory
    // below the section.
    if (Debug.VirtualAddress < Section.VirtualAddress ||
        Debug.VirtualAddress - Section.VirtualAddress >= Span) {
      continue;
    }
    UINT64 InSection = Debug.VirtualAddress - Section.VirtualAddress;
    // The entries are read from the file, so the whole directory has to lie in raw data and not in
    // the section's zeroed tail.
    if (!RangeInside(InSection, Debug.Size, Section.SizeOfRawData) ||
        (UINT64)Section.PointerToRawData < Adjust) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
    UINT64 FileOffset = Section.PointerToRawData + InSection - Adjust;
    // The division drops an incomplete last entry: at 28 bytes each, a directory of 60 bytes has
    // two.
    UINTN Entries = Debug.Size / sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
    for (UINTN Entry = 0; Entry < Entries; Entry++) {
      EFI_IMAGE_DEBUG_DIRECTORY_ENTRY DebugEntry;
      Status = PeCoffRead(Context, FileOffset + Entry * sizeof(DebugEntry), sizeof(DebugEntry), &DebugEntry);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (DebugEntry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) {
        continue;
      }
      Context->DebugEntryRva = Debug.VirtualAddress + (UINT32)(Entry * sizeof(DebugEntry));
      if (DebugEntry.RVA == 0 && DebugEntry.FileOffset != 0) {
        // Loaded behind the sections.
        Context->DebugDataSize = DebugEntry.SizeOfData;
        // The extra room is part of what the caller must provide. PeLoadCodeView later places the
        // data behind the last section and checks it against this size.
        Context->LoadSize += DebugEntry.SizeOfData;
      }
      return EFI_SUCCESS;
    }
    // Only the first section that holds the directory is searched; having no CodeView entry isn't
    // an error.
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS GetPeImageInfo(PE_IMAGE_CONTEXT *Context) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Everything but the caller's inputs is found anew.
  PE_IMAGE_READ ReadFunction = Context->ReadFunction;
  VOID *ReadContext = Context->ReadContext;
  VOID *FixupData = Context->FixupData;
  UINT64 TargetAddress = Context->TargetAddress;
  // Clearing also gives unset fields a meaning: zero directories, a zero DebugEntryRva and TeImage
  // FALSE all stand for "not there".
  MemZero(Context, sizeof(*Context));
  Context->ReadFunction = ReadFunction;
  Context->ReadContext = ReadContext;
  Context->FixupData = FixupData;
  Context->TargetAddress = TargetAddress;

  EFI_IMAGE_DOS_HEADER Dos;
  EFI_STATUS Status = PeCoffRead(Context, 0, sizeof(Dos), &Dos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a DOS signature PeHeaderOffset stays 0, so a file may begin directly with its PE or TE
  // header.
  if (Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE) {
    Context->PeHeaderOffset = Dos.e_lfanew;
  }
  UINT8 HeaderBytes[PE_HEADER_READ_SIZE];
  // The full 264 bytes are demanded whichever header follows, so a file that ends sooner fails as
  // a short read.
  Status = PeCoffRead(Context, Context->PeHeaderOffset, sizeof(HeaderBytes), HeaderBytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const ByteReader Header(HeaderBytes, sizeof(HeaderBytes));

  EFI_IMAGE_DATA_DIRECTORY Debug = {};
  // A TE header replaces the DOS header too: behind one it is no image.
  if (Header.Le16(0) == EFI_TE_IMAGE_HEADER_SIGNATURE && Context->PeHeaderOffset == 0) {
    Status = PeInfoTe(Context, Header);
    // The read comes before Status is tested, but Debug is used only after that test has passed.
    Header.Read(OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory) +
                    EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(EFI_IMAGE_DATA_DIRECTORY),
                Debug);
  } else if (Header.Le32(0) == EFI_IMAGE_NT_SIGNATURE) {
    Status = PeInfoPe(Context, Header, &Debug);
  } else {
    return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_SIGNATURE, EFI_UNSUPPORTED);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Both paths have stored Machine by now, so one list serves them. It isn't compared with the
  // running processor.
  switch (Context->Machine) {
    case IMAGE_FILE_MACHINE_I386:
    case IMAGE_FILE_MACHINE_EBC:
    case IMAGE_FILE_MACHINE_X64:
    case IMAGE_FILE_MACHINE_ARM64:
      break;
    default:
      return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_MACHINE_TYPE, EFI_UNSUPPORTED);
  }

  // This has to come before PeInfoDebug: it raises a TE image's LoadSize to the last section's
  // end, and the debug data is then added on top. In the other order the maximum would swallow the
  // added bytes.
  Status = PeInfoSections(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return PeInfoDebug(Context, Debug);
}

// Copying an image to the address it runs at: headers, sections with their
// zeroed tails, debug data that lies outside the sections, and the lookups
// of the entry point, the CodeView record and the "HII" resource.
#include "PeCoffInternal.h"

namespace {

// Reads Size file bytes at FileOffset into the image at Rva; the caller has
// checked that the target lies inside LoadSize.
EFI_STATUS PeLoadBytes(PE_IMAGE_CONTEXT *Context, UINT64 FileOffset, UINT64 Rva, UINT64 Size) {
  // An empty range succeeds without an address being worked out or the file being read.
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  UINT8 *Target = static_cast<UINT8 *>(ImageAddressOf(Context, Rva, PeCoffTeAdjust(Context)));
  if (Target == NULL) {
    return EFI_LOAD_ERROR;
  }
  return PeCoffRead(Context, FileOffset, (UINTN)Size, Target);
}

// Where a section ends: VirtualSize, or the raw size when that is 0.
struct PE_SECTION_EXTENT {
  // Copy is the number of bytes taken from the file, Span the number the section occupies in
  // memory. Copy never exceeds Span, and the difference gets zeroed.
  UINT64 Copy;
  UINT64 Span;
};

// VirtualSize 0x500 with 0x200 raw bytes gives Copy 0x200 and Span 0x500. VirtualSize 0x180 with
// the same raw size gives 0x180 for both, leaving the file padding out. VirtualSize 0 gives 0x200
// for both.
PE_SECTION_EXTENT PeLoadExtent(const EFI_IMAGE_SECTION_HEADER &Section) {
  UINT64 Copy = Section.Misc.VirtualSize;
  if (Copy == 0 || Section.SizeOfRawData < Copy) {
    Copy = Section.SizeOfRawData;
  }
  UINT64 Span = Section.Misc.VirtualSize > Copy ? Section.Misc.VirtualSize : Copy;
  return {Copy, Span};
}

EFI_STATUS PeLoadSections(PE_IMAGE_CONTEXT *Context, UINT64 *DebugDataRva) {
  UINT64 Adjust = PeCoffTeAdjust(Context);
  for (UINTN Index = 0; Index < Context->NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = PeCoffReadSection(Context, Index, &Section);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PE_SECTION_EXTENT Extent = PeLoadExtent(Section);
    // DebugDataRva is set anew for every section, even an empty one, and so ends up behind the
    // last in table order. The larger size is used, as in the TE sizing of PeInfoSections, and not
    // Extent.Span.
    UINT64 Larger = Section.Misc.VirtualSize > Section.SizeOfRawData ? Section.Misc.VirtualSize
                                                                     : Section.SizeOfRawData;
    *DebugDataRva = (UINT64)Section.VirtualAddress + Larger;
    if (Extent.Span == 0) {
      continue;
    }
    // Testing against Adjust first keeps the subtraction from wrapping. The range test covers the
    // whole Span, so both the copy and the zeroing below stay inside LoadSize.
    if (Section.VirtualAddress < Adjust ||
        !RangeInside(Section.VirtualAddress - Adjust, Extent.Span, Context->LoadSize)) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_SECTION_NOT_LOADED, EFI_LOAD_ERROR);
    }
    if (Extent.Copy != 0) {
      // GetPeImageInfo checked that raw data lies at or above the headers.
      Status = PeLoadBytes(Context, Section.PointerToRawData - Adjust, Section.VirtualAddress, Extent.Copy);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    // The target memory may hold old contents, and the file has no bytes for this part. In the
    // 0x500 and 0x200 case, 0x300 bytes are cleared.
    if (Extent.Span > Extent.Copy) {
      UINT8 *Tail = static_cast<UINT8 *>(ImageAddressOf(Context, Section.VirtualAddress + Extent.Copy, Adjust));
      MemZero(Tail, (UINTN)(Extent.Span - Extent.Copy));
    }
  }
  return EFI_SUCCESS;
}

// The CodeView record: loaded behind the last section when it has no RVA,
// then checked for its header and the symbol file path behind it.
EFI_STATUS PeLoadCodeView(PE_IMAGE_CONTEXT *Context, UINT64 DebugDataRva) {
  if (Context->DebugEntryRva == 0) {
    return EFI_SUCCESS;
  }
  UINT64 Adjust = PeCoffTeAdjust(Context);
  // The entry is about to be read from the loaded image, so its place is checked against LoadSize
  // first.
  if (Context->DebugEntryRva < Adjust ||
      !RangeInside(Context->DebugEntryRva - Adjust, sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY),
                         Context->LoadSize)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  VOID *EntryAddress = ImageAddressOf(Context, Context->DebugEntryRva, Adjust);
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
  // Working on a copy avoids relying on the entry's alignment; a changed RVA must therefore be
  // written back.
  MemCopy(&Entry, EntryAddress, sizeof(Entry));

  if (Entry.RVA == 0 && Entry.FileOffset != 0) {
    // DebugDataRva has to fit the entry's 32-bit RVA field. The two tests against Adjust protect
    // the subtractions made for the target and the file offset.
    if (DebugDataRva < Adjust || DebugDataRva > MAX_UINT32 || Entry.FileOffset < Adjust ||
        !RangeInside(DebugDataRva - Adjust, Entry.SizeOfData, Context->LoadSize)) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
    EFI_STATUS Status = PeLoadBytes(Context, Entry.FileOffset - Adjust, DebugDataRva, Entry.SizeOfData);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The loaded entry now names where the data went, so a later reader of the debug directory
    // finds it like any mapped record.
    Entry.RVA = (UINT32)DebugDataRva;
    MemCopy(EntryAddress, &Entry, sizeof(Entry));
  }
  // Without an address or the four bytes of a signature there is no record to report, and the
  // image still loads.
  if (Entry.RVA == 0 || Entry.SizeOfData < sizeof(UINT32)) {
    return EFI_SUCCESS;
  }
  // This also covers an RVA that came from the file and hasn't been checked until now.
  if (Entry.RVA < Adjust || !RangeInside(Entry.RVA - Adjust, Entry.SizeOfData, Context->LoadSize)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  UINT8 *Record = static_cast<UINT8 *>(ImageAddressOf(Context, Entry.RVA, Adjust));
  // Set before the signature is looked up, so a record of an unknown kind is still reported, only
  // without a path.
  Context->CodeViewRecord = Record;
  const UINT32 HeaderSize = PeCoffCodeViewHeaderSize(LoadUnaligned32(Record));
  if (HeaderSize == 0) {
    return EFI_SUCCESS;
  }
  if (Entry.SizeOfData < HeaderSize) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // The path is what remains of the record behind its header. No terminator is searched for, so
  // PdbPathLength is the bound, and it is 0 when the record ends with the header.
  Context->PdbPath = reinterpret_cast<CHAR8 *>(Record + HeaderSize);
  Context->PdbPathLength = Entry.SizeOfData - HeaderSize;
  return EFI_SUCCESS;
}

BOOLEAN PeResourceNameIsHii(const ByteReader &Directory, UINT32 Name, BOOLEAN *Malformed) {
  // The top bit marks a name given as a string; without it the value is a numeric ID and can't
  // match.
  if ((Name & EFI_IMAGE_RESOURCE_NAME_IS_STRING) == 0) {
    return FALSE;
  }
  // The remaining bits are an offset from the start of the resource directory, not an RVA. A
  // string outside the directory is reported through Malformed, so the caller can tell it from a
  // mere mismatch.
  UINT64 Offset = Name & ~EFI_IMAGE_RESOURCE_NAME_IS_STRING;
  EFI_IMAGE_RESOURCE_DIRECTORY_STRING String;
  if (!Directory.Read(Offset, String)) {
    *Malformed = TRUE;
    return FALSE;
  }
  if (String.Length != 3) {
    return FALSE;
  }
  CHAR16 Text[3];
  if (!Directory.Read(Offset + sizeof(String), Text)) {
    *Malformed = TRUE;
    return FALSE;
  }
  return Text[0] == u'H' && Text[1] == u'I' && Text[2] == u'I';
}

// The first entry of a directory at Offset, which must hold at least one
// and all of whose entries lie inside the resource directory.
BOOLEAN PeResourceFirstEntry(const ByteReader &Directory, UINT64 Offset, EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY *Entry) {
  EFI_IMAGE_RESOURCE_DIRECTORY Header;
  if (!Directory.Read(Offset, Header)) {
    return FALSE;
  }
  UINT64 Count = (UINT64)Header.NumberOfNamedEntries + Header.NumberOfIdEntries;
  // Room is required for all entries though only the first is read, so a truncated directory is
  // refused.
  if (Count == 0 || !Directory.Contains(Offset + sizeof(Header), Count * sizeof(*Entry))) {
    return FALSE;
  }
  return Directory.Read(Offset + sizeof(Header), *Entry);
}

// The data of the root's named entry "HII", following at most two levels of
// subdirectories through their first entries.
EFI_STATUS PeLoadHiiResource(PE_IMAGE_CONTEXT *Context) {
  const EFI_IMAGE_DATA_DIRECTORY &Resources = Context->ResourceDirectory;
  // The TE path fills in no resource directory. Leaving such images out is also why an adjustment
  // of 0 is right in the address lookups below.
  if (Context->TeImage || Resources.Size == 0) {
    return EFI_SUCCESS;
  }
  if (!RangeInside(Resources.VirtualAddress, Resources.Size, Context->LoadSize)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // The directory is read from the loaded image, so the sections must be in place already. The
  // reader is limited to the directory's own size.
  const ByteReader Directory(ImageAddressOf(Context, Resources.VirtualAddress, 0), Resources.Size);
  EFI_IMAGE_RESOURCE_DIRECTORY Root;
  if (!Directory.Read(0, Root)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  UINT64 Count = (UINT64)Root.NumberOfNamedEntries + Root.NumberOfIdEntries;
  // Checking the whole entry array once lets the loop ignore the result of its reads.
  if (!Directory.Contains(sizeof(Root), Count * sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY))) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  for (UINT64 Index = 0; Index < Count; Index++) {
    EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY Entry;
    Directory.Read(sizeof(Root) + Index * sizeof(Entry), Entry);
    BOOLEAN Malformed = FALSE;
    BOOLEAN Hii = PeResourceNameIsHii(Directory, Entry.Name, &Malformed);
    if (Malformed) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
    if (!Hii) {
      continue;
    }
    // An OffsetToData of 0x80000030 means a subdirectory at 0x30. Resource trees usually go by
    // type, name and language, so two steps down from the matching root entry reach the data.
    for (UINTN Level = 0; Level < 2 && (Entry.OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0; Level++) {
      if (!PeResourceFirstEntry(Directory, Entry.OffsetToData & ~EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY,
                                &Entry)) {
        return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
      }
    }
    EFI_IMAGE_RESOURCE_DATA_ENTRY Data;
    // An entry that is still a directory after two steps is refused. The two offsets have
    // different bases: the entry's counts from the resource directory, while the one inside Data
    // is an RVA and is therefore checked against LoadSize.
    if ((Entry.OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0 ||
        !Directory.Read(Entry.OffsetToData, Data) ||
        !RangeInside(Data.OffsetToData, Data.Size, Context->LoadSize)) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
    }
    Context->ResourceData = ImageAddressOf(Context, Data.OffsetToData, 0);
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS LoadPeImage(PE_IMAGE_CONTEXT *Context) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The image is described again, so nothing the caller changed in the
  // context but the addresses and the log is trusted.
  PE_IMAGE_CONTEXT Fresh = {};
  Fresh.ReadFunction = Context->ReadFunction;
  Fresh.ReadContext = Context->ReadContext;
  EFI_STATUS Status = GetPeImageInfo(&Fresh);
  if (EFI_ERROR(Status)) {
    // On this path ErrorCode is the only field of the caller's context that changes.
    Context->ErrorCode = Fresh.ErrorCode;
    return Status;
  }
  // These are saved before the context is overwritten, since Fresh carries the linked address and
  // the newly found size. Room is the caller's LoadSize, taken as the space available at
  // ImageAddress.
  UINT64 ImageAddress = Context->ImageAddress;
  UINT64 TargetAddress = Context->TargetAddress;
  UINT64 Room = Context->LoadSize;
  VOID *FixupData = Context->FixupData;
  *Context = Fresh;
  Context->ImageAddress = ImageAddress;
  Context->TargetAddress = TargetAddress;
  Context->FixupData = FixupData;
  // If the caller has 0x4000 bytes and the file now needs 0x5000, loading stops before any write.
  // The context already shows the larger LoadSize for a new allocation.
  if (Room < Fresh.LoadSize) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_BUFFER_TOO_SMALL);
  }
  // The address is compared with MAX_UINTN before being subtracted from it, and the last test
  // keeps the image's end from wrapping.
  if (ImageAddress == 0 || ImageAddress > MAX_UINTN || Fresh.LoadSize > (UINT64)MAX_UINTN - ImageAddress) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_INVALID_PARAMETER);
  }
  if (Context->NoRelocations) {
    // An image that can't be relocated runs only at the address it was linked for, which Fresh
    // still holds.
    if (ImageAddress != Fresh.ImageAddress) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_INVALID_PARAMETER);
    }
    // Runtime drivers are relocated again when the operating system switches to virtual addresses,
    // so one without relocations is refused even at its linked address.
    if (Context->Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_RUNTIME_WITHOUT_RELOCATIONS, EFI_LOAD_ERROR);
    }
  }
  // An alignment of 0x1000 gives the mask 0xFFF. TE images are left out because their
  // SectionAlignment stays 0, which would turn the mask into all ones.
  if (!Context->TeImage && (ImageAddress & (Context->SectionAlignment - 1)) != 0) {
    DEBUG((DEBUG_ERROR, "PEIM Image Address 0x%11p doesn't meet with section alignment 0x%x.\n",
           (VOID *)(UINTN)ImageAddress, (UINTN)Context->SectionAlignment));
    return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_SECTION_ALIGNMENT, EFI_INVALID_PARAMETER);
  }

  // Headers go first. They fit because SizeOfHeaders was held to SizeOfImage, or was the starting
  // value of LoadSize for a TE image.
  Status = PeCoffRead(Context, 0, (UINTN)Context->SizeOfHeaders, (VOID *)(UINTN)ImageAddress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 DebugDataRva = 0;
  Status = PeLoadSections(Context, &DebugDataRva);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  VOID *Entry = ImageAddressOf(Context, Context->AddressOfEntryPoint, PeCoffTeAdjust(Context));
  if (Entry == NULL) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_LOAD_ERROR);
  }
  Context->EntryPoint = (UINTN)Entry;
  // One 8-byte slot for each 2-byte unit of the directory: 64 bytes give 32 slots, or 256 bytes.
  // Block headers are counted too, so this is an upper bound.
  Context->FixupDataSize = (UINT64)(Context->RelocationDirectory.Size / sizeof(UINT16)) * sizeof(UINT64);

  // Both remaining lookups read the loaded bytes, so they have to follow PeLoadSections, which
  // also supplies DebugDataRva.
  Status = PeLoadCodeView(Context, DebugDataRva);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return PeLoadHiiResource(Context);
}

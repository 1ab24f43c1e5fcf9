// Base relocations: every block and every fixup is checked against the
// relocation directory and the loaded image before it is applied.
#include "PeCoffInternal.h"

namespace {

// Appends a fixed-up value to the caller's log, aligned to its width.
struct PE_FIXUP_LOG {
  UINT8 *Start;
  UINT64 Size;
  UINT64 Used;

  void Append(const VOID *Value, UINTN Width) {
    if (Start == NULL) {
      return;
    }
    UINTN Pad = (UINTN)(-(INTN)((UINTN)Start + (UINTN)Used)) & (Width - 1);
    if (Used + Pad + Width > Size) {
      ASSERT_TEXT(FALSE, "FixupData overrun");
      Start = NULL;
      return;
    }
    Used += Pad;
    MemCopy(Start + Used, Value, Width);
    Used += Width;
  }
};

// Width of the field a fixup type patches; 0 for the types the loader
// does not know.
UINTN PeFixupWidth(UINT16 Type) {
  switch (Type) {
    case EFI_IMAGE_REL_BASED_HIGH:
    case EFI_IMAGE_REL_BASED_LOW:
      return sizeof(UINT16);
    case EFI_IMAGE_REL_BASED_HIGHLOW:
      return sizeof(UINT32);
    case EFI_IMAGE_REL_BASED_DIR64:
      return sizeof(UINT64);
    default:
      return 0;
  }
}

VOID PeApplyFixup(UINT16 Type, UINT8 *Field, UINT64 Adjust, PE_FIXUP_LOG *Log) {
  switch (Type) {
    case EFI_IMAGE_REL_BASED_HIGH: {
      UINT16 Value = (UINT16)(LoadUnaligned16(Field) + (UINT16)(Adjust >> 16));
      StoreUnaligned16(Field, Value);
      Log->Append(&Value, sizeof(Value));
      break;
    }
    case EFI_IMAGE_REL_BASED_LOW: {
      UINT16 Value = (UINT16)(LoadUnaligned16(Field) + (UINT16)Adjust);
      StoreUnaligned16(Field, Value);
      Log->Append(&Value, sizeof(Value));
      break;
    }
    case EFI_IMAGE_REL_BASED_HIGHLOW: {
      UINT32 Value = LoadUnaligned32(Field) + (UINT32)Adjust;
      StoreUnaligned32(Field, Value);
      Log->Append(&Value, sizeof(Value));
      break;
    }
    default: {
      UINT64 Value = LoadUnaligned64(Field) + Adjust;
      StoreUnaligned64(Field, Value);
      Log->Append(&Value, sizeof(Value));
      break;
    }
  }
}

EFI_STATUS PeRelocateBlocks(PE_IMAGE_CONTEXT *Context, UINT64 Adjust) {
  const EFI_IMAGE_DATA_DIRECTORY &Directory = Context->RelocationDirectory;
  UINT64 TeAdjust = PeCoffTeAdjust(Context);
  if (Directory.Size == 0) {
    return EFI_SUCCESS;
  }
  if (Directory.VirtualAddress < TeAdjust ||
      !RangeInside(Directory.VirtualAddress - TeAdjust, Directory.Size, Context->LoadSize)) {
    return PeCoffFail(Context, PE_IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
  }
  const ByteReader Blocks(ImageAddressOf(Context, Directory.VirtualAddress, TeAdjust), Directory.Size);
  PE_FIXUP_LOG Log = {static_cast<UINT8 *>(Context->FixupData), Context->FixupDataSize, 0};
  // The bytes the headers take in the loaded image: a TE image keeps only
  // its own header and the section table in front of its sections.
  const UINT64 HeadersSize = Context->TeImage ? sizeof(EFI_TE_IMAGE_HEADER) +
                                                    (UINT64)Context->NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER)
                                              : Context->SizeOfHeaders;
  UINT64 Offset = 0;
  while (Offset < Directory.Size) {
    EFI_IMAGE_BASE_RELOCATION Block;
    if (!Blocks.Read(Offset, Block)) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
    }
    // A block shorter than its own header would never advance the walk. A
    // TE image's first page may start in front of its stripped headers, so
    // a block's page is only bounded by the end of the image; each field in
    // it is checked below.
    if (Block.SizeOfBlock < sizeof(Block) || !Blocks.Contains(Offset, Block.SizeOfBlock) ||
        (UINT64)Block.VirtualAddress >= Context->LoadSize + TeAdjust) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
    }
    UINT64 Entries = (Block.SizeOfBlock - sizeof(Block)) / sizeof(UINT16);
    for (UINT64 Index = 0; Index < Entries; Index++) {
      UINT16 Entry = Blocks.Le16(Offset + sizeof(Block) + Index * sizeof(UINT16));
      UINT16 Type = Entry >> 12;
      if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) {
        continue;
      }
      UINTN Width = PeFixupWidth(Type);
      if (Width == 0) {
        return PeCoffFail(Context, PE_IMAGE_ERROR_FAILED_RELOCATION, EFI_UNSUPPORTED);
      }
      // The whole field, not only the block's page, lies inside the image,
      // and behind its headers: they hold no addresses, and the headers
      // checked when the image was described must stay as they were, since
      // the machine type and more are read from them again in memory.
      UINT64 Rva = (UINT64)Block.VirtualAddress + (Entry & 0xFFF);
      if (Rva - TeAdjust < HeadersSize || !RangeInside(Rva - TeAdjust, Width, Context->LoadSize)) {
        return PeCoffFail(Context, PE_IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
      }
      PeApplyFixup(Type, static_cast<UINT8 *>(ImageAddressOf(Context, Rva, TeAdjust)), Adjust, &Log);
    }
    Offset += Block.SizeOfBlock;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS RelocatePeImage(PE_IMAGE_CONTEXT *Context) {
  if (Context == NULL || Context->ImageAddress == 0 || Context->SizeOfHeaders > Context->LoadSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Target = Context->TargetAddress != 0 ? Context->TargetAddress : Context->ImageAddress;
  UINT8 *Image = (UINT8 *)(UINTN)Context->ImageAddress;
  UINT8 *BaseField;
  UINT64 Linked, NewBase;
  BOOLEAN Narrow = FALSE;
  if (Context->TeImage) {
    BaseField = Image + OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase);
    Linked = LoadUnaligned64(BaseField);
    NewBase = Target - PeCoffTeAdjust(Context);
  } else {
    // The headers were loaded; GetPeImageInfo placed the optional header
    // inside SizeOfHeaders.
    UINT8 *Optional = Image + Context->PeHeaderOffset + OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader);
    if (LoadUnaligned16(Optional) == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
      BaseField = Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase);
      Linked = LoadUnaligned32(BaseField);
      Narrow = TRUE;
    } else {
      BaseField = Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase);
      Linked = LoadUnaligned64(BaseField);
    }
    NewBase = Target;
  }
  UINT64 Adjust = NewBase - Linked;
  if (Adjust != 0) {
    if (Context->NoRelocations) {
      return PeCoffFail(Context, PE_IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
    }
    EFI_STATUS Status = PeRelocateBlocks(Context, Adjust);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Narrow) {
    StoreUnaligned32(BaseField, (UINT32)NewBase);
  } else {
    StoreUnaligned64(BaseField, NewBase);
  }
  return EFI_SUCCESS;
}

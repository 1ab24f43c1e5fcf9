// Images already in memory: the read functions over them, addresses inside
// a loaded image, and the header facts the core asks of a loaded image.
#include "PeCoffInternal.h"

EFI_STATUS EFIAPI ReadImageBytes(VOID *Base, UINTN FileOffset, UINTN *Size, VOID *Buffer) {
  UINT8 *Source = static_cast<UINT8 *>(Base) + FileOffset;
  if (Source != Buffer) {
    MemCopy(Buffer, Source, *Size);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadImageBuffer(VOID *ImageBuffer, UINTN FileOffset, UINTN *Size, VOID *Buffer) {
  const auto *Image = static_cast<const PE_IMAGE_BUFFER *>(ImageBuffer);
  if (Image == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileOffset >= Image->Size) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  if (*Size > Image->Size - FileOffset) {
    *Size = Image->Size - FileOffset;
  }
  const UINT8 *Source = static_cast<const UINT8 *>(Image->Base) + FileOffset;
  if (Source != Buffer) {
    MemCopy(Buffer, Source, *Size);
  }
  return EFI_SUCCESS;
}

VOID *ImageAddressOf(PE_IMAGE_CONTEXT *Context, UINT64 Rva, UINT64 TeAdjust) {
  // Below TeAdjust an RVA would point in front of the loaded image.
  if (Rva < TeAdjust || Rva - TeAdjust >= Context->LoadSize) {
    Context->ErrorCode = PE_IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return NULL;
  }
  return (VOID *)(UINTN)(Context->ImageAddress + Rva - TeAdjust);
}

namespace {

// The PE or TE header of an image in memory, behind its DOS header if any.
const UINT8 *PeHeaderInMemory(const VOID *ImageData) {
  const auto *Image = static_cast<const UINT8 *>(ImageData);
  if (LoadUnaligned16(Image) == EFI_IMAGE_DOS_SIGNATURE) {
    return Image + LoadUnaligned32(Image + OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew));
  }
  return Image;
}

} // namespace

UINT16 PeCoffLoaderGetMachineType(const VOID *Pe32Data) {
  ASSERT_TEXT(Pe32Data != NULL, "Pe32Data != ((void *) 0)");
  if (Pe32Data == NULL) {
    return 0;
  }
  const UINT8 *Header = PeHeaderInMemory(Pe32Data);
  if (LoadUnaligned16(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return LoadUnaligned16(Header + OFFSET_OF(EFI_TE_IMAGE_HEADER, Machine));
  }
  if (LoadUnaligned32(Header) == EFI_IMAGE_NT_SIGNATURE) {
    return LoadUnaligned16(Header + sizeof(UINT32) + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Machine));
  }
  return 0;
}

BOOLEAN PeCoffLoaderImageIsStripped(const VOID *ImageData) {
  if (ImageData == NULL) {
    return TRUE;
  }
  const UINT8 *Header = PeHeaderInMemory(ImageData);
  if (LoadUnaligned16(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    const UINT8 *Relocations = Header + OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory);
    return LoadUnaligned32(Relocations) == 0 && LoadUnaligned32(Relocations + sizeof(UINT32)) == 0;
  }
  if (LoadUnaligned32(Header) == EFI_IMAGE_NT_SIGNATURE) {
    UINT16 Characteristics =
        LoadUnaligned16(Header + sizeof(UINT32) + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics));
    return (Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  }
  return TRUE;
}

// Where a volume image's header says the volume ends, what of it is used,
// and how it must be aligned, read only inside the bytes of its section.
#include "FvImageLayout.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

// The walker lays files out on 8 bytes from the volume start.
constexpr UINTN MinimumVolumeAlignment = 8;

} // namespace

EFI_STATUS FwVolImageLayout(const VOID *Data, UINTN Size, FV_IMAGE_LAYOUT *Layout) {
  if (Data == NULL || Layout == NULL || Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  EFI_FIRMWARE_VOLUME_HEADER Header;
  MemCopy(&Header, Bytes, sizeof(Header));
  // The FV info PPIs carry the length in 32 bits.
  if (Header.FvLength < sizeof(Header) || Header.FvLength > Size || Header.FvLength > MAX_UINT32) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 Length = Header.FvLength;
  MemZero(Layout, sizeof(*Layout));
  Layout->FvLength = Length;
  Layout->CopySize = Length;
  Layout->EraseByte = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  Layout->FileSystemGuid = Header.FileSystemGuid;
  // A weakly aligned volume still needs the 8 bytes its files are laid out on.
  UINTN Alignment = MinimumVolumeAlignment;
  Layout->WeakAlignment = (Header.Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0;
  if (!Layout->WeakAlignment) {
    UINTN Exponent = (Header.Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT;
    UINTN Required = static_cast<UINTN>(1) << Exponent;
    Alignment = Required > Alignment ? Required : Alignment;
  }
  Layout->Alignment = Alignment;
  if (Header.ExtHeaderOffset == 0) {
    return EFI_SUCCESS;
  }

  const UINT64 ExtOffset = Header.ExtHeaderOffset;
  if (ExtOffset > Length || Length - ExtOffset < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_FIRMWARE_VOLUME_EXT_HEADER Ext;
  MemCopy(&Ext, Bytes + ExtOffset, sizeof(Ext));
  if (Ext.ExtHeaderSize < sizeof(Ext) || Ext.ExtHeaderSize > Length - ExtOffset) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 End = ExtOffset + Ext.ExtHeaderSize;
  UINT64 At = ExtOffset + sizeof(Ext);
  while (End - At >= sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY)) {
    EFI_FIRMWARE_VOLUME_EXT_ENTRY Entry;
    MemCopy(&Entry, Bytes + At, sizeof(Entry));
    // An entry that cannot hold its own header ends the list.
    if (Entry.ExtEntrySize < sizeof(Entry) || Entry.ExtEntrySize > End - At) {
      break;
    }
    if (Entry.ExtEntryType == EFI_FV_EXT_TYPE_USED_SIZE_TYPE &&
        Entry.ExtEntrySize >= sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE)) {
      const UINT32 Used = LoadUnaligned32(Bytes + At + sizeof(Entry));
      if (Used > Length) {
        return EFI_VOLUME_CORRUPTED;
      }
      Layout->HasUsedSize = TRUE;
      Layout->CopySize = Used;
      break;
    }
    At += Entry.ExtEntrySize;
  }
  return EFI_SUCCESS;
}

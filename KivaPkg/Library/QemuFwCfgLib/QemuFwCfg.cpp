// The fw_cfg client: selecting items, reading them by port or by DMA,
// finding files in the directory and parsing flag files.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/QemuFwCfgLib.h>

namespace {

// Reads fw_cfg items through one device cursor: a select sets it to an item's start, and each read
// moves it on. Reads pass from FwCfgReadData to FwCfgTransfer, which picks the byte port or DMA by
// the two flags here. FwCfgProbe should run first, since until then the device is taken as present
// without DMA. File lookup walks the directory with that same cursor, so a file found there must
// be selected before its bytes are read.
BOOLEAN mFwCfgPresent = TRUE;
BOOLEAN mFwCfgDma = FALSE;

EFI_STATUS FwCfgDmaRead(UINT32 Size, VOID *Buffer) {
  // Volatile makes each poll below load the control word from memory, where the device changes it.
  volatile FW_CFG_DMA_DESCRIPTOR Descriptor;
  Descriptor.Control = ByteSwap32(FW_CFG_DMA_CONTROL_READ);
  Descriptor.Length = ByteSwap32(Size);
  Descriptor.Address = ByteSwap64((UINT64)(UINTN)Buffer);
  UINT64 Address = (UINT64)(UINTN)&Descriptor;
  // The device reads the descriptor and writes the buffer behind the
  // compiler's back.
  __asm__ __volatile__("" ::: "memory");
  IoWrite32(FW_CFG_PORT_DMA_HIGH, ByteSwap32((UINT32)(Address >> 32)));
  // The write of the low half starts the transfer, so the high half must already be in place.
  IoWrite32(FW_CFG_PORT_DMA_LOW, ByteSwap32((UINT32)Address));
  for (UINT32 Poll = 0; Poll < FW_CFG_DMA_MAX_POLLS; Poll++) {
    UINT32 Control = ByteSwap32(Descriptor.Control);
    if ((Control & FW_CFG_DMA_CONTROL_ERROR) != 0) {
      DEBUG((DEBUG_ERROR, "QemuFwCfg: DMA read of 0x%x bytes failed: control 0x%x\n", Size, Control));
      // Clears whatever part the device had written, so a caller that ignores the status sees
      // zeros.
      MemZero(Buffer, Size);
      return EFI_DEVICE_ERROR;
    }
    if (Control == 0) {
      __asm__ __volatile__("" ::: "memory");
      return EFI_SUCCESS;
    }
    CpuPause();
  }
  DEBUG((DEBUG_ERROR, "QemuFwCfg: DMA read of 0x%x bytes did not finish\n", Size));
  MemZero(Buffer, Size);
  return EFI_TIMEOUT;
}

}  // namespace

VOID FwCfgSetPresence(BOOLEAN Present, BOOLEAN Dma) {
  mFwCfgPresent = Present;
  // Keeps the rule that DMA is never on while the device is absent.
  mFwCfgDma = Present && Dma;
}

BOOLEAN FwCfgIsPresent(VOID) { return mFwCfgPresent; }
BOOLEAN FwCfgDmaIsPresent(VOID) { return mFwCfgDma; }

BOOLEAN FwCfgProbe(VOID) {
  // Presence must be on, or the reads below would return zeros without touching the device. DMA
  // stays off until the features are known.
  FwCfgSetPresence(TRUE, FALSE);
  FwCfgSelect(FW_CFG_ITEM_SIGNATURE);
  UINT32 Signature = FwCfgReadUint32();
  DEBUG((DEBUG_INFO, "FW CFG Signature: 0x%x\n", Signature));
  FwCfgSelect(FW_CFG_ITEM_FEATURES);
  UINT32 Features = FwCfgReadUint32();
  DEBUG((DEBUG_INFO, "FW CFG Revision: 0x%x\n", Features));
  if (Signature != FW_CFG_SIGNATURE_QEMU || Features == 0) {
    DEBUG((DEBUG_INFO, "QemuFwCfg interface not supported.\n"));
    FwCfgSetPresence(FALSE, FALSE);
    return FALSE;
  }
  if ((Features & FW_CFG_FEATURE_DMA) == 0) {
    DEBUG((DEBUG_INFO, "QemuFwCfg interface (IO Port) is supported.\n"));
  } else if (MemEncryptSevIsEnabled()) {
    DEBUG((DEBUG_INFO, "SEV: QemuFwCfg fallback to IO Port interface.\n"));
  } else {
    FwCfgSetPresence(TRUE, TRUE);
    DEBUG((DEBUG_INFO, "QemuFwCfg interface (DMA) is supported.\n"));
  }
  return TRUE;
}

VOID FwCfgSelect(UINT16 Item) {
  DEBUG((DEBUG_INFO, "Select Item: 0x%x\n", (UINT32)Item));
  IoWrite16(FW_CFG_PORT_SELECTOR, Item);
}

EFI_STATUS FwCfgTransfer(UINTN Size, VOID *Buffer) {
  // Under SEV the device cannot read or write encrypted memory, so the
  // byte port is the only road even if DMA was switched on.
  if (!mFwCfgDma || (UINT64)Size > MAX_UINT32 || MemEncryptSevIsEnabled()) {
    // The DMA length field has 32 bits, so larger reads come this way too.
    PortReadFifo8(FW_CFG_PORT_DATA, Size, Buffer);
    return EFI_SUCCESS;
  }
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  return FwCfgDmaRead((UINT32)Size, Buffer);
}

EFI_STATUS FwCfgReadData(UINTN Size, VOID *Buffer) {
  if (!mFwCfgPresent) {
    MemZero(Buffer, Size);
    return EFI_SUCCESS;
  }
  return FwCfgTransfer(Size, Buffer);
}

UINT32 FwCfgReadUint32(VOID) {
  UINT8 Bytes[4];
  FwCfgReadData(sizeof(Bytes), Bytes);
  // The signature bytes 'Q' 'E' 'M' 'U' (51 45 4D 55) give 0x554D4551. A failed read leaves zeros,
  // hence 0.
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
}

EFI_STATUS FwCfgLookupFile(const CHAR8 *Name, UINT16 *Item, UINT64 *Size) {
  if (!mFwCfgPresent) {
    return EFI_UNSUPPORTED;
  }
  // A wanted name that cannot fit with its NUL matches no entry.
  UINTN NameLength = AsciiStrnLenS(Name, FW_CFG_FILE_NAME_SIZE);
  FwCfgSelect(FW_CFG_ITEM_FILE_DIRECTORY);
  // The count is big-endian but was put together as little-endian: bytes 00 00 00 02 arrive as
  // 0x02000000 and swap to 2.
  UINT32 Count = ByteSwap32(FwCfgReadUint32());
  if (Count > FW_CFG_FILE_MAX_COUNT) {
    DEBUG((DEBUG_ERROR, "QemuFwCfg: the file directory claims 0x%x files, more than the 0x%x file keys\n",
           Count, (UINT32)FW_CFG_FILE_MAX_COUNT));
    return EFI_PROTOCOL_ERROR;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    FW_CFG_DIR_ENTRY Entry;
    // The fields are read in their stored order, and all 64 bytes are taken even when the name
    // does not match, so the cursor lands on the next entry.
    Entry.Size = FwCfgReadUint32();
    FwCfgReadData(sizeof(Entry.Select), &Entry.Select);
    FwCfgReadData(sizeof(Entry.Reserved), &Entry.Reserved);
    EFI_STATUS Status = FwCfgTransfer(sizeof(Entry.Name), Entry.Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The entry's name ends at its NUL or at the field's end; one that
    // fills the field has no NUL and matches nothing.
    if (NameLength < FW_CFG_FILE_NAME_SIZE && Entry.Name[NameLength] == '\0' &&
        MemCompare(Entry.Name, Name, NameLength) == 0) {
      *Item = ByteSwap16(Entry.Select);
      *Size = ByteSwap32(Entry.Size);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FwCfgReadFlagFile(const CHAR8 *Name, BOOLEAN *Value) {
  UINT16 Item;
  UINT64 Size;
  EFI_STATUS Status = FwCfgLookupFile(Name, &Item, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The longest valid text is three bytes, such as "1\r\n". Checking before the read also keeps it
  // inside Text.
  if (Size >= 4) {
    return EFI_BAD_BUFFER_SIZE;
  }
  CHAR8 Text[3] = {};
  // The lookup left the cursor inside the directory.
  FwCfgSelect(Item);
  Status = FwCfgReadData((UINTN)Size, Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With one byte there is no line end to check. "1\n" passes, while "1\r" and "10" are refused.
  if (Size == 0 || (Size == 2 && Text[1] != '\n') || (Size == 3 && (Text[1] != '\r' || Text[2] != '\n'))) {
    return EFI_PROTOCOL_ERROR;
  }
  switch (Text[0]) {
    case 'Y':
    case 'y':
    case '1':
      *Value = TRUE;
      return EFI_SUCCESS;
    case 'N':
    case 'n':
    case '0':
      *Value = FALSE;
      return EFI_SUCCESS;
    default:
      return EFI_PROTOCOL_ERROR;
  }
}

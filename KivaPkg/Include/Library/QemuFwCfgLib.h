// The hypervisor's firmware configuration interface (fw_cfg): items and
// named files read through the I/O data port or the DMA interface.
//
// The selector and the data port are one shared cursor: a select and the
// reads behind it must not interleave with another select.
#pragma once

#include <Base.h>
#include <Uefi/UefiBaseType.h>

#define FW_CFG_ITEM_SIGNATURE 0x0000
#define FW_CFG_ITEM_FEATURES 0x0001
#define FW_CFG_ITEM_BOOT_CPU_COUNT 0x0005
#define FW_CFG_ITEM_FILE_DIRECTORY 0x0019

#define FW_CFG_SIGNATURE_QEMU 0x554D4551u
#define FW_CFG_FEATURE_DMA BIT1

#define FW_CFG_PORT_SELECTOR 0x510
#define FW_CFG_PORT_DATA 0x511
#define FW_CFG_PORT_DMA_HIGH 0x514
#define FW_CFG_PORT_DMA_LOW 0x518

#define FW_CFG_DMA_CONTROL_ERROR BIT0
#define FW_CFG_DMA_CONTROL_READ BIT1

// A file's name in the directory: 56 bytes, NUL-terminated when shorter.
#define FW_CFG_FILE_NAME_SIZE 56
// File items are selected by keys from 0x20 below the two flag bits of a
// key, so a directory can hold no more entries than that.
#define FW_CFG_FILE_FIRST 0x0020
#define FW_CFG_FILE_MAX_COUNT (0x4000 - FW_CFG_FILE_FIRST)
// How many times a DMA request's control word is read before the request
// counts as lost. The device completes a request during the write that
// starts it; the bound only keeps a stuck device from hanging the boot.
#define FW_CFG_DMA_MAX_POLLS 0x1000000u

#pragma pack(push, 1)
// All fields big-endian.
typedef struct {
  UINT32 Size;
  UINT16 Select;
  UINT16 Reserved;
  CHAR8 Name[FW_CFG_FILE_NAME_SIZE];
} FW_CFG_DIR_ENTRY;

typedef struct {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
} FW_CFG_DMA_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(FW_CFG_DIR_ENTRY) == 64);
static_assert(offsetof(FW_CFG_DIR_ENTRY, Name) == 8);
static_assert(sizeof(FW_CFG_DMA_DESCRIPTOR) == 16);
static_assert(offsetof(FW_CFG_DMA_DESCRIPTOR, Address) == 8);

// Probes the interface (signature and features) and sets the client's
// presence flags: DMA is used only when offered and SEV is not active.
// Returns whether fw_cfg is present.
BOOLEAN FwCfgProbe(VOID);
// Sets the presence flags directly (what FwCfgProbe found).
VOID FwCfgSetPresence(BOOLEAN Present, BOOLEAN Dma);
BOOLEAN FwCfgIsPresent(VOID);
BOOLEAN FwCfgDmaIsPresent(VOID);

VOID FwCfgSelect(UINT16 Item);
// The next Size bytes of the selected item. With fw_cfg absent, or when a
// DMA request fails, Buffer is zero-filled; the status then says why
// (EFI_DEVICE_ERROR: the device reported an error; EFI_TIMEOUT: it never
// finished).
EFI_STATUS FwCfgReadData(UINTN Size, VOID *Buffer);
// Four bytes in little-endian order; 0 when the read failed.
UINT32 FwCfgReadUint32(VOID);
// The transfer worker behind FwCfgReadData: byte port or DMA.
EFI_STATUS FwCfgTransfer(UINTN Size, VOID *Buffer);

// EFI_UNSUPPORTED (fw_cfg absent), EFI_NOT_FOUND, EFI_PROTOCOL_ERROR (a
// directory that claims more entries than there are file keys), an error
// of the transfer, or EFI_SUCCESS with the item key and size of the first
// entry with that name.
EFI_STATUS FwCfgLookupFile(const CHAR8 *Name, UINT16 *Item, UINT64 *Size);

// A boolean in a file of one character and an optional line end: "Y", "y",
// "1" TRUE; "N", "n", "0" FALSE. EFI_BAD_BUFFER_SIZE for 4 bytes or more,
// EFI_PROTOCOL_ERROR for anything else malformed; Value only on success.
EFI_STATUS FwCfgReadFlagFile(const CHAR8 *Name, BOOLEAN *Value);

// AMD SEV memory encryption active (cached after the first answer).
BOOLEAN MemEncryptSevIsEnabled(VOID);
// Forgets the cached SEV answer and the presence flags (a new machine).
VOID FwCfgResetState(VOID);

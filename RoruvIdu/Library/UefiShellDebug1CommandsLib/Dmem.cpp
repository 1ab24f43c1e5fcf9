// dmem [-b] [address] [size] [-mmio]
#include "Debug1Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PhysicalMemoryLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

const SHELL_OPTION_SPEC kDmemOptions[] = {{u"-mmio", OptionFlag}, {NULL, OptionKindEnd}};

// Firmware lists its tables in the configuration table under these GUIDs. The ACPI 1.0, SMBIOS and
// MPS ones differ only in the end of the first field (2D30, 2D31, 2D2F), so copy them with care.
constexpr EFI_GUID kAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kAcpi10TableGuid = {0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbiosTableGuid = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbios3TableGuid = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
constexpr EFI_GUID kMpsTableGuid = {0xEB9D2D2F, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Bytes shown when an address is given without a size; a dump without an address takes the size of
// the system table instead.
constexpr UINTN kDefaultSize = 512;

// Pointers go to 64-bit formats, so a 32-bit build widens them first.
UINT64 Wide(const VOID *Pointer) { return (UINT64)(UINTN)Pointer; }

// Picks the known tables out of the configuration table by GUID and prints them with the main
// system table pointers. A table the firmware does not list is printed as 0, and of two entries
// for one slot the later wins.
VOID DmemSystemTableSummary(const EFI_SYSTEM_TABLE *System) {
  UINT64 Acpi20 = 0;
  UINT64 Acpi = 0;
  UINT64 Smbios = 0;
  UINT64 Mps = 0;
  for (UINTN Index = 0; System->ConfigurationTable != NULL && Index < System->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = System->ConfigurationTable[Index];
    if (Entry.VendorGuid == kAcpi20TableGuid) {
      Acpi20 = Wide(Entry.VendorTable);
    } else if (Entry.VendorGuid == kAcpi10TableGuid) {
      Acpi = Wide(Entry.VendorTable);
    } else if (Entry.VendorGuid == kSmbiosTableGuid || Entry.VendorGuid == kSmbios3TableGuid) {
      // Both SMBIOS entry point kinds share this slot, so firmware that lists both shows the one
      // that comes later in the table.
      Smbios = Wide(Entry.VendorTable);
    } else if (Entry.VendorGuid == kMpsTableGuid) {
      Mps = Wide(Entry.VendorTable);
    }
  }
  // The arguments must keep the order and widths the string expects: ACPI 1.0 goes before ACPI 2.0
  // here, although the search above tests them the other way round.
  ShellPrintHiiAt(-1, -1, NULL, STR_DMEM_SYSTEM_TABLE, gShellDebug1HiiHandle, Wide(System),
                  (UINTN)System->Hdr.HeaderSize, (UINTN)System->Hdr.Revision, Wide(System->ConIn),
                  Wide(System->ConOut), Wide(System->StdErr), Wide(System->RuntimeServices),
                  Wide(System->BootServices), (UINT64)0, Acpi, Acpi20, Mps, Smbios);
}

SHELL_STATUS DmemDirect(UINT64 Address, UINTN Size) {
  // A size of 0 still allocates one byte, so NULL can only mean that memory ran out; the read and
  // the dump still get the real size.
  PoolPtr<UINT8> Buffer((UINT8 *)PoolAllocZero(Size == 0 ? 1 : Size));
  if (Buffer.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"dmem");
    return SHELL_OUT_OF_RESOURCES;
  }
  // The bytes are fetched before anything is printed, so an address the
  // machine does not back gives a message in place of a fault.
  if (EFI_ERROR(PhysicalMemoryRead(Address, Buffer.Get(), Size))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMEM_CANNOT_READ, gShellDebug1HiiHandle, u"dmem", Address, Size);
    return SHELL_ACCESS_DENIED;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DMEM_HEADER, gShellDebug1HiiHandle, Address, Size);
  ShellHexDump(2, (UINTN)Address, Size, Buffer.Get());
  // This holds for the default address and also when the user types the address of the system
  // table, whatever size was asked for.
  if (Address == Wide(gST)) {
    DmemSystemTableSummary(gST);
  }
  return SHELL_SUCCESS;
}

// Reads through the PCI root bridge protocol in place of a direct memory read. LocateProtocol
// hands back a single instance, so one bridge serves the whole range.
SHELL_STATUS DmemMmio(UINT64 Address, UINTN Size) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiPciRootBridgeIoProtocolGuid, NULL, (VOID **)&RootBridge)) ||
      RootBridge == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMEM_NO_ROOT_BRIDGE, gShellDebug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  PoolPtr<UINT8> Buffer((UINT8 *)PoolAllocZero(Size == 0 ? 1 : Size));
  if (Buffer.Get() == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The count is in units of the width, so with byte-wide access Size is both the number of
  // accesses and the number of bytes in the buffer.
  if (EFI_ERROR(RootBridge->Mem.Read(RootBridge, EfiPciWidthUint8, Address, Size, Buffer.Get()))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMEM_ROOT_BRIDGE_FAIL, gShellDebug1HiiHandle, u"dmem");
    return SHELL_NOT_FOUND;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DMEM_MMIO_HEADER, gShellDebug1HiiHandle, Address, Size);
  ShellHexDump(2, (UINTN)Address, Size, Buffer.Get());
  return SHELL_SUCCESS;
}

}  // namespace

// Turns the words into an address and a size, then hands both to one of the two readers. The
// address is positional 1 and the size positional 2, which is why a count of 3 is still accepted.
SHELL_STATUS EFIAPI DmemCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"dmem", kDmemOptions, TRUE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package.Get());
  if (Count > 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"dmem");
    return SHELL_INVALID_PARAMETER;
  }
  // Without an address the dump is the system table of this build, whose
  // size differs between 32-bit and 64-bit firmware.
  UINT64 Address = Wide(gST);
  UINTN Size = sizeof(EFI_SYSTEM_TABLE);
  if (Count > 1) {
    const CHAR16 *AddressText = ShellArgsPositional(Package.Get(), 1);
    if (!ShellIsNumber(AddressText, TRUE) || EFI_ERROR(ShellParseUint64(AddressText, &Address, TRUE, FALSE))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmem", AddressText);
      Status = SHELL_INVALID_PARAMETER;
    }
    Size = kDefaultSize;
    if (Count > 2) {
      const CHAR16 *SizeText = ShellArgsPositional(Package.Get(), 2);
      UINT64 Wanted = 0;
      // A size that does not fit this build's buffers is as bad as one
      // that is not a number.
      if (!ShellIsNumber(SizeText, FALSE) || EFI_ERROR(ShellParseUint64(SizeText, &Wanted, TRUE, FALSE)) ||
          Wanted > MAX_UINTN) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmem", SizeText);
        Status = SHELL_INVALID_PARAMETER;
      } else {
        // The cast loses nothing, since a value above MAX_UINTN was turned away by the test above.
        Size = (UINTN)Wanted;
      }
    }
    // The return waits until both words have been checked, so a command with a bad address and a
    // bad size gets a message for each.
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  return ShellArgsHasFlag(Package.Get(), u"-mmio") ? DmemMmio(Address, Size) : DmemDirect(Address, Size);
}

// pci [Bus Dev [Func] [-s Seg] [-i [-ec ID]]]
#include "Debug1Internal.h"
#include "PciInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Lists the PCI functions behind all root bridges, or dumps the configuration space of one
// function and optionally explains it. PciCommandHandler checks the arguments, gets the bridge
// handles from ListRootBridges and passes them to PciList or PciShowFunction, freeing them
// afterwards. Both ask PciRootBridgeResources for a bridge's bus ranges, walk them with
// ForEachBusRange and read registers through addresses built by PciAddress.
const CHAR16 *const kMe = u"pci";

const SHELL_OPTION_SPEC kPciOptions[] = {
    {u"-s", OptionValue}, {u"-i", OptionFlag}, {u"-ec", OptionValue}, {NULL, OptionKindEnd}};

// The configuration of the function being shown, while the command runs.
const UINT8 *gShownConfig = NULL;

// Nothing is masked here, so callers must keep bus, device and function within 8, 5 and 3 bits or
// the fields run into each other. Bus 2, device 3, function 1 gives 0x02030110 for register 0x10,
// and 0x10002030100 for register 0x100, which moves to the upper half.
UINT64 PciAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  if (Register > 0xFF) {
    return ((UINT64)Register << 32) | (Bus << 24) | (Device << 16) | (Function << 8);
  }
  return (Bus << 24) | (Device << 16) | (Function << 8) | Register;
}

// The bus-range descriptors of a resource list, bounded by the list's own
// lengths and a most of 256 entries so a list without an end tag ends.
template <typename Visit>
VOID ForEachBusRange(const UINT8 *Descriptors, Visit &&Each) {
  const UINT8 *At = Descriptors;
  for (UINTN Steps = 0; At != NULL && Steps < 256 && *At == ACPI_ADDRESS_SPACE_DESCRIPTOR; Steps++) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Row;
    MemCopy(&Row, At, sizeof(Row));
    // Too short to contain the range fields, so neither this record nor the step to the next can
    // be relied on.
    if (Row.Len < sizeof(Row) - 3) {
      return;
    }
    if (Row.ResType == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      // The visitor returns FALSE to end the walk early.
      if (!Each((UINT16)Row.AddrRangeMin, (UINT16)Row.AddrRangeMax)) {
        return;
      }
    }
    At += (UINTN)Row.Len + 3;
  }
}

// On success the caller owns the buffer in *Handles and must free it. On failure the message has
// been printed, and neither output is set.
SHELL_STATUS ListRootBridges(EFI_HANDLE **Handles, UINTN *Count) {
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE *Buffer = (EFI_HANDLE *)PoolAlloc(Size);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Buffer != NULL) {
    Status =
        gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), NULL, &Size, Buffer);
    // The first call has room for one handle. If there are more, LocateHandle puts the needed byte
    // count in Size: with 8-byte handles and three bridges it goes from 8 to 24, and the count at
    // the end is 24 / 8 = 3.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      PoolFree(Buffer);
      Buffer = (EFI_HANDLE *)PoolAlloc(Size);
      Status = Buffer == NULL ? EFI_OUT_OF_RESOURCES
                              : gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid),
                                                  NULL, &Size, Buffer);
    }
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, kMe);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    if (Buffer != NULL) {
      PoolFree(Buffer);
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_NO_ROOT_BRIDGE, gShellDebug1HiiHandle, kMe);
    return SHELL_NOT_FOUND;
  }
  *Handles = Buffer;
  *Count = Size / sizeof(EFI_HANDLE);
  return SHELL_SUCCESS;
}

}  // namespace

// Gives success with *Descriptors NULL when the bridge does not support reporting its resources.
// Callers must read that as no known limit on the buses, not as an empty list.
EFI_STATUS PciRootBridgeResources(EFI_HANDLE RootBridgeHandle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **IoDev,
                                  VOID **Descriptors) {
  EFI_STATUS Status =
      gBS->HandleProtocol(RootBridgeHandle, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), (VOID **)IoDev);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Descriptors = NULL;
  Status = (*IoDev)->Configuration(*IoDev, Descriptors);
  if (Status == EFI_UNSUPPORTED) {
    *Descriptors = NULL;
    return EFI_SUCCESS;
  }
  return Status;
}

namespace {

SHELL_STATUS PciList(EFI_HANDLE *Handles, UINTN Count) {
  // Kept across bridges so that the title appears once, and not at all when no function is found.
  BOOLEAN Titled = FALSE;
  for (UINTN H = 0; H < Count; H++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = NULL;
    VOID *Descriptors = NULL;
    // One bridge that fails ends the whole listing, including the bridges after it.
    if (EFI_ERROR(PciRootBridgeResources(Handles[H], &Io, &Descriptors))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_PCI_HANDLE_CFG_ERR, gShellDebug1HiiHandle, kMe);
      return SHELL_NOT_FOUND;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    // Returning FALSE makes ForEachBusRange stop, but that does not say why, so the abort is also
    // left in Result for the check after the walk.
    auto ScanBuses = [&](UINT16 First, UINT16 Last) -> BOOLEAN {
      // The counter is wider than Last, so it cannot wrap even at 0xFFFF, and the second test
      // stops at the highest bus number PCI has.
      for (UINTN Bus = First; Bus <= Last && Bus <= 0xFF; Bus++) {
        for (UINTN Device = 0; Device <= 0x1F; Device++) {
          for (UINTN Fn = 0; Fn <= 7; Fn++) {
            if (ShellBreakRequested()) {
              Result = SHELL_ABORTED;
              return FALSE;
            }
            UINT16 Vendor = 0xFFFF;
            if (EFI_ERROR(Io->Pci.Read(Io, EfiPciWidthUint16, PciAddress(Bus, Device, Fn, 0), 1, &Vendor))) {
              Vendor = 0xFFFF;
            }
            // All ones is what a read gives when no function answers. Without function 0 the
            // device is absent and the rest is skipped; a gap at a higher function is normal, so
            // the search goes on.
            if (Vendor == 0xFFFF) {
              if (Fn == 0) {
                break;
              }
              continue;
            }
            if (!Titled) {
              ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TITLE, gShellDebug1HiiHandle);
              Titled = TRUE;
            }
            UINT8 Common[16];
            // The status of the next read is not looked at, so the buffer starts as all ones, the
            // same as an unanswered read.
            MemFill(Common, sizeof(Common), 0xFF);
            Io->Pci.Read(Io, EfiPciWidthUint32, PciAddress(Bus, Device, Fn, 0), 4, Common);
            ShellPrintHiiAt(-1, -1, NULL, STR_PCI_LINE_P1, gShellDebug1HiiHandle, (UINTN)Io->SegmentNumber, Bus, Device,
                            Fn);
            PciClassText(Common + 9, FALSE);
            // The fields are little-endian: bytes 0x34 and 0x12 make 0x1234.
            ShellPrintHiiAt(-1, -1, NULL, STR_PCI_LINE_P2, gShellDebug1HiiHandle, (UINTN)(Common[0] | (Common[1] << 8)),
                            (UINTN)(Common[2] | (Common[3] << 8)), (UINTN)Common[9]);
            // Bit 7 of the header type at 0x0E marks a multi-function device. When it is clear the
            // other functions are not probed, since some devices answer for function 0 at every
            // function number.
            if (Fn == 0 && (Common[0x0E] & 0x80) == 0) {
              break;
            }
          }
        }
      }
      return TRUE;
    };
    if (Descriptors == NULL) {
      // No ranges were reported, so all 256 buses are tried.
      ScanBuses(0, 0xFF);
    } else {
      ForEachBusRange((const UINT8 *)Descriptors, ScanBuses);
    }
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  return SHELL_SUCCESS;
}

// A hexadecimal positional; prints the message and gives FALSE when the
// text is not one or passes Limit.
BOOLEAN ReadHexWord(const CHAR16 *Text, UINT64 Limit, UINT64 *Value, SHELL_STATUS *Status) {
  // *Status is written on failure alone, so the caller's initial success survives a good number.
  if (EFI_ERROR(ShellParseUint64(Text, Value, TRUE, TRUE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_NOT_HEX, gShellDebug1HiiHandle, kMe, Text);
    *Status = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  if (*Value > Limit) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, kMe, Text);
    *Status = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS PciShowFunction(SHELL_ARG_PACKAGE *Package, EFI_HANDLE *Handles, UINTN Count) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  BOOLEAN Explain = ShellArgsHasFlag(Package, u"-i");
  UINT64 Segment = 0, Bus = 0, Device = 0, Fn = 0, ExtCap = 0xFFFF;
  const CHAR16 *SegmentText = ShellArgsFlagValue(Package, u"-s");
  if (SegmentText != NULL && !ReadHexWord(SegmentText, MAX_UINT64, &Segment, &Status)) {
    return Status;
  }
  // Segments are 16 bits wide and higher bits are dropped, so 0x10001 selects segment 1. Bus,
  // device and function are instead refused when too large.
  Segment &= 0xFFFF;
  if (!ReadHexWord(ShellArgsPositional(Package, 1), 0xFF, &Bus, &Status) ||
      !ReadHexWord(ShellArgsPositional(Package, 2), 0x1F, &Device, &Status)) {
    return Status;
  }
  // The command name is included in the count, so more than 3 means a function was given;
  // otherwise it stays 0.
  if (ShellArgsPositionalCount(Package) > 3 && !ReadHexWord(ShellArgsPositional(Package, 3), 7, &Fn, &Status)) {
    return Status;
  }
  const CHAR16 *ExtText = ShellArgsFlagValue(Package, u"-ec");
  if (ExtText != NULL) {
    if (!ReadHexWord(ExtText, MAX_UINT64, &ExtCap, &Status)) {
      return Status;
    }
    ExtCap &= 0xFFFF;
  }

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = NULL;
  BOOLEAN Found = FALSE;
  // The loop stops as soon as Found is set, which leaves Io at the matching bridge for the reads
  // below.
  for (UINTN H = 0; H < Count && !Found; H++) {
    VOID *Descriptors = NULL;
    if (EFI_ERROR(PciRootBridgeResources(Handles[H], &Io, &Descriptors))) {
      break;
    }
    if (Io->SegmentNumber != Segment) {
      continue;
    }
    if (Descriptors == NULL) {
      Found = TRUE;
    } else {
      ForEachBusRange((const UINT8 *)Descriptors, [&](UINT16 First, UINT16 Last) -> BOOLEAN {
        // Found is assigned anew for each range, so the walk has to stop at a match or a later
        // range would overwrite it.
        Found = First <= Bus && Bus <= Last;
        return !Found;
      });
    }
  }
  if (!Found) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_NO_FIND, gShellDebug1HiiHandle, kMe, (UINTN)Segment, (UINTN)Bus);
    return SHELL_NOT_FOUND;
  }

  // Room for the full extended space, zeroed so that the part from 0x100 reads as 0 when it cannot
  // be fetched.
  UINT8 *Space = (UINT8 *)PoolAllocZero(PCI_EXPRESS_CONFIG_SIZE);
  if (Space == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, kMe);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Io->Pci.Read(Io, EfiPciWidthUint8, PciAddress(Bus, Device, Fn, 0), PCI_CONFIG_SIZE, Space))) {
    PoolFree(Space);
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_NO_READ, gShellDebug1HiiHandle, kMe);
    return SHELL_ACCESS_DENIED;
  }
  gShownConfig = Space;
  ShellPrintHiiAt(-1, -1, NULL, STR_PCI_INFO, gShellDebug1HiiHandle, (UINTN)Segment, (UINTN)Bus, (UINTN)Device,
                  (UINTN)Fn, (UINTN)Segment, (UINTN)Bus, (UINTN)Device, (UINTN)Fn);
  // The standard header takes the first 0x40 bytes; the device-specific rest is dumped apart from
  // it, with its own offsets.
  ShellHexDump(2, 0, 0x40, Space);
  ShellPrintAt(-1, -1, u"\r\n");
  ShellHexDump(2, 0x40, PCI_CONFIG_SIZE - 0x40, Space + 0x40);

  BOOLEAN Extended = FALSE;
  // Capability 0x10 is PCI Express in the PCI standard, and conventional functions have no
  // registers beyond 0xFF.
  if (PciFindCapability(Space, 0x10) != 0) {
    UINT8 *Ext = (UINT8 *)PoolAllocZero(PCI_EXPRESS_CONFIG_SIZE - PCI_CONFIG_SIZE);
    // Read into a buffer of its own, so a read that fails midway leaves no partial data in Space.
    // The count is in 32-bit units: (0x1000 - 0x100) / 4 is 0x3C0. A failure here is not fatal and
    // just leaves Extended FALSE.
    if (Ext != NULL && !EFI_ERROR(Io->Pci.Read(Io, EfiPciWidthUint32, PciAddress(Bus, Device, Fn, 0x100),
                                               (PCI_EXPRESS_CONFIG_SIZE - PCI_CONFIG_SIZE) / 4, Ext))) {
      MemCopy(Space + PCI_CONFIG_SIZE, Ext, PCI_EXPRESS_CONFIG_SIZE - PCI_CONFIG_SIZE);
      Extended = TRUE;
    }
    if (Ext != NULL) {
      PoolFree(Ext);
    }
    if (Extended && !ShellBreakRequested()) {
      ShellPrintAt(-1, -1, u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
      ShellHexDump(2, 0x100, PCI_EXPRESS_CONFIG_SIZE - PCI_CONFIG_SIZE, Space + PCI_CONFIG_SIZE);
    }
  }
  if (Explain && !ShellBreakRequested()) {
    // Extended tells the explaining code whether the bytes from 0x100 were really read or are just
    // the zero fill.
    PciExplain(Space, Extended, (UINT16)ExtCap);
  }
  gShownConfig = NULL;
  PoolFree(Space);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI PciCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Args(Debug1Parse(kMe, kPciOptions, FALSE, &Status));
  SHELL_ARG_PACKAGE *Package = Args.Get();
  if (Package == NULL) {
    return Status;
  }
  UINTN Count = ShellArgsPositionalCount(Package);
  // Bus and device go together, so a bus alone is refused. With the name counted, 1 asks for the
  // list and 3 or 4 for a single function.
  if (Count == 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_FEW, gShellDebug1HiiHandle, kMe);
    Status = SHELL_INVALID_PARAMETER;
  } else if (Count > 4) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_MANY, gShellDebug1HiiHandle, kMe);
    Status = SHELL_INVALID_PARAMETER;
  } else if (ShellArgsHasFlag(Package, u"-ec") && ShellArgsFlagValue(Package, u"-ec") == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, kMe, u"-ec");
    Status = SHELL_INVALID_PARAMETER;
  } else if (ShellArgsHasFlag(Package, u"-s") && ShellArgsFlagValue(Package, u"-s") == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, kMe, u"-s");
    Status = SHELL_INVALID_PARAMETER;
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  Status = ListRootBridges(&Handles, &HandleCount);
  // The handles exist just on success, so they are used and freed inside this branch; a failure
  // has already printed its message.
  if (Status == SHELL_SUCCESS) {
    Status = Count == 1 ? PciList(Handles, HandleCount) : PciShowFunction(Package, Handles, HandleCount);
    PoolFree(Handles);
  }
  return Status;
}

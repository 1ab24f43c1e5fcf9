// mm Address [Value] [-w 1|2|4|8] [-mmio|-mem|-io|-pci|-pcie] [-n]
#include "Debug1Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PhysicalMemoryLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/Shell.h>

namespace {

// Reads or writes one location in memory, memory-mapped I/O, port I/O or PCI configuration space,
// or walks upwards from it with a prompt at each step. MmCommandHandler parses the command line
// and MmRun validates it, filling a Target with the access type, the width and the ways the access
// may go. MmAccess then carries every read and write, so the one-shot paths and the loop in
// Interact behave alike. MmRun has to settle width, alignment and root bridge first, because
// MmAccess does not check them again for PCI addresses.
const CHAR16 *const kMe = u"mm";

const SHELL_OPTION_SPEC kMmOptions[] = {{u"-mmio", OptionFlag}, {u"-mem", OptionFlag},  {u"-io", OptionFlag},
                                        {u"-pci", OptionFlag},  {u"-pcie", OptionFlag}, {u"-n", OptionFlag},
                                        {u"-w", OptionValue},   {NULL, OptionKindEnd}};

enum class Access { Memory, Mmio, Io, Pci, PciE };

// Indexed by the access width in bytes, giving the largest value that fits: kMasks[2] is 0xFFFF.
// Just 1, 2, 4 and 8 have a real entry, so the width must be validated before it is used as an
// index.
const UINT64 kMasks[] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF, 0, 0, 0, MAX_UINT64};

// Turns a byte count into the number that both the root bridge and the CPU I/O protocol use for 8,
// 16, 32 and 64 bits, so 4 gives 2. Anything unexpected becomes 3, the 8-byte code, which is why
// MmRun admits no other widths.
UINTN WidthCode(UINTN Width) { return Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : 3; }

// Segment, bus, device, function and register of the two PCI address forms.
VOID PciParts(Access Type, UINT64 Address, UINT16 *Segment, UINT8 *Bus, UINT8 *Device, UINT8 *Function,
              UINT16 *Register) {
  // The forms differ in how many low bits the register takes, 8 or 12, which shifts all the fields
  // above it. Device 0x1F, function 3, register 0x40 is 0x001F0340 in the first form; the same
  // function with register 0x100 is 0x01F03100 in the second.
  if (Type == Access::Pci) {
    *Segment = (UINT16)(Address >> 32);
    *Bus = (UINT8)(Address >> 24);
    *Device = (UINT8)(Address >> 16);
    *Function = (UINT8)(Address >> 8);
    *Register = (UINT16)(Address & 0xFF);
  } else {
    *Segment = (UINT16)(Address >> 36);
    *Bus = (UINT8)(Address >> 28);
    *Device = (UINT8)(Address >> 20);
    *Function = (UINT8)(Address >> 12);
    *Register = (UINT16)(Address & 0xFFF);
  }
}

// Re-encodes either form into the address that the root bridge protocol takes. The segment is
// dropped on purpose: it is expressed by which bridge is called, and MmRun has already matched it.
UINT64 RootBridgeAddress(Access Type, UINT64 Address) {
  UINT16 Segment, Register;
  UINT8 Bus, Device, Function;
  PciParts(Type, Address, &Segment, &Bus, &Device, &Function, &Register);
  UINT64 Made = ((UINT64)Bus << 24) | ((UINT64)Device << 16) | ((UINT64)Function << 8);
  // A register above 0xFF does not fit the low byte and goes into the upper 32 bits, with the low
  // byte left 0. The PciE address 0x01F03100 thus becomes 0x100001F0300.
  return Register > 0xFF ? Made | ((UINT64)Register << 32) : Made | Register;
}

// TRUE when the descriptor list holds a range of Kind that, for buses,
// holds Bus, and otherwise the whole access [First, Last].
BOOLEAN DescriptorsHold(const UINT8 *At, UINT8 Kind, UINT64 First, UINT64 Last) {
  // A NULL list holds nothing, and the step limit ends a list that lacks a closing tag.
  for (UINTN Steps = 0; At != NULL && Steps < 256 && *At == ACPI_ADDRESS_SPACE_DESCRIPTOR; Steps++) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Row;
    // Records follow each other at byte offsets with no promise of alignment, so each is copied
    // out before its 64-bit fields are read.
    MemCopy(&Row, At, sizeof(Row));
    // Len leaves out the three bytes of tag and length. A shorter record lacks the range fields
    // and gives no dependable distance to the next one, so the search gives up here.
    if (Row.Len < sizeof(Row) - 3) {
      return FALSE;
    }
    if (Row.ResType == Kind) {
      // Bus numbers are compared by the low 16 bits of the range fields, while memory and port
      // ranges use all 64.
      UINT64 Min = Kind == ACPI_ADDRESS_SPACE_TYPE_BUS ? (UINT16)Row.AddrRangeMin : Row.AddrRangeMin;
      UINT64 Max = Kind == ACPI_ADDRESS_SPACE_TYPE_BUS ? (UINT16)Row.AddrRangeMax : Row.AddrRangeMax;
      // The range has to cover the request alone; two adjoining ranges are not joined.
      if (Min <= First && Last <= Max) {
        return TRUE;
      }
    }
    At += (UINTN)Row.Len + 3;
  }
  return FALSE;
}

// Everything about an access that stays the same while the address moves. Bridge and CpuIo may be
// NULL for memory and I/O types, but the PCI types need Bridge, as MmAccess calls through it
// without a test.
struct Target {
  Access Type;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge;
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  UINTN Width;
};

// One access of Width bytes; the status of the way that carried it.
EFI_STATUS MmAccess(const Target &T, BOOLEAN Read, UINT64 Address, VOID *Buffer) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  UINTN Code = WidthCode(T.Width);
  switch (T.Type) {
    case Access::Memory:
      // Plain memory bypasses both protocols.
      return Read ? PhysicalMemoryRead(Address, Buffer, T.Width) : PhysicalMemoryWrite(Address, Buffer, T.Width);
    case Access::Pci:
    case Access::PciE: {
      UINT64 At = RootBridgeAddress(T.Type, Address);
      auto Call = Read ? T.Bridge->Pci.Read : T.Bridge->Pci.Write;
      return Call(T.Bridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Code, At, 1, Buffer);
    }
    case Access::Mmio:
    case Access::Io: {
      BOOLEAN Ports = T.Type == Access::Io;
      // The ways are tried in order: root bridge, CPU I/O protocol, direct access. An error from
      // one leads on to the next, so a write that the bridge refuses is issued again further down.
      if (T.Bridge != NULL) {
        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS &Way = Ports ? T.Bridge->Io : T.Bridge->Mem;
        Status =
            (Read ? Way.Read : Way.Write)(T.Bridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)Code, Address, 1, Buffer);
        if (!EFI_ERROR(Status)) {
          return Status;
        }
      }
      if (T.CpuIo != NULL) {
        EFI_CPU_IO_PROTOCOL_ACCESS &Way = Ports ? T.CpuIo->Io : T.CpuIo->Mem;
        Status = (Read ? Way.Read : Way.Write)(T.CpuIo, (EFI_CPU_IO_PROTOCOL_WIDTH)Code, Address, 1, Buffer);
        if (!EFI_ERROR(Status)) {
          return Status;
        }
      }
      if (!Ports) {
        return Read ? PhysicalMemoryRead(Address, Buffer, T.Width) : PhysicalMemoryWrite(Address, Buffer, T.Width);
      }
      // Direct port access: 16-bit ports are even and 32-bit ones multiples
      // of 4; there are no 8-byte ports, whose reads give 0.
      if (Address > 0xFFFF || (Address & (T.Width - 1)) != 0) {
        return EFI_INVALID_PARAMETER;
      }
      UINTN Port = (UINTN)Address;
      if (T.Width == 8) {
        if (Read) {
          MemZero(Buffer, 8);
        }
        return EFI_SUCCESS;
      }
      if (Read) {
        // The narrower reads are widened to 32 bits, and the copy then takes the low Width bytes,
        // which come first in little-endian order. The rest of the caller's buffer stays
        // untouched, so callers start from a zeroed value.
        UINT32 Value = T.Width == 1 ? IoRead8(Port) : T.Width == 2 ? IoRead16(Port) : IoRead32(Port);
        MemCopy(Buffer, &Value, T.Width);
      } else {
        UINT32 Value = 0;
        MemCopy(&Value, Buffer, T.Width);
        if (T.Width == 1) {
          IoWrite8(Port, (UINT8)Value);
        } else if (T.Width == 2) {
          IoWrite16(Port, (UINT16)Value);
        } else {
          IoWrite32(Port, Value);
        }
      }
      return EFI_SUCCESS;
    }
  }
  return Status;
}

VOID PrintLabel(Access Type) {
  EFI_STRING_ID Label = Type == Access::Memory ? STR_MM_MEM
                        : Type == Access::Mmio ? STR_MM_MMIO
                        : Type == Access::Io   ? STR_MM_IO
                        : Type == Access::Pci  ? STR_MM_PCI
                                               : STR_MM_PCIE;
  ShellPrintHiiAt(-1, -1, NULL, Label, gShellDebug1HiiHandle);
}

SHELL_STATUS AccessFailed(UINT64 Address, EFI_STATUS Status) {
  ShellPrintHiiAt(-1, -1, NULL, STR_MM_ACCESS_FAIL, gShellDebug1HiiHandle, kMe, Address, Status);
  return SHELL_DEVICE_ERROR;
}

// Each round reads and shows the value, then asks. An empty answer moves on without writing, a
// number is written before moving on, and q or a full stop ends the walk with success. T stays
// fixed while Address grows by the width, for example from 0x1000 to 0x1004 with 4-byte accesses.
SHELL_STATUS Interact(const Target &T, UINT64 Address) {
  UINT64 Mask = kMasks[T.Width];
  CHAR16 *Answer = NULL;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (;;) {
    UINT64 Value = 0;
    EFI_STATUS Status = MmAccess(T, TRUE, Address, &Value);
    if (EFI_ERROR(Status)) {
      Result = AccessFailed(Address, Status);
      break;
    }
    PrintLabel(T.Type);
    ShellPrintHiiAt(-1, -1, NULL, STR_MM_ADDRESS, gShellDebug1HiiHandle, Address);
    // Two hexadecimal digits for each byte, so a 4-byte value is shown with 8.
    ShellPrintHiiAt(-1, -1, NULL, STR_MM_BUF, gShellDebug1HiiHandle, (UINTN)(2 * T.Width), Value & Mask);
    ShellPrintAt(-1, -1, u" > ");
    // The previous answer is released before the next prompt overwrites the pointer. The last one
    // is freed after the loop, which is why the exits use break and not return.
    if (Answer != NULL) {
      PoolFree(Answer);
      Answer = NULL;
    }
    Status = ShellPromptAnswer(ShellPromptFreeform, NULL, (VOID **)&Answer);
    if (EFI_ERROR(Status)) {
      ShellPrintAt(-1, -1, u"\r\n");
      // An aborted prompt is reported as an abort, any other prompt failure as a device error.
      Result = Status == EFI_ABORTED ? SHELL_ABORTED : SHELL_DEVICE_ERROR;
      break;
    }
    const CHAR16 *Text = Answer == NULL ? u"" : Answer;
    while (*Text == u' ' || *Text == u'\t') {
      Text++;
    }
    if (*Text == u'q' || *Text == u'Q' || *Text == u'.') {
      ShellPrintAt(-1, -1, u"\r\n");
      break;
    }
    if (*Text != 0) {
      UINT64 New = 0;
      // A value too wide for the access is refused rather than cut: 0x100 fails at width 1. The
      // address is not advanced, so the next round reads it again and asks once more.
      if (EFI_ERROR(ShellParseUint64(Text, &New, TRUE, TRUE)) || New > Mask) {
        ShellPrintHiiAt(-1, -1, NULL, STR_MM_ERROR, gShellDebug1HiiHandle, kMe);
        continue;
      }
      Status = MmAccess(T, FALSE, Address, &New);
      if (EFI_ERROR(Status)) {
        ShellPrintAt(-1, -1, u"\r\n");
        Result = AccessFailed(Address, Status);
        break;
      }
    }
    // The walk ends at the top of the address space rather than wrap.
    if (Address > MAX_UINT64 - T.Width) {
      ShellPrintAt(-1, -1, u"\r\n");
      break;
    }
    Address += T.Width;
    ShellPrintAt(-1, -1, u"\r\n");
  }
  if (Answer != NULL) {
    PoolFree(Answer);
  }
  return Result;
}

SHELL_STATUS MmRun(SHELL_ARG_PACKAGE *Package) {
  UINTN Count = ShellArgsPositionalCount(Package);
  // The command name counts as the first positional, so 2 means an address alone and 3 an address
  // with a value.
  if (Count <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_FEW, gShellDebug1HiiHandle, kMe);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_MANY, gShellDebug1HiiHandle, kMe);
    return SHELL_INVALID_PARAMETER;
  }
  // Caught here because the flag value is NULL both for a missing value and for an absent flag,
  // and the code below takes NULL to mean the default width.
  if (ShellArgsHasFlag(Package, u"-w") && ShellArgsFlagValue(Package, u"-w") == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, kMe, u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  Target T = {Access::Memory, NULL, NULL, 1};
  UINTN Types = 0;
  const struct {
    const CHAR16 *Flag;
    Access Type;
  } kTypes[] = {{u"-mmio", Access::Mmio},
                {u"-mem", Access::Memory},
                {u"-io", Access::Io},
                {u"-pci", Access::Pci},
                {u"-pcie", Access::PciE}};
  for (const auto &Each : kTypes) {
    if (ShellArgsHasFlag(Package, Each.Flag)) {
      T.Type = Each.Type;
      Types++;
    }
  }
  if (Types > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_MANY, gShellDebug1HiiHandle, kMe);
    return SHELL_INVALID_PARAMETER;
  }
  // Without a shell protocol the command counts as not running from a script. In a script it does
  // not prompt, since nobody may be there to answer.
  BOOLEAN Batch = gEfiShellProtocol != NULL && gEfiShellProtocol->BatchIsActive();
  BOOLEAN Interactive = !Batch && !ShellArgsHasFlag(Package, u"-n");
  const CHAR16 *WidthText = ShellArgsFlagValue(Package, u"-w");
  if (WidthText != NULL) {
    UINTN Width = ShellStrToValue(WidthText);
    if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROBLEM_VAL, gShellDebug1HiiHandle, kMe, WidthText, u"-w");
      return SHELL_INVALID_PARAMETER;
    }
    T.Width = Width;
  }
  const CHAR16 *AddressText = ShellArgsPositional(Package, 1);
  UINT64 Address = 0;
  if (EFI_ERROR(ShellParseUint64(AddressText, &Address, TRUE, FALSE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, kMe, AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  // Width is a power of two, so Width - 1 selects the bits that must be clear. Address 0x1002 with
  // width 4 leaves 2 and is refused; width 1 accepts any address.
  if ((Address & (T.Width - 1)) != 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_MM_NOT_ALIGNED, gShellDebug1HiiHandle, kMe, Address);
    return SHELL_INVALID_PARAMETER;
  }

  // The status is not needed: when the protocol is absent CpuIo is NULL, and MmAccess skips that
  // way.
  gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiCpuIo2ProtocolGuid), NULL, (VOID **)&T.CpuIo);
  EFI_HANDLE *Bridges = NULL;
  UINTN BridgeCount = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), NULL,
                                        &BridgeCount, &Bridges))) {
    BridgeCount = 0;
    Bridges = NULL;
  }
  // The handle buffer belongs to the caller of LocateHandleBuffer. It is handed to this holder
  // because the many returns below have no free of their own.
  PoolPtr<EFI_HANDLE> OwnedBridges(Bridges);
  BOOLEAN PciType = T.Type == Access::Pci || T.Type == Access::PciE;
  if (BridgeCount == 0 && PciType) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_NO_ROOT_BRIDGE, gShellDebug1HiiHandle, kMe);
    return SHELL_NOT_FOUND;
  }
  if (T.Type != Access::Memory) {
    UINT16 Segment = 0, Register = 0;
    UINT8 Bus = 0, Device = 0, Function = 0;
    if (PciType) {
      PciParts(T.Type, Address, &Segment, &Bus, &Device, &Function, &Register);
    }
    // The first bridge that claims the address wins. One that cannot report its resources is
    // passed over, not treated as an error.
    for (UINTN H = 0; H < BridgeCount && T.Bridge == NULL; H++) {
      EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = NULL;
      VOID *Descriptors = NULL;
      if (EFI_ERROR(gBS->HandleProtocol(Bridges[H], const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid),
                                        (VOID **)&Io)) ||
          EFI_ERROR(Io->Configuration(Io, &Descriptors))) {
        continue;
      }
      BOOLEAN Holds = FALSE;
      if (PciType) {
        Holds = Io->SegmentNumber == Segment &&
                DescriptorsHold((const UINT8 *)Descriptors, ACPI_ADDRESS_SPACE_TYPE_BUS, Bus, Bus);
      } else {
        // The whole access must lie in the window, not only its first byte.
        UINT64 Last = Address > MAX_UINT64 - (T.Width - 1) ? MAX_UINT64 : Address + (T.Width - 1);
        // With a port window of 0 to 0xCF7, an 8-byte access at 0xCF0 ends at 0xCF7 and is held,
        // while one at 0xCF8 is not.
        Holds = Last == Address + (T.Width - 1) &&
                DescriptorsHold((const UINT8 *)Descriptors,
                                T.Type == Access::Io ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM,
                                Address, Last);
      }
      if (Holds) {
        T.Bridge = Io;
      }
    }
    // For PCI types the bridge is the sole way, so none is an error. I/O types carry on, as
    // MmAccess has other ways for them.
    if (PciType && T.Bridge == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_MM_PCIE_ADDRESS_RANGE, gShellDebug1HiiHandle, kMe, Address);
      return SHELL_INVALID_PARAMETER;
    }
  }

  UINT64 Mask = kMasks[T.Width];
  // A value on the command line means a single write, with no read-back and no prompt, even when
  // the command could be interactive.
  if (Count == 3) {
    const CHAR16 *ValueText = ShellArgsPositional(Package, 2);
    UINT64 Value = 0;
    if (EFI_ERROR(ShellParseUint64(ValueText, &Value, TRUE, FALSE)) || Value > Mask) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, kMe, ValueText);
      return SHELL_INVALID_PARAMETER;
    }
    EFI_STATUS Status = MmAccess(T, FALSE, Address, &Value);
    return EFI_ERROR(Status) ? AccessFailed(Address, Status) : SHELL_SUCCESS;
  }
  if (!Interactive) {
    UINT64 Value = 0;
    EFI_STATUS Status = MmAccess(T, TRUE, Address, &Value);
    if (EFI_ERROR(Status)) {
      return AccessFailed(Address, Status);
    }
    // A script gets the bare value, without label and address.
    if (!Batch) {
      PrintLabel(T.Type);
      ShellPrintHiiAt(-1, -1, NULL, STR_MM_ADDRESS, gShellDebug1HiiHandle, Address);
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_MM_BUF, gShellDebug1HiiHandle, (UINTN)(2 * T.Width), Value & Mask);
    ShellPrintAt(-1, -1, u"\r\n");
    return SHELL_SUCCESS;
  }
  return Interact(T, Address);
}

}  // namespace

// When parsing gives no package, Status already holds the result to return.
SHELL_STATUS EFIAPI MmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Args(Debug1Parse(kMe, kMmOptions, FALSE, &Status));
  SHELL_ARG_PACKAGE *Package = Args.Get();
  if (Package == NULL) {
    return Status;
  }
  Status = MmRun(Package);
  return Status;
}

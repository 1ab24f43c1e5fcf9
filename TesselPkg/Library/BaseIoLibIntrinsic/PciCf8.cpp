// PCI configuration space through the legacy address and data ports. The
// address port is shared by everything that touches configuration space, so
// each access runs with interrupts off and puts back the address it found.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

namespace {

constexpr UINT32 kPciCf8Enable = BIT31;
constexpr UINT32 kPciCf8AllOnes = 0xFFFFFFFF;

// The address register value, or FALSE when a field is out of range or the
// register is not aligned to the access size.
BOOLEAN PciCf8Address(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINTN Size,
                      UINT32 *Address) {
  BOOLEAN Valid = Bus <= 0xFF && Device <= 0x1F && Function <= 0x7 && Register <= 0xFF &&
                  (Register & (Size - 1)) == 0;
  ASSERT_TEXT(Valid, "PCI configuration address in range and aligned");
  if (!Valid) {
    return FALSE;
  }
  *Address = kPciCf8Enable | ((UINT32)Bus << 16) | ((UINT32)Device << 11) |
             ((UINT32)Function << 8) | ((UINT32)Register & 0xFC);
  return TRUE;
}

UINT32 PciCf8Read(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINTN Size) {
  UINT32 Address;
  if (!PciCf8Address(Bus, Device, Function, Register, Size, &Address)) {
    return kPciCf8AllOnes;
  }
  UINTN DataPort = PCI_CF8_DATA_PORT + (Register & 3);
  BOOLEAN WereEnabled = InterruptsSaveAndDisable();
  UINT32 Saved = IoRead32(PCI_CF8_ADDRESS_PORT);
  IoWrite32(PCI_CF8_ADDRESS_PORT, Address);
  UINT32 Value;
  switch (Size) {
    case 1:
      Value = IoRead8(DataPort);
      break;
    case 2:
      Value = IoRead16(DataPort);
      break;
    default:
      Value = IoRead32(DataPort);
      break;
  }
  IoWrite32(PCI_CF8_ADDRESS_PORT, Saved);
  InterruptsRestore(WereEnabled);
  return Value;
}

VOID PciCf8Write(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINTN Size,
                 UINT32 Value) {
  UINT32 Address;
  if (!PciCf8Address(Bus, Device, Function, Register, Size, &Address)) {
    return;
  }
  UINTN DataPort = PCI_CF8_DATA_PORT + (Register & 3);
  BOOLEAN WereEnabled = InterruptsSaveAndDisable();
  UINT32 Saved = IoRead32(PCI_CF8_ADDRESS_PORT);
  IoWrite32(PCI_CF8_ADDRESS_PORT, Address);
  switch (Size) {
    case 1:
      IoWrite8(DataPort, (UINT8)Value);
      break;
    case 2:
      IoWrite16(DataPort, (UINT16)Value);
      break;
    default:
      IoWrite32(DataPort, Value);
      break;
  }
  IoWrite32(PCI_CF8_ADDRESS_PORT, Saved);
  InterruptsRestore(WereEnabled);
}

}  // namespace

UINT8 PciCf8Read8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return (UINT8)PciCf8Read(Bus, Device, Function, Register, 1);
}
UINT16 PciCf8Read16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return (UINT16)PciCf8Read(Bus, Device, Function, Register, 2);
}
UINT32 PciCf8Read32(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return PciCf8Read(Bus, Device, Function, Register, 4);
}
UINT8 PciCf8Write8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINT8 Value) {
  PciCf8Write(Bus, Device, Function, Register, 1, Value);
  return Value;
}
UINT16 PciCf8Write16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINT16 Value) {
  PciCf8Write(Bus, Device, Function, Register, 2, Value);
  return Value;
}
UINT32 PciCf8Write32(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINT32 Value) {
  PciCf8Write(Bus, Device, Function, Register, 4, Value);
  return Value;
}

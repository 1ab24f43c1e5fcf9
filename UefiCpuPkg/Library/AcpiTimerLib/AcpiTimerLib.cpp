/*
 * Picks the PCI location of the power-management block by the host bridge's device ID, makes sure
 * the block is enabled, and returns the I/O port 8 bytes into it. A block that is already enabled
 * keeps the base it has. An unknown bridge gives 0 where ASSERT lets execution go on.
 */
#include <Library/AcpiTimerLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

namespace {

// Where a host bridge's power-management block keeps its enable bit and
// base register in PCI configuration space, and the base to give it.
struct TimerPlan {
  UINT8 Device, Function, ControlRegister, EnableBit, BaseRegister;
  UINT32 BaseValue, KeepMask;
};

}  // namespace

UINT16 AcpiTimerEnable(VOID) {
  UINT16 DeviceId = PciCf8Read16(0, 0, 0, 0x02);
  TimerPlan Plan;
  switch (DeviceId) {
    case 0x1237:
      Plan = {1, 3, 0x80, 0x01, 0x40, 0xB000, 0xFFFF003Fu};
      break;
    case 0x29C0:
      Plan = {31, 0, 0x44, 0x80, 0x40, 0x600, 0xFFFF007Fu};
      break;
    default:
      DEBUG((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor", (UINTN)DeviceId));
      ASSERT(FALSE);
      return 0;
  }
  if ((PciCf8Read8(0, Plan.Device, Plan.Function, Plan.ControlRegister) & Plan.EnableBit) == 0) {
    UINT32 Base = PciCf8Read32(0, Plan.Device, Plan.Function, Plan.BaseRegister);
    // The base goes in before the enable bit is set, so the block does not start decoding at an
    // old address. KeepMask 0xFFFF003F clears bits 6 to 15 and keeps the others.
    PciCf8Write32(0, Plan.Device, Plan.Function, Plan.BaseRegister, (Base & Plan.KeepMask) | Plan.BaseValue);
    UINT8 Control = PciCf8Read8(0, Plan.Device, Plan.Function, Plan.ControlRegister);
    PciCf8Write8(0, Plan.Device, Plan.Function, Plan.ControlRegister, (UINT8)(Control | Plan.EnableBit));
  }
  UINT32 Base = PciCf8Read32(0, Plan.Device, Plan.Function, Plan.BaseRegister);
  // Bit 0 is not part of the address: a register that reads 0xB001 gives port 0xB008.
  return (UINT16)((Base & ~1u) + 8);
}

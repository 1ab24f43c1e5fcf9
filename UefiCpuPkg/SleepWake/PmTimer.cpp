// The power-management timer's I/O block: enabled at the chipset's fixed
// base when the phase before left it off, and its timer port noted.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "SleepWake.h"

namespace {

UINT16 mPmTimerPort = 0;

}  // namespace

BOOLEAN AcpiTimerPlanFor(UINT16 HostBridgeDeviceId, ACPI_TIMER_PLAN *Plan) {
  switch (HostBridgeDeviceId) {
    case 0x1237:
      *Plan = {1, 3, 0x80, 0x01, 0x40, 0xB000, 0xFFFF003Fu};
      return TRUE;
    case 0x29C0:
      *Plan = {31, 0, 0x44, 0x80, 0x40, 0x600, 0xFFFF007Fu};
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS AcpiTimerLibConstructor(VOID) {
  UINT16 DeviceId = PciCf8Read16(0, 0, 0, 0x02);
  ACPI_TIMER_PLAN Plan;
  if (!AcpiTimerPlanFor(DeviceId, &Plan)) {
    DEBUG((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor",
           static_cast<UINTN>(DeviceId)));
    ASSERT(FALSE);
    return EFI_UNSUPPORTED;
  }
  if ((PciCf8Read8(0, Plan.Device, Plan.Function, Plan.ControlRegister) & Plan.EnableBit) == 0) {
    UINT32 Base = PciCf8Read32(0, Plan.Device, Plan.Function, Plan.BaseRegister);
    PciCf8Write32(0, Plan.Device, Plan.Function, Plan.BaseRegister, (Base & Plan.KeepMask) | Plan.BaseValue);
    UINT8 Control = PciCf8Read8(0, Plan.Device, Plan.Function, Plan.ControlRegister);
    PciCf8Write8(0, Plan.Device, Plan.Function, Plan.ControlRegister, static_cast<UINT8>(Control | Plan.EnableBit));
  }
  UINT32 Base = PciCf8Read32(0, Plan.Device, Plan.Function, Plan.BaseRegister);
  mPmTimerPort = static_cast<UINT16>((Base & ~UINT32{1}) + 8);
  return EFI_SUCCESS;
}

UINT16 AcpiTimerPort(VOID) { return mPmTimerPort; }

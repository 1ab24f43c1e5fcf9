// Single port accesses in host builds: the machine model's hooks stand in for
// the instructions.
#include <Library/IoLib.h>

#include <HostMachine.h>

UINT8 IoRead8(UINTN Port) { return HostMachineIoRead8((UINT16)Port); }

UINT16 IoRead16(UINTN Port) { return HostMachineIoRead16((UINT16)Port); }

UINT32 IoRead32(UINTN Port) { return HostMachineIoRead32((UINT16)Port); }

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  HostMachineIoWrite8((UINT16)Port, Value);
  return Value;
}

UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  HostMachineIoWrite16((UINT16)Port, Value);
  return Value;
}

UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  HostMachineIoWrite32((UINT16)Port, Value);
  return Value;
}

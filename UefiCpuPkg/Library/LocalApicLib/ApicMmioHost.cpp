// The host model has no device behind the APIC base: the registers are the
// memory the platform holds there (a test holds a page and points the base
// MSR at it). Memory it does not hold reads all ones, as an absent device.
#include <Library/PhysicalMemoryLib.h>

#include "ApicMmio.h"

UINT32 ApicMmioRead32(UINTN Address) {
  UINT32 Value = 0xFFFFFFFF;
  if (PhysicalMemoryRead(Address, &Value, sizeof(Value)) != EFI_SUCCESS) {
    return 0xFFFFFFFF;
  }
  return Value;
}

VOID ApicMmioWrite32(UINTN Address, UINT32 Value) { (VOID)PhysicalMemoryWrite(Address, &Value, sizeof(Value)); }

// The timer divisor the APs copy from the boot processor.
#include <Library/DebugLib.h>
#include <Library/MpInitLib.h>

// Converts between the APIC timer's divide register, whose code lies in bits 0, 1 and 3, and the
// divisor, a power of two from 1 to 128.
UINTN ApicTimerDivideValue(UINT32 DivideRegister) {
  UINT32 Code = ((DivideRegister >> 1) & 4) | (DivideRegister & 3);
  return (UINTN)1 << ((Code + 1) & 7);
}

UINT32 ApicTimerDivideRegister(UINTN DivideValue, UINT32 Register) {
  BOOLEAN PowerOfTwo = DivideValue != 0 && (DivideValue & (DivideValue - 1)) == 0;
  ASSERT_TEXT(DivideValue <= 128, "DivideValue <= 128");
  ASSERT_TEXT(PowerOfTwo, "DivideValue == GetPowerOfTwo32((UINT32)DivideValue)");
  if (DivideValue > 128 || !PowerOfTwo) {
    return Register;
  }
  UINT32 Log2 = 0;
  while (((UINTN)1 << Log2) != DivideValue) {
    Log2++;
  }
  // For 128, Log2 is 7 and Code is 6, which is stored as 0xA.
  UINT32 Code = (Log2 + 7) & 7;  // log2 - 1, with 1 as code 7
  return (Register & ~0xBu) | (Code & 3) | ((Code & 4) << 1);
}

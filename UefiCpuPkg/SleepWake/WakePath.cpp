// Which of the operating system's waking vectors the FACS asks for.
#include <Library/BaseMemoryLib.h>

#include "SleepWake.h"

namespace {

// Copies the field out, so Facs + Offset need not be aligned for T; the caller keeps the read
// inside the table.
template <typename T>
T FacsRead(const UINT8 *Facs, UINTN Offset) {
  T Value;
  MemCopy(&Value, Facs + Offset, sizeof(T));
  return Value;
}

}  // namespace

// Vector must not be null; it stays 0 whenever the result is None.
WakePath S3ChooseWakePath(const UINT8 *Facs, UINT64 *Vector) {
  *Vector = 0;
  if (Facs == NULL || FacsRead<UINT32>(Facs, 0) != FACS_SIGNATURE) {
    return WakePath::None;
  }
  UINT32 Firmware = FacsRead<UINT32>(Facs, FACS_FIRMWARE_WAKING_VECTOR_OFFSET);
  UINT64 Extended = FacsRead<UINT64>(Facs, FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET);
  if (Firmware == 0 && Extended == 0) {
    return WakePath::None;
  }
  // The extended vector wins when both are set; the 32-bit one counts only when it is zero.
  if (Extended == 0) {
    *Vector = Firmware;
    return WakePath::RealMode16;
  }
  *Vector = Extended;
  // Long mode needs version 2 and both flags; if one is missing, the same vector is entered as
  // Protected32.
  if (Facs[FACS_VERSION_OFFSET] == 2 &&
      (FacsRead<UINT32>(Facs, FACS_FLAGS_OFFSET) & FACS_FLAG_64BIT_WAKE_SUPPORTED) != 0 &&
      (FacsRead<UINT32>(Facs, FACS_OSPM_FLAGS_OFFSET) & FACS_OSPM_FLAG_64BIT_WAKE) != 0) {
    return WakePath::Long64;
  }
  return WakePath::Protected32;
}

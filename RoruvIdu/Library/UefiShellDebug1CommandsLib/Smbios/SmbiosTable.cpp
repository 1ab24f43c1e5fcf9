// Walks over a structure table copied out of memory. Every step is bounded
// by the bytes that were read, so a damaged table ends a walk instead of
// sending it past the table.
#include "Smbios.h"

SMBIOS_VERSION gSmbiosVersion = {0, 0};

BOOLEAN SmbiosVersionFrom(UINT8 Major, UINT8 Minor) {
  return gSmbiosVersion.Major > Major || (gSmbiosVersion.Major == Major && gSmbiosVersion.Minor >= Minor);
}

BOOLEAN SmbiosStructAt(const SMBIOS_TABLE &Table, UINTN Offset, SMBIOS_STRUCT &Struct, UINTN *Size) {
  const ByteReader &Bytes = Table.Bytes;
  if (!Bytes.Contains(Offset, 4)) {
    return FALSE;
  }
  const UINT8 Length = Bytes.Le8(Offset + 1);
  // A formatted length below the header would put the strings inside it.
  if (Length < 4) {
    return FALSE;
  }
  // The string area ends at the first pair of NULs from the formatted end.
  UINTN At = Offset + Length;
  for (;;) {
    if (!Bytes.Contains(At, 2)) {
      return FALSE;
    }
    if (Bytes.Le8(At) == 0 && Bytes.Le8(At + 1) == 0) {
      break;
    }
    At++;
  }
  const UINTN Whole = At + 2 - Offset;
  Struct.Bytes = Bytes.Sub(Offset, Whole);
  Struct.Type = Bytes.Le8(Offset);
  Struct.Length = Length;
  Struct.Handle = Bytes.Le16(Offset + 2);
  Struct.Address = Table.Address + Offset;
  *Size = Whole;
  return TRUE;
}

const CHAR8 *SmbiosStringAt(const SMBIOS_STRUCT &Struct, UINT16 Number) {
  const ByteReader &Bytes = Struct.Bytes;
  UINTN At = Struct.Length;
  if (Number == 0) {
    return NULL;
  }
  // The structure ends with a double NUL, so each string found here ends
  // inside it.
  for (UINT16 Counter = 1; Bytes.Contains(At, 1); Counter++) {
    if (Counter == Number) {
      return reinterpret_cast<const CHAR8 *>(Bytes.At(At, 1));
    }
    while (Bytes.Contains(At, 1) && Bytes.Le8(At) != 0) {
      At++;
    }
    At++;
    if (!Bytes.Contains(At, 1) || Bytes.Le8(At) == 0) {
      return NULL;
    }
  }
  return NULL;
}

UINT8 SmbiosStructByHandle(const SMBIOS_TABLE &Table, UINT16 *Handle, SMBIOS_STRUCT &Struct, UINTN *Size) {
  SMBIOS_STRUCT Found = {};
  UINTN Bytes = 0;
  if (*Handle == kSmbiosNoHandle) {
    *Handle = SmbiosStructAt(Table, 0, Found, &Bytes) ? Found.Handle : kSmbiosNoHandle;
    return kSmbiosHandleNotFound;
  }
  *Size = 0;
  UINTN Offset = 0;
  while (Offset < Table.End && SmbiosStructAt(Table, Offset, Found, &Bytes)) {
    if (Found.Handle == *Handle) {
      Struct = Found;
      *Size = Bytes;
      SMBIOS_STRUCT Next = {};
      UINTN NextSize = 0;
      const UINTN NextOffset = Offset + Bytes;
      *Handle = NextOffset < Table.End && SmbiosStructAt(Table, NextOffset, Next, &NextSize) ? Next.Handle
                                                                                           : kSmbiosNoHandle;
      return 0;
    }
    Offset += Bytes;
  }
  *Handle = kSmbiosNoHandle;
  return kSmbiosHandleNotFound;
}

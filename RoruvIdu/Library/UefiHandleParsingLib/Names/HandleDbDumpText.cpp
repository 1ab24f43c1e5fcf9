// Building dump texts: opening the protocol for a look, appending package
// formats and hexadecimal rows.
#include "HandleDbNamesInternal.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace HandleDb {

// The GET_PROTOCOL open needs no matching close, so callers just use the pointer and must not free
// it.
VOID *OpenForDump(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = NULL;
  if (Handle == NULL ||
      EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface, gImageHandle, NULL,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  return Interface;
}

// Consumes Text, freeing it on success and failure alike, so callers must go on with the returned
// pointer. NULL starts a new text. StringId is a UINTN because VA_START needs a last named
// parameter that default promotion leaves unchanged, which a 16-bit id would not be.
CHAR16 *EFIAPI AppendFormatted(CHAR16 *Text, UINTN StringId, ...) {
  PoolPtr<CHAR16> Old(Text);
  PoolPtr<CHAR16> Format(PackageString((EFI_STRING_ID)StringId));
  if (Format.Get() == NULL) {
    return NULL;
  }
  VA_LIST Marker;
  VA_START(Marker, StringId);
  CHAR16 *Joined = StrJoinFormatV(Old.Get(), Format.Get(), Marker);
  VA_END(Marker);
  return Joined;
}

// Has the same ownership rule as AppendFormatted, and a NULL Tail also frees Text. Tail passes
// through "%s", so percent signs in it are printed as they are.
CHAR16 *AppendText(CHAR16 *Text, const CHAR16 *Tail) {
  PoolPtr<CHAR16> Old(Text);
  if (Tail == NULL) {
    return NULL;
  }
  return StrJoinFormat(Old.Get(), u"%s", Tail);
}

CHAR16 *AppendHexDump(CHAR16 *Text, UINTN Indent, UINTN Offset, UINTN DataSize, const UINT8 *Data) {
  constexpr UINTN kBytesPerRow = 16;
  constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";
  if (Data == NULL) {
    PoolFree(Text);
    return NULL;
  }
  // Three characters per byte plus the terminator, 49 in all for a full row.
  CHAR8 Hex[kBytesPerRow * 3 + 1];
  CHAR8 Chars[kBytesPerRow + 1];
  for (UINTN Start = 0; Start < DataSize && Text != NULL; Start += kBytesPerRow) {
    // The last row may be short: 20 bytes give rows of 16 and 4, and the padded hex column keeps
    // the character column aligned.
    const UINTN Count = DataSize - Start < kBytesPerRow ? DataSize - Start : kBytesPerRow;
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINT8 Byte = Data[Start + Index];
      Hex[Index * 3] = kHexDigits[Byte >> 4];
      Hex[Index * 3 + 1] = kHexDigits[Byte & 0xF];
      Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
      Chars[Index] = Byte >= 0x20 && Byte <= 0x7E ? (CHAR8)Byte : '.';
    }
    Hex[Count * 3] = '\0';
    Chars[Count] = '\0';
    PoolPtr<CHAR16> Old(Text);
    // The offset column is 32 bits wide whatever the build.
    Text = StrJoinFormat(Old.Get(), u"%*a%08X: %-48a *%a*\r\n", Indent, "", (UINTN)(UINT32)(Offset + Start), Hex,
                         Chars);
  }
  return Text;
}

}  // namespace HandleDb

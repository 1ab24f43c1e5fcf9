// The data items of setvar: from the text after an item's '=' to its bytes.
#include "SetvarData.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellArgsLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>

namespace {

// Turns the text of one data item into bytes, choosing the form by its prefix or by its being all
// hex digits. The caller runs it twice on the same text, first with no output to get the size and
// then to fill the buffer, so the size must depend on the text and not on the output. This limit
// keeps a "0x" number within the 64 bits it is gathered in.
constexpr UINTN kMaxNumberDigits = 16;

// TRUE for a length of 0, which is how an empty item counts as hex and yields no bytes.
BOOLEAN SetvarAllHex(const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!ShellIsHexDigit(Text[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT8 SetvarNibble(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') {
    return (UINT8)(Char - u'0');
  }
  // Callers must have checked for a hex digit. Setting bit 0x20 folds upper case to lower: 'B' is
  // 0x42, becomes 0x62, and gives 1 + 10 = 11.
  return (UINT8)((Char | 0x20) - u'a' + 10);
}

}  // namespace

EFI_STATUS SetvarParseData(const CHAR16 *Text, UINT8 *Out, UINTN *Size) {
  const UINTN Length = StrLen(Text);
  if (Length >= 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    const UINTN Digits = Length - 2;
    if (Digits > kMaxNumberDigits || !SetvarAllHex(Text + 2, Digits)) {
      return EFI_INVALID_PARAMETER;
    }
    // The digits typed set the width, leading zeros included: "0x1" takes one byte, "0x0001" two.
    // "0x123" also takes two, stored as 23 01.
    const UINTN Bytes = Digits == 0 ? 0 : Digits <= 2 ? 1 : Digits <= 4 ? 2 : Digits <= 8 ? 4 : 8;
    if (Out != NULL) {
      UINT64 Value = 0;
      for (UINTN Index = 0; Index < Digits; Index++) {
        Value = (Value << 4) | SetvarNibble(Text[2 + Index]);
      }
      for (UINTN Index = 0; Index < Bytes; Index++) {
        Out[Index] = (UINT8)(Value >> (8 * Index));
      }
    }
    *Size = Bytes;
    return EFI_SUCCESS;
  }
  const BOOLEAN HexForm = Length >= 1 && Text[0] == u'H';
  const BOOLEAN BareHex = (Length % 2) == 0 && SetvarAllHex(Text, Length);
  if (HexForm || BareHex) {
    const CHAR16 *Digits = HexForm ? Text + 1 : Text;
    const UINTN Count = HexForm ? Length - 1 : Length;
    // Only the "H" form can fail here. Odd or non-hex text without a prefix never enters this
    // branch, so "ABC" ends up as the characters 41 42 43.
    if ((Count % 2) != 0 || !SetvarAllHex(Digits, Count)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Out != NULL) {
      for (UINTN Index = 0; Index < Count / 2; Index++) {
        Out[Index] = (UINT8)((SetvarNibble(Digits[Index * 2]) << 4) | SetvarNibble(Digits[Index * 2 + 1]));
      }
    }
    *Size = Count / 2;
    return EFI_SUCCESS;
  }
  if (Length >= 1 && Text[0] == u'L') {
    *Size = (Length - 1) * sizeof(CHAR16);
    if (Out != NULL) {
      // Copies the 16-bit characters as they lie in memory, so "LAB" gives 41 00 42 00 without the
      // ending NUL.
      MemCopy(Out, Text + 1, *Size);
    }
    return EFI_SUCCESS;
  }
  if ((Length >= 1 && Text[0] == u'P') || (Length >= 2 && Text[0] == u'-' && Text[1] == u'-')) {
    const CHAR16 *PathText = Text[0] == u'P' ? Text + 1 : Text + 2;
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = NULL;
    if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiDevicePathFromTextProtocolGuid, NULL, (VOID **)&FromText)) ||
        FromText == NULL) {
      return EFI_NOT_FOUND;
    }
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FromText->ConvertTextToDevicePath(PathText));
    if (Path.Get() == NULL) {
      return EFI_NOT_FOUND;
    }
    *Size = DevicePathTotalSize(Path.Get());
    if (Out != NULL) {
      MemCopy(Out, Path.Get(), *Size);
    }
    return EFI_SUCCESS;
  }
  // "S" and anything else: the characters' low bytes.
  const CHAR16 *Chars = Length >= 1 && Text[0] == u'S' ? Text + 1 : Text;
  *Size = StrLen(Chars);
  if (Out != NULL) {
    for (UINTN Index = 0; Index < *Size; Index++) {
      // Only the low byte survives: U+0141 is stored as 41.
      Out[Index] = (UINT8)Chars[Index];
    }
  }
  return EFI_SUCCESS;
}


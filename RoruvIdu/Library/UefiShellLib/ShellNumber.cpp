// Number texts: the test that tells a negative number from a flag, and the
// unsigned reader every command uses for its numeric arguments.
#include <Library/BaseLib.h>
#include <Library/ShellArgsLib.h>

namespace {

BOOLEAN IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' '; }

BOOLEAN IsBlankOrTab(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

UINT64 HexDigitValue(CHAR16 Char) {
  if (IsDecimalDigit(Char)) {
    return (UINT64)(Char - u'0');
  }
  if (Char >= u'a' && Char <= u'f') {
    return (UINT64)(Char - u'a' + 10);
  }
  return (UINT64)(Char - u'A' + 10);
}

// Accumulates digits of Base from Text until the first character that is
// not one. On overflow *Value keeps the number read before the digit that
// did not fit.
EFI_STATUS AccumulateDigits(const CHAR16 *Text, UINT64 Base, UINT64 *Value) {
  UINT64 Result = 0;
  for (; Base == 16 ? ShellIsHexDigit(*Text) : IsDecimalDigit(*Text); Text++) {
    UINT64 Digit = HexDigitValue(*Text);
    if (Result > (MAX_UINT64 - Digit) / Base) {
      *Value = Result;
      return EFI_DEVICE_ERROR;
    }
    Result = Result * Base + Digit;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN ShellIsHexDigit(CHAR16 Char) {
  return IsDecimalDigit(Char) || (Char >= u'a' && Char <= u'f') || (Char >= u'A' && Char <= u'F');
}

BOOLEAN ShellCheckNumberText(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers) {
  if (String == NULL) {
    return FALSE;
  }
  if (*String == u'-') {
    String++;
  }
  if (*String == 0) {
    return FALSE;
  }

  BOOLEAN SawZero = FALSE;
  while (*String == u'0') {
    SawZero = TRUE;
    String++;
  }
  BOOLEAN Hex = ForceHex;
  if (*String == u'x' || *String == u'X') {
    if (!SawZero) {
      return FALSE;
    }
    Hex = TRUE;
    String++;
  }

  for (; *String != 0; String++) {
    if (StopAtSpace && IsBlank(*String)) {
      break;
    }
    if (TimeNumbers && *String == u':') {
      continue;
    }
    if (!(Hex ? ShellIsHexDigit(*String) : IsDecimalDigit(*String))) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS ShellParseUint64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  BOOLEAN Hex = ForceHex;
  if (!ShellCheckNumberText(String, ForceHex, StopAtSpace, /* TimeNumbers */ FALSE)) {
    if (ForceHex || !ShellCheckNumberText(String, /* ForceHex */ TRUE, StopAtSpace, /* TimeNumbers */ FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = TRUE;
  }
  // The number test lets one '-' through for the benefit of signed words;
  // an unsigned reader that went on would stop at it and report 0.
  if (*String == u'-') {
    return EFI_INVALID_PARAMETER;
  }

  while (IsBlankOrTab(*String)) {
    String++;
  }
  if (*String == 0) {
    return EFI_INVALID_PARAMETER;
  }

  BOOLEAN SawZero = FALSE;
  while (*String == u'0') {
    SawZero = TRUE;
    String++;
  }
  if (SawZero && (*String == u'x' || *String == u'X')) {
    Hex = TRUE;
    String++;
    if (IsBlank(*String)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  UINT64 Result = 0;
  EFI_STATUS Status = AccumulateDigits(String, Hex ? 16 : 10, &Result);
  if (Value == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Value = Result;
  return Status;
}

BOOLEAN ShellIsNumber(const CHAR16 *String, BOOLEAN ForceHex) {
  return ShellParseUint64(String, NULL, ForceHex, /* StopAtSpace */ FALSE) == EFI_NOT_FOUND;
}

UINTN ShellStrToValue(const CHAR16 *String) {
  BOOLEAN Decimal = ShellCheckNumberText(String, /* ForceHex */ FALSE, /* StopAtSpace */ TRUE, FALSE);
  UINT64 Value = 0;
  if (EFI_ERROR(ShellParseUint64(String, &Value, /* ForceHex */ !Decimal, /* StopAtSpace */ TRUE)) ||
      Value > MAX_UINTN) {
    return MAX_UINTN;
  }
  return (UINTN)Value;
}

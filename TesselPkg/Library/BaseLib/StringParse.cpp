// Strict text parsers: integers, hexadecimal byte strings, GUIDs, IPv4 and
// IPv6 addresses. Input is read one character at a time up to the first
// character that ends the form, so no parser reads past a terminator.
#include "BaseLibInternal.h"

namespace {

bool IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

bool IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// A misaligned string is not parsed at all: unlike the copies, a parser has
// a status to report it with.
#define PARSE_CHECK_ALIGNED(String)                 \
  do {                                              \
    ASSERT(((UINTN) String & 0x00000001) == 0);     \
    if (((UINTN)(String) & 0x1) != 0) {             \
      return RETURN_INVALID_PARAMETER;              \
    }                                               \
  } while (FALSE)

// The checks shared by the integer parsers.
#define PARSE_CHECK_STRING(String)                                                         \
  do {                                                                                     \
    PARSE_CHECK_ALIGNED(String);                                                           \
    SAFE_STRING_CONSTRAINT_CHECK(String != ((void *) 0), RETURN_INVALID_PARAMETER);        \
    SAFE_STRING_CHECK(StrnLenS(String, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) <= \
                          _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength,                \
                      "(StrnLenS (String, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) <= " \
                      "_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)",                 \
                      RETURN_INVALID_PARAMETER);                                           \
  } while (FALSE)

}  // namespace

BOOLEAN IsHexDigitChar(CHAR16 Char) {
  return (IsDecimalDigit(Char) || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f')) ? TRUE
                                                                                                   : FALSE;
}

UINTN HexCharValue(CHAR16 Char) {
  if (IsDecimalDigit(Char)) {
    return Char - u'0';
  }
  CHAR16 Upper = (Char >= u'a' && Char <= u'f') ? (CHAR16)(Char - (u'a' - u'A')) : Char;
  if (Upper >= u'A' && Upper <= u'F') {
    return 10 + (Upper - u'A');
  }
  return 0;
}

RETURN_STATUS StrParseDecimal(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  PARSE_CHECK_STRING(String);
  SAFE_STRING_CONSTRAINT_CHECK(Data != ((void *) 0), RETURN_INVALID_PARAMETER);

  if (EndPointer != NULL) {
    *EndPointer = const_cast<CHAR16 *>(String);
  }
  while (IsBlank(*String)) {
    String++;
  }
  while (*String == u'0') {
    String++;
  }

  // The limit is the full UINTN: 2^64 - 1 on X64, 2^32 - 1 on IA32.
  UINTN Value = 0;
  for (; IsDecimalDigit(*String); String++) {
    UINTN Digit = *String - u'0';
    if (Value > (MAX_UINTN - Digit) / 10) {
      *Data = MAX_UINTN;
      if (EndPointer != NULL) {
        *EndPointer = const_cast<CHAR16 *>(String);
      }
      return RETURN_UNSUPPORTED;
    }
    Value = Value * 10 + Digit;
  }
  *Data = Value;
  if (EndPointer != NULL) {
    *EndPointer = const_cast<CHAR16 *>(String);
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS StrParseHex64(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  PARSE_CHECK_STRING(String);
  SAFE_STRING_CONSTRAINT_CHECK(Data != ((void *) 0), RETURN_INVALID_PARAMETER);

  while (IsBlank(*String)) {
    String++;
  }
  bool SawZero = false;
  while (*String == u'0') {
    SawZero = true;
    String++;
  }
  if (*String == u'x' || *String == u'X') {
    if (!SawZero) {
      *Data = 0;
      return RETURN_SUCCESS;
    }
    String++;
  }

  UINT64 Value = 0;
  for (; IsHexDigitChar(*String); String++) {
    UINT64 Digit = HexCharValue(*String);
    if (Value > (MAX_UINT64 - Digit) / 16) {
      *Data = MAX_UINT64;
      return RETURN_UNSUPPORTED;
    }
    Value = Value * 16 + Digit;
  }
  *Data = Value;
  return RETURN_SUCCESS;
}

RETURN_STATUS StrParseHexBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize) {
  PARSE_CHECK_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Buffer != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength),
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Length & 0x00000001) == 0, RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(MaxBufferSize >= Length / 2, RETURN_BUFFER_TOO_SMALL);

  // The terminator is not a digit, so this stops at the end of a short string.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHexDigitChar(String[Index])) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] = (UINT8)((HexCharValue(String[Index]) << 4) | HexCharValue(String[Index + 1]));
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS StrParseGuid(const CHAR16 *String, GUID *Guid) {
  PARSE_CHECK_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Guid != ((void *) 0), RETURN_INVALID_PARAMETER);

  // Group lengths in characters; a '-' follows each group but the last.
  static constexpr UINTN kGroups[] = {8, 4, 4, 4, 12};
  UINT8 Bytes[16];
  UINTN Filled = 0;
  for (UINTN Group = 0; Group < ARRAY_SIZE(kGroups); Group++) {
    UINTN Length = kGroups[Group];
    if (StrParseHexBytes(String, Length, Bytes + Filled, sizeof(Bytes) - Filled) != RETURN_SUCCESS) {
      return RETURN_UNSUPPORTED;
    }
    String += Length;
    Filled += Length / 2;
    if (Group + 1 < ARRAY_SIZE(kGroups)) {
      if (*String != u'-') {
        return RETURN_UNSUPPORTED;
      }
      String++;
    }
  }

  // Data1, Data2 and Data3 are written most significant first but stored
  // little-endian; Data4 is stored in text order.
  GUID Parsed;
  Parsed.Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Parsed.Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Parsed.Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  for (UINTN Index = 0; Index < 8; Index++) {
    Parsed.Data4[Index] = Bytes[8 + Index];
  }
  GuidCopy(Guid, &Parsed);
  return RETURN_SUCCESS;
}

namespace {

// A decimal number that must begin right at Cursor with a digit and stay
// at or below Limit; Cursor moves past it.
bool ParseBoundedDecimal(const CHAR16 *&Cursor, UINTN Limit, UINTN *Value) {
  if (!IsDecimalDigit(*Cursor)) {
    return false;
  }
  CHAR16 *End = NULL;
  if (StrParseDecimal(Cursor, &End, Value) != RETURN_SUCCESS || *Value > Limit) {
    return false;
  }
  Cursor = End;
  return true;
}

// "/n" with n at most Limit, when the text goes on with a '/'.
bool ParseOptionalPrefix(const CHAR16 *&Cursor, UINTN Limit) {
  if (*Cursor != u'/') {
    return true;
  }
  Cursor++;
  UINTN Prefix = 0;
  return ParseBoundedDecimal(Cursor, Limit, &Prefix);
}

}  // namespace

RETURN_STATUS StrParseIpv4(const CHAR16 *String, EFI_IPv4_ADDRESS *Address) {
  PARSE_CHECK_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != ((void *) 0), RETURN_INVALID_PARAMETER);

  const CHAR16 *Cursor = String;
  UINT8 Parts[4];
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Index != 0) {
      if (*Cursor != u'.') {
        return RETURN_INVALID_PARAMETER;
      }
      Cursor++;
    }
    UINTN Part = 0;
    if (!ParseBoundedDecimal(Cursor, 255, &Part)) {
      return RETURN_INVALID_PARAMETER;
    }
    Parts[Index] = (UINT8)Part;
  }
  if (!ParseOptionalPrefix(Cursor, 32) || *Cursor != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < 4; Index++) {
    Address->Addr[Index] = Parts[Index];
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS StrParseIpv6(const CHAR16 *String, EFI_IPv6_ADDRESS *Address) {
  PARSE_CHECK_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != ((void *) 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Address != ((void *) 0), RETURN_INVALID_PARAMETER);

  constexpr UINTN kNoCompression = 8 + 1;
  UINT16 Groups[8];
  UINTN Count = 0;
  // Where "::" stands, as the number of groups before it.
  UINTN CompressAt = kNoCompression;
  const CHAR16 *Cursor = String;

  if (Cursor[0] == u':') {
    if (Cursor[1] != u':') {
      return RETURN_INVALID_PARAMETER;
    }
    CompressAt = 0;
    Cursor += 2;
  }

  // Each round reads one group and the separator after it. The address may
  // also end right after "::", which is the only place a group may be
  // missing.
  bool AfterCompression = (CompressAt == 0);
  for (;;) {
    if (!IsHexDigitChar(*Cursor)) {
      if (AfterCompression) {
        break;
      }
      return RETURN_INVALID_PARAMETER;
    }
    UINTN Digits = 0;
    UINTN Value = 0;
    for (; IsHexDigitChar(*Cursor); Cursor++) {
      if (++Digits > 4) {
        return RETURN_INVALID_PARAMETER;
      }
      Value = Value * 16 + HexCharValue(*Cursor);
    }
    if (Count == ARRAY_SIZE(Groups)) {
      return RETURN_INVALID_PARAMETER;
    }
    Groups[Count++] = (UINT16)Value;
    AfterCompression = false;

    if (*Cursor != u':') {
      break;
    }
    if (Cursor[1] == u':') {
      if (CompressAt != kNoCompression) {
        return RETURN_INVALID_PARAMETER;
      }
      CompressAt = Count;
      Cursor += 2;
      AfterCompression = true;
    } else {
      Cursor++;
    }
  }

  if (!ParseOptionalPrefix(Cursor, 128) || *Cursor != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  if (CompressAt == kNoCompression ? Count != 8 : Count == 8) {
    return RETURN_INVALID_PARAMETER;
  }

  UINT8 Bytes[16] = {};
  UINTN Before = (CompressAt == kNoCompression) ? Count : CompressAt;
  UINTN After = Count - Before;
  for (UINTN Index = 0; Index < Before; Index++) {
    Bytes[2 * Index] = (UINT8)(Groups[Index] >> 8);
    Bytes[2 * Index + 1] = (UINT8)Groups[Index];
  }
  for (UINTN Index = 0; Index < After; Index++) {
    UINTN Slot = 8 - After + Index;
    Bytes[2 * Slot] = (UINT8)(Groups[Before + Index] >> 8);
    Bytes[2 * Slot + 1] = (UINT8)Groups[Before + Index];
  }
  for (UINTN Index = 0; Index < 16; Index++) {
    Address->Addr[Index] = Bytes[Index];
  }
  return RETURN_SUCCESS;
}

// Front ends of the print engine and the number-to-text helpers.
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include "PrintLibInternal.h"

namespace {

// Wraps the shared format engine in narrow and wide entry points and turns single integers into
// wide text. The variadic functions open an argument list and hand it to their list-taking forms
// or straight to PrintFormatCore, which counts in characters, so the wide path converts its byte
// size first. WideValueToText does without the format engine: it checks its arguments, gets
// reversed digits from PrintDigitsReversed and lays them out itself.
constexpr UINTN kValueTextMaxBufferSize = 2000001;  // bytes: 1,000,000 characters and a byte

}  // namespace

UINTN EFIAPI AsciiBufVPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker) {
  return PrintFormatCore(Buffer, BufferSize, 0, Format, Marker);
}

UINTN EFIAPI AsciiBufPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = AsciiBufVPrint(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}

// Null passes both alignment checks and is left to PrintFormatCore. The byte size is halved
// rounding down, so 5 bytes become 2 characters: one of text and the terminator.
UINTN EFIAPI WideBufVPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, VA_LIST Marker) {
  if (((UINTN)Buffer & 0x01) != 0) {
    ASSERT_TEXT(FALSE, "(((UINTN) (StartOfBuffer)) & 0x01) == 0");
    return 0;
  }
  if (((UINTN)Format & 0x01) != 0) {
    ASSERT_TEXT(FALSE, "(((UINTN) (FormatString)) & 0x01) == 0");
    return 0;
  }
  return PrintFormatCore(Buffer, BufferSize / sizeof(CHAR16),
                         PRINT_FLAG_OUTPUT_WIDE | PRINT_FLAG_FORMAT_WIDE, Format, Marker);
}

UINTN EFIAPI WideBufPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = WideBufVPrint(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}

// Buffer must hold PRINT_VALUE_TEXT_SIZE bytes, because the caller passes no size.
UINTN EFIAPI PrintValueText(CHAR8 *Buffer, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = PrintFormatCore(Buffer, PRINT_VALUE_TEXT_SIZE, 0, Format, Marker);
  VA_END(Marker);
  return Count;
}

RETURN_STATUS WideValueToText(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value,
                              UINTN Width) {
  if (Buffer == NULL) {
    ASSERT_TEXT(FALSE, "(Buffer != ((void *) 0))");
    return RETURN_INVALID_PARAMETER;
  }
  if (((UINTN)Buffer & 0x01) != 0) {
    ASSERT_TEXT(FALSE, "(((UINTN) Buffer & 0x01) == 0)");
    return RETURN_INVALID_PARAMETER;
  }
  if (BufferSize > kValueTextMaxBufferSize) {
    ASSERT_TEXT(FALSE,
                "(BufferSize <= ((_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength * sizeof "
                "(CHAR16)) + 1))");
    return RETURN_INVALID_PARAMETER;
  }

  BOOLEAN Hex = (Flags & VALUE_TEXT_HEX) != 0;
  BOOLEAN Negative = !Hex && Value < 0;
  // Negating after the cast to unsigned keeps INT64_MIN defined: it gives 2^63.
  UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;
  CHAR8 Digits[64];
  UINTN DigitCount = PrintDigitsReversed(Digits, Magnitude, Hex ? 16 : 10);
  UINTN Length = DigitCount + (Negative ? 1 : 0);
  if (Width < Length) {
    Width = Length;
  }
  // Width is below the buffer limit whenever it fits, so the product
  // cannot wrap once Width is bounded first.
  if (Width >= BufferSize || (Width + 1) * sizeof(CHAR16) > BufferSize) {
    // 1234 in 8 bytes needs (4 + 1) * 2 = 10 and fails here, before anything is written.
    ASSERT_TEXT(FALSE, "(BufferSize >= (Width + 1) * Increment)");
    return RETURN_BUFFER_TOO_SMALL;
  }

  CHAR16 Pad = (Flags & VALUE_TEXT_ZERO_PAD) != 0 ? u'0' : u' ';
  UINTN Out = 0;
  // Zeros go after the sign and blanks before it: -42 at width 5 is "-0042" or "  -42".
  if (Negative && Pad == u'0') {
    Buffer[Out++] = u'-';
  }
  for (UINTN Index = Length; Index < Width; Index++) {
    Buffer[Out++] = Pad;
  }
  if (Negative && Pad != u'0') {
    Buffer[Out++] = u'-';
  }
  for (UINTN Index = DigitCount; Index > 0; Index--) {
    Buffer[Out++] = (CHAR16)Digits[Index - 1];
  }
  Buffer[Out] = 0;
  return RETURN_SUCCESS;
}

// Buffer must hold WIDE_DECIMAL_BUFFER_CHARS characters, a size assumed here and not checked.
RETURN_STATUS WideValueToDecimal(CHAR16 *Buffer, INT64 Value) {
  return WideValueToText(Buffer, WIDE_DECIMAL_BUFFER_CHARS * sizeof(CHAR16), 0, Value, 0);
}

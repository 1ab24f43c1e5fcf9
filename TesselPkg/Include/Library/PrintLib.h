// Formatted printing: one engine for ASCII and wide text.
//
// Conversions: %a (ASCII string) %s %S (wide string) %c %d %u %x %X %p
// %g (EFI_GUID *) %t (EFI_TIME *) %r (status name); flags - + blank , 0 *
// . L l. Hexadecimal digits are upper case. Every argument takes one UINTN
// slot; %lx, %Ld ... take a 64-bit value, which on IA32 is two slots. A "*"
// width or precision must be passed as UINTN. Never pass outside text as the
// format: print it with "%s" or "%a".
#pragma once

#include <Base.h>

// Engine flags.
#define PRINT_FLAG_OUTPUT_WIDE 0x0040u
#define PRINT_FLAG_FORMAT_WIDE 0x0100u
#define PRINT_FLAG_COUNT_ONLY 0x2000u

// Size of the ASCII buffer of a nested %g, %t or %r conversion.
#define PRINT_VALUE_TEXT_SIZE 38

// Formats into Buffer of BufferSize characters of the output width (the
// terminator's place included) and always terminates when it writes. Returns
// the characters produced without the terminator; with
// PRINT_FLAG_COUNT_ONLY nothing is written and the return value is what an
// unlimited buffer would receive (saturating at MAX_UINTN). Bad arguments are
// assertions and give 0.
UINTN EFIAPI PrintFormatCore(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *Format,
                             VA_LIST Marker);

// ASCII format into ASCII output; BufferSize in bytes.
UINTN EFIAPI AsciiBufVPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, VA_LIST Marker);
UINTN EFIAPI AsciiBufPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);

// Wide format into wide output; BufferSize in bytes, Buffer and Format
// 2-byte aligned.
UINTN EFIAPI WideBufVPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, VA_LIST Marker);
UINTN EFIAPI WideBufPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);

// ASCII text of the nested conversions, into PRINT_VALUE_TEXT_SIZE bytes.
UINTN EFIAPI PrintValueText(CHAR8 *Buffer, const CHAR8 *Format, ...);

// WideValueToText flags.
#define VALUE_TEXT_ZERO_PAD 0x20u
#define VALUE_TEXT_HEX 0x80u

// Value as wide text into Buffer of BufferSize bytes: decimal with a leading
// "-" for a negative value, or (VALUE_TEXT_HEX) the 64-bit pattern in
// upper-case hexadecimal; with VALUE_TEXT_ZERO_PAD padded with leading zeros
// to Width characters. RETURN_INVALID_PARAMETER for a NULL or odd Buffer or a
// BufferSize above 2,000,001; RETURN_BUFFER_TOO_SMALL when the text and its
// terminator do not fit; each also an assertion, and Buffer is untouched.
RETURN_STATUS WideValueToText(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value,
                              UINTN Width);

// Decimal text of Value into a buffer of WIDE_DECIMAL_BUFFER_CHARS characters.
#define WIDE_DECIMAL_BUFFER_CHARS 21
RETURN_STATUS WideValueToDecimal(CHAR16 *Buffer, INT64 Value);

// The digit and fill steps of the print engine, shared by its front ends.
#pragma once

#include <Base.h>

// Room for the digits of any 64-bit value in any base with grouping commas
// and a sign, and for the nested %g, %t and %r texts.
#define PRINT_NUMBER_BUFFER_CHARS 38

// The digits of Value in Radix (10 or 16), least significant first, from
// "0123456789ABCDEF"; Buffer holds at least 64 characters. Returns the number
// of digits (1 for 0).
UINTN PrintDigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix);

// Count copies of Char, each Increment (1 or 2) bytes wide, from Buffer on
// but never at or past EndBuffer. Returns the position after the last copy.
UINT8 *PrintFillChars(UINT8 *Buffer, UINT8 *EndBuffer, UINTN Count, CHAR16 Char, UINTN Increment);

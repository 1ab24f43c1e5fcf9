// Console and pool front ends of the print engine (see PrintLib.h for the
// conversions).
#pragma once

#include <Uefi.h>

// Characters of one ConOutPrint; longer text is cut.
#define CON_OUT_PRINT_MAX_CHARS 8000

// Formats and writes to the system table's ConOut. Returns the characters
// printed; 0 when the text buffer cannot be allocated or OutputString fails.
UINTN EFIAPI ConOutPrint(const CHAR16 *Format, ...);

// A new pool string: String (NULL: none) followed by the formatted text. The
// old String is not freed. NULL when out of memory or when the size does not
// fit in a UINTN.
CHAR16 *EFIAPI StrJoinFormatV(const CHAR16 *String, const CHAR16 *Format, VA_LIST Marker);
CHAR16 *EFIAPI StrJoinFormat(const CHAR16 *String, const CHAR16 *Format, ...);

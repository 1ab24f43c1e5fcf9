// The data items of setvar, tested in this order on the text after '=':
//   "0x" and up to 16 hexadecimal digits   a number: 1, 2, 4 or 8 bytes,
//                                          little-endian (no digits: none)
//   "H" and an even count of hex digits    bytes, in text order
//   "S" and text                           the characters' low bytes
//   "L" and text                           UCS-2 characters
//   "P" and text, or "--" and text         a device path from its text form
//   an even count of hex digits            bytes, as "H"
//   anything else                          the characters' low bytes
// No item carries a terminator.
#pragma once

#include <Uefi.h>

// With Out NULL only *Size is worked out; otherwise the bytes go to Out,
// which holds *Size of them. EFI_INVALID_PARAMETER for a number or byte
// text that is not valid; EFI_NOT_FOUND for a device path that cannot be
// converted (or no converter).
EFI_STATUS SetvarParseData(const CHAR16 *Text, UINT8 *Out, UINTN *Size);

// Character rules shared by the console's screens and sinks.
#pragma once

#include <Uefi.h>

#include <string>

namespace Host::Console {

// Whether the console can show Char in a cell: printable characters of the
// 16-bit range. Control codes (C0, DEL, C1), surrogate halves, the private
// use area and the two non-characters have no glyph.
bool CanShow(CHAR16 Char);

// Whether a terminal gives Char two columns: the East Asian Wide and
// Fullwidth characters of the 16-bit range.
bool IsWide(CHAR16 Char);

// Appends the UTF-8 form of Code (at most U+10FFFF; a surrogate half or a
// larger value becomes U+FFFD).
void AppendUtf8(std::string &Out, UINT32 Code);

}  // namespace Host::Console

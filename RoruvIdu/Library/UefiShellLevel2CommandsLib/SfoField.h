// One field of a standard-format record, as parse reads it.
#pragma once

#include <Uefi.h>

// Finds column Column of the record Line (column 1 is the table name; each
// further column is a field that starts with ," and runs to its closing
// quote) and sets *Value to its text with the quotes taken off and "^^" and
// "^\"" turned into '^' and '"'. Works in place: Line is cut and rewritten.
// FALSE, with *Value NULL, when the line has no such column.
BOOLEAN SfoFieldAt(CHAR16 *Line, UINTN Column, CHAR16 **Value);

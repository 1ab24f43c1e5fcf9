// The reader of one standard-format field, kept apart from the command so
// it can be tested and fuzzed on its own.
#include "SfoField.h"

#include <Library/BaseLib.h>

namespace {

// The next separator at or after Text: a comma directly followed by a
// double quote; NULL when there is none.
CHAR16 *NextSeparator(CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (Text[0] == u',' && Text[1] == u'"') {
      return Text;
    }
  }
  return NULL;
}

// Past the quoted field that starts at Quote (its opening '"'): the
// character after its closing quote, or the end of the line when it has
// none. A caret takes the character after it into the field, so neither
// an escaped quote nor a comma inside the field ends it.
CHAR16 *PastField(CHAR16 *Quote) {
  CHAR16 *At = Quote + 1;
  while (*At != 0 && *At != u'"') {
    At += (At[0] == u'^' && At[1] != 0) ? 2 : 1;
  }
  return *At == u'"' ? At + 1 : At;
}

}  // namespace

BOOLEAN SfoFieldAt(CHAR16 *Line, UINTN Column, CHAR16 **Value) {
  *Value = NULL;
  // Column 1 is the table name, up to the first separator. Each further
  // column starts at the separator after the end of the one before: after
  // its closing quote, so a field that itself ends in ',' is not cut there.
  CHAR16 *Start = Line;
  CHAR16 *Scan = Line;
  for (UINTN Index = 1; Index < Column; Index++) {
    CHAR16 *Separator = NextSeparator(Scan);
    if (Separator == NULL) {
      return FALSE;
    }
    Start = Separator + 1;
    Scan = PastField(Start);
  }
  CHAR16 *End = NextSeparator(Scan);
  if (End != NULL) {
    *End = 0;
  }
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == u'"') {
    Start++;
  }
  UINTN Length = StrLen(Start);
  if (Length > 0 && Start[Length - 1] == u'"') {
    Start[--Length] = 0;
  }
  // "^^" is one '^' and "^\"" one '"', read left to right.
  UINTN To = 0;
  for (UINTN From = 0; Start[From] != 0; From++) {
    if (Start[From] == u'^' && (Start[From + 1] == u'^' || Start[From + 1] == u'"')) {
      From++;
    }
    Start[To++] = Start[From];
  }
  Start[To] = 0;
  *Value = Start;
  return TRUE;
}

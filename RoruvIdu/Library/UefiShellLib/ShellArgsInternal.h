// The parsed items behind SHELL_ARG_PACKAGE, shared by the parser and the
// queries.
#pragma once

#include <Library/ShellArgsLib.h>

// One parsed word or option, linked at the front of the package as it is
// completed, so the package runs from the last word to the first.
typedef struct {
  LIST_LINK Link;
  CHAR16 *Name;             // pool; the option as typed, NULL for a positional word
  SHELL_OPTION_KIND Kind;   // OptionPositional for positional words
  CHAR16 *Value;            // pool or NULL
  UINTN Position;           // MAX_UINTN for options
} SHELL_ARG_ITEM;

inline SHELL_ARG_ITEM *ShellArgItemFromLink(const LIST_LINK *Link) {
  return BASE_CR(Link, SHELL_ARG_ITEM, Link);
}

// Frees the item's strings and the record; the item must not be linked.
VOID ShellArgItemFree(SHELL_ARG_ITEM *Item);

// Case-insensitive equality through the platform's collation.
BOOLEAN ShellArgsEqualNoCase(const CHAR16 *First, const CHAR16 *Second);
// TRUE when Word begins with Prefix, exactly or without regard to case.
// *OutOfResources is set when the comparison could not be made.
BOOLEAN ShellArgsHasPrefix(const CHAR16 *Word, const CHAR16 *Prefix, BOOLEAN *OutOfResources);

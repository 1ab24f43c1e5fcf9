// Whether an unmatched word is a flag the command does not know, or a
// (possibly signed) number given as an argument.
#include <Library/DebugLib.h>
#include <Library/ShellArgsLib.h>

BOOLEAN ShellArgsLooksLikeFlag(const CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  ASSERT(Name != ((void *) 0));
  if (Name == NULL) {
    return FALSE;
  }
  if (Name[0] != u'-' && Name[0] != u'+' && Name[0] != u'/') {
    return FALSE;
  }
  if (AlwaysAllowNumbers && Name[0] != u'/' &&
      ShellCheckNumberText(Name + 1, /* ForceHex */ FALSE, /* StopAtSpace */ FALSE, TimeNumbers)) {
    return FALSE;
  }
  return TRUE;
}

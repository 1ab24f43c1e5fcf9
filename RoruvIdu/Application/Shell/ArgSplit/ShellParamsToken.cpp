// The word reader under the splitter, the first-word lookup and the
// help-request test.
#include "ShellArgSplit.h"

namespace {

// The index just past the word starting at Line[0] (a non-blank), or
// NotFound for an unclosed quoted part. A '^' steps over its follower, but
// never over the terminator: a trailing '^' ends the scan where it stands.
constexpr UINTN NotFound = ~static_cast<UINTN>(0);

UINTN ShellParamsWordEnd(const CHAR16 *Line) {
  UINTN Index = 0;
  BOOLEAN Quoted = FALSE;
  while (Line[Index] != u'\0') {
    CHAR16 Char = Line[Index];
    if (Char == u'^') {
      Index += (Line[Index + 1] != u'\0') ? 2 : 1;
      continue;
    }
    if (Char == u'"') {
      Quoted = !Quoted;
    } else if (Char == u' ' && !Quoted) {
      break;
    }
    Index++;
  }
  return Quoted ? NotFound : Index;
}

// Removes the escapes (and the quotes on request) in place, in one pass; a
// '^' with nothing after it is dropped.
VOID ShellParamsCleanWord(CHAR16 *Word, BOOLEAN StripQuotes) {
  UINTN Read = 0;
  UINTN Write = 0;
  while (Word[Read] != u'\0') {
    CHAR16 Char = Word[Read];
    if (Char == u'^') {
      if (Word[Read + 1] == u'\0') {
        break;
      }
      Word[Write++] = Word[Read + 1];
      Read += 2;
      continue;
    }
    Read++;
    if (Char == u'"' && StripQuotes) {
      continue;
    }
    Word[Write++] = Char;
  }
  Word[Write] = u'\0';
}

}  // namespace

EFI_STATUS ShellParamsNextToken(CHAR16 **Walker, CHAR16 *Buffer, UINTN BufferSize, BOOLEAN StripQuotes) {
  if (Walker == NULL || *Walker == NULL || Buffer == NULL || BufferSize < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Start = *Walker;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == u'\0') {
    *Walker = NULL;
    return EFI_INVALID_PARAMETER;
  }
  UINTN End = ShellParamsWordEnd(Start);
  if (End == NotFound) {
    *Walker = NULL;
    return EFI_NOT_FOUND;
  }
  // A word longer than the buffer is cut, as a bounded copy would.
  UINTN Keep = BufferSize / sizeof(CHAR16) - 1;
  if (Keep > End) {
    Keep = End;
  }
  for (UINTN Index = 0; Index < Keep; Index++) {
    Buffer[Index] = Start[Index];
  }
  Buffer[Keep] = u'\0';
  *Walker = Start + End;
  ShellParamsCleanWord(Buffer, StripQuotes);
  return EFI_SUCCESS;
}

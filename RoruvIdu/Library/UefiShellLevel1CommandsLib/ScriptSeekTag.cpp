// The walk over a running script's lines that finds the partner of a block
// line (for/endfor, if/else/endif) or a label outside every block.
#include "Level1Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// The command word of a line: leading blanks and tabs skipped, cut at the
// first blank (a tab does not cut). A new pool string, or NULL.
CHAR16 *ScriptLineWord(const SHELL_SCRIPT_LINE *Line) {
  if (Line->LineText == NULL) {
    return NULL;
  }
  const CHAR16 *Start = Line->LineText;
  while (*Start == u' ' || *Start == u'\t') {
    Start++;
  }
  UINTN Length = 0;
  while (Start[Length] != u'\0' && Start[Length] != u' ') {
    Length++;
  }
  CHAR16 *Word = static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
  if (Word == NULL) {
    return NULL;
  }
  MemCopy(Word, Start, Length * sizeof(CHAR16));
  Word[Length] = u'\0';
  return Word;
}

struct SeekSearch {
  const CHAR16 *CloseTag;
  const CHAR16 *OpenTag;
  const CHAR16 *Label;
  UINTN Count;
};

// Counts the line into the search; TRUE when it is the target.
BOOLEAN SeekLineIsTarget(SeekSearch &Search, const SHELL_SCRIPT_LINE *Line) {
  CHAR16 *Word = ScriptLineWord(Line);
  if (Word == NULL) {
    return FALSE;
  }
  BOOLEAN Target = FALSE;
  if (ShellCommandStriColl(Word, Search.OpenTag) == 0) {
    Search.Count++;
  } else {
    if (ShellCommandStriColl(Word, Search.CloseTag) == 0) {
      if (Search.Count > 0) {
        Search.Count--;
      }
      Target = Search.Label == NULL && Search.Count == 0;
    }
    if (Search.Label != NULL && Search.Count == 0 && ShellCommandStriColl(Word, Search.Label) == 0) {
      Target = TRUE;
    }
  }
  PoolFree(Word);
  return Target;
}

}  // namespace

BOOLEAN ScriptSeekTag(SCRIPT_WALK Walk, const CHAR16 *CloseTag, const CHAR16 *OpenTag, const CHAR16 *Label,
                      SHELL_SCRIPT *Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround) {
  if (Script == NULL || Walk == NULL || CloseTag == NULL || OpenTag == NULL) {
    return FALSE;
  }
  LIST_LINK *Head = &Script->LineList;
  // Past the end the walk starts from the head, as it would after the last line.
  LIST_LINK *Start = Script->CurrentLine != NULL ? &Script->CurrentLine->Link : Head;
  SeekSearch Search = {CloseTag, OpenTag, Label, Label == NULL ? (UINTN)1 : (UINTN)0};
  LIST_LINK *Found = NULL;
  if (!NodeIsListHead(Head, Start)) {
    for (LIST_LINK *Link = Walk(Head, Start); !NodeIsListHead(Head, Link); Link = Walk(Head, Link)) {
      if (SeekLineIsTarget(Search, BASE_CR(Link, SHELL_SCRIPT_LINE, Link))) {
        Found = Link;
        break;
      }
    }
  }
  if (Found == NULL && WrapAround) {
    // The line the search began at is where the second pass stops, unseen.
    for (LIST_LINK *Link = Walk(Head, Head); Link != Start && !NodeIsListHead(Head, Link); Link = Walk(Head, Link)) {
      if (SeekLineIsTarget(Search, BASE_CR(Link, SHELL_SCRIPT_LINE, Link))) {
        Found = Link;
        break;
      }
    }
  }
  if (Found == NULL) {
    return FALSE;
  }
  if (!FindOnly) {
    LIST_LINK *Next = MovePast ? Walk(Head, Found) : Found;
    Script->CurrentLine = NodeIsListHead(Head, Next) ? NULL : BASE_CR(Next, SHELL_SCRIPT_LINE, Link);
  }
  return TRUE;
}

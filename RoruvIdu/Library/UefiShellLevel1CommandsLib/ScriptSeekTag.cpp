// The walk over a running script's lines that finds the partner of a block
// line (for/endfor, if/else/endif) or a label outside every block.
#include "Level1Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// A word this long or shorter is compared from the stack; a longer one
// (a long label) from a pool copy.
constexpr UINTN kWordOnStack = 63;
// A script holds at most 999,998 lines; a walk over a damaged list ends there.
constexpr UINTN kMaxWalkSteps = 999998;

// The command word of a line: leading blanks and tabs skipped, cut at the
// first blank (a tab does not cut). Written into Small when it fits, else
// into a new pool string left in *Pool; NULL when out of pool.
const CHAR16 *ScriptLineWord(const SHELL_SCRIPT_LINE *Line, CHAR16 (&Small)[kWordOnStack + 1], CHAR16 **Pool) {
  *Pool = NULL;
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
  CHAR16 *Word = Small;
  if (Length > kWordOnStack) {
    Word = *Pool = static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
    if (Word == NULL) {
      return NULL;
    }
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
  CHAR16 Small[kWordOnStack + 1];
  CHAR16 *Pool = NULL;
  const CHAR16 *Word = ScriptLineWord(Line, Small, &Pool);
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
  if (Pool != NULL) {
    PoolFree(Pool);
  }
  return Target;
}

// One step of the walk. The steps follow the links themselves rather than
// go through Walk, whose check of the whole list on every step would make a
// jump cost the script's length per line passed (and a chain of jumps the
// square of it); the walks below stop at a NULL link and at the bound.
LIST_LINK *SeekStep(BOOLEAN Backward, LIST_LINK *Link) {
  return Backward ? Link->BackLink : Link->ForwardLink;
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
  const BOOLEAN Backward = Walk == GetNodeBefore;
  UINTN Steps = 0;
  if (Start != Head) {
    for (LIST_LINK *Link = SeekStep(Backward, Start); Link != NULL && Link != Head && Steps < kMaxWalkSteps;
         Link = SeekStep(Backward, Link), Steps++) {
      if (SeekLineIsTarget(Search, BASE_CR(Link, SHELL_SCRIPT_LINE, Link))) {
        Found = Link;
        break;
      }
    }
  }
  if (Found == NULL && WrapAround) {
    // The line the search began at is where the second pass stops, unseen.
    Steps = 0;
    for (LIST_LINK *Link = SeekStep(Backward, Head); Link != NULL && Link != Start && Link != Head && Steps < kMaxWalkSteps;
         Link = SeekStep(Backward, Link), Steps++) {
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
    LIST_LINK *Next = MovePast ? SeekStep(Backward, Found) : Found;
    Script->CurrentLine = Next == NULL || Next == Head ? NULL : BASE_CR(Next, SHELL_SCRIPT_LINE, Link);
  }
  return TRUE;
}

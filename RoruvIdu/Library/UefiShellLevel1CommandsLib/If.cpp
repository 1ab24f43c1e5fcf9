// if [/i] [/s] condition then: when the condition is false, the running
// script moves past the block the line opens, to the line after its else
// or endif. A true condition leaves the script where it is.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

#include "IfExpression.h"
#include "Level1Internal.h"

namespace {

enum class BlockTag { Other, If, Else, Endif };

// The line's command word: leading blanks and tabs skipped, cut at the
// first blank (a tab does not cut).
BlockTag TagOf(const SHELL_SCRIPT_LINE *Line) {
  const CHAR16 *Text = Line->LineText;
  if (Text == NULL) {
    return BlockTag::Other;
  }
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  CHAR16 Word[6];
  UINTN Length = 0;
  for (; Text[Length] != u'\0' && Text[Length] != u' '; Length++) {
    if (Length == ARRAY_SIZE(Word) - 1) {
      return BlockTag::Other;  // longer than any tag
    }
    Word[Length] = Text[Length];
  }
  Word[Length] = u'\0';
  if (ShellCommandStriColl(Word, u"if") == 0) {
    return BlockTag::If;
  }
  if (ShellCommandStriColl(Word, u"else") == 0) {
    return BlockTag::Else;
  }
  if (ShellCommandStriColl(Word, u"endif") == 0) {
    return BlockTag::Endif;
  }
  return BlockTag::Other;
}

// The line that ends the block the current line opens: its endif, or with
// StopAtElse an else of the same depth that comes first. NULL when the
// script ends before it.
// The walk follows the links itself: the list operations check the whole
// list on every step, which would make each if cost the square of the
// script's length.
SHELL_SCRIPT_LINE *FindBlockEnd(SHELL_SCRIPT *Script, BOOLEAN StopAtElse) {
  UINTN Depth = 1;
  const LIST_LINK *Head = &Script->LineList;
  for (LIST_LINK *Link = Script->CurrentLine->Link.ForwardLink; Link != NULL && Link != Head;
       Link = Link->ForwardLink) {
    SHELL_SCRIPT_LINE *Line = BASE_CR(Link, SHELL_SCRIPT_LINE, Link);
    switch (TagOf(Line)) {
      case BlockTag::If:
        Depth++;
        break;
      case BlockTag::Else:
        if (StopAtElse && Depth == 1) {
          return Line;
        }
        break;
      case BlockTag::Endif:
        if (--Depth == 0) {
          return Line;
        }
        break;
      case BlockTag::Other:
        break;
    }
  }
  return NULL;
}

// Matches every if line of the script with its endif and first else in one
// pass, as the search from each if would (an endif closes the innermost
// open if; one with none open closes nothing). The lines do not change
// once loaded, so this is done once per script, the first time an if asks,
// and nested ifs cost their number and not its square. FALSE when out of
// pool: then every if searches for itself.
BOOLEAN MatchBlocks(SHELL_SCRIPT *Script) {
  UINTN Capacity = 64;
  UINTN Depth = 0;
  SHELL_SCRIPT_LINE **Open = static_cast<SHELL_SCRIPT_LINE **>(PoolAlloc(Capacity * sizeof(SHELL_SCRIPT_LINE *)));
  if (Open == NULL) {
    return FALSE;
  }
  const LIST_LINK *Head = &Script->LineList;
  for (LIST_LINK *Link = Head->ForwardLink; Link != NULL && Link != Head; Link = Link->ForwardLink) {
    SHELL_SCRIPT_LINE *Line = BASE_CR(Link, SHELL_SCRIPT_LINE, Link);
    switch (TagOf(Line)) {
      case BlockTag::If:
        if (Depth == Capacity) {
          SHELL_SCRIPT_LINE **Larger = static_cast<SHELL_SCRIPT_LINE **>(
              PoolRealloc(Capacity * sizeof(SHELL_SCRIPT_LINE *), 2 * Capacity * sizeof(SHELL_SCRIPT_LINE *), Open));
          if (Larger == NULL) {
            PoolFree(Open);
            return FALSE;
          }
          Open = Larger;
          Capacity *= 2;
        }
        Line->IfEnd = NULL;
        Line->IfElse = NULL;
        Open[Depth++] = Line;
        break;
      case BlockTag::Else:
        if (Depth > 0 && Open[Depth - 1]->IfElse == NULL) {
          Open[Depth - 1]->IfElse = Line;
        }
        break;
      case BlockTag::Endif:
        Line->IfStart = NULL;
        if (Depth > 0) {
          Line->IfStart = Open[Depth - 1];
          Open[--Depth]->IfEnd = Line;
        }
        break;
      case BlockTag::Other:
        break;
    }
  }
  PoolFree(Open);
  Script->IfBlocksMatched = TRUE;
  return TRUE;
}

// FindBlockEnd, from the matched blocks when the current line is an if
// line (a line such as "@if" is not one, and searches for itself).
SHELL_SCRIPT_LINE *BlockEndOf(SHELL_SCRIPT *Script, BOOLEAN StopAtElse) {
  SHELL_SCRIPT_LINE *Line = Script->CurrentLine;
  if (TagOf(Line) != BlockTag::If || (!Script->IfBlocksMatched && !MatchBlocks(Script))) {
    return FindBlockEnd(Script, StopAtElse);
  }
  if (StopAtElse && Line->IfElse != NULL) {
    return Line->IfElse;
  }
  return Line->IfEnd;
}

}  // namespace

BOOLEAN IfEndifClosesKnown(SHELL_SCRIPT *Script, BOOLEAN *Closes) {
  SHELL_SCRIPT_LINE *Line = Script->CurrentLine;
  if (TagOf(Line) != BlockTag::Endif || (!Script->IfBlocksMatched && !MatchBlocks(Script))) {
    return FALSE;
  }
  *Closes = Line->IfStart != NULL;
  return TRUE;
}

namespace {

SHELL_SCRIPT *RunningScript() {
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  return Script != NULL && Script->CurrentLine != NULL &&
                 &Script->CurrentLine->Link != &Script->LineList
             ? Script
             : NULL;
}

}  // namespace

EFI_STATUS IfSkipToElseOrEndif(BOOLEAN Result) {
  if (Result) {
    return EFI_SUCCESS;
  }
  SHELL_SCRIPT *Script = RunningScript();
  if (Script == NULL) {
    return EFI_NOT_FOUND;
  }
  SHELL_SCRIPT_LINE *Target = BlockEndOf(Script, /* StopAtElse */ TRUE);
  if (Target == NULL) {
    return EFI_NOT_FOUND;
  }
  LIST_LINK *Next = Target->Link.ForwardLink;
  Script->CurrentLine = Next == NULL || Next == &Script->LineList ? NULL : BASE_CR(Next, SHELL_SCRIPT_LINE, Link);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI IfCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Status);
  Status = ShellLibRebind();
  ASSERT_EFI_ERROR(Status);

  SHELL_SCRIPT *Script = RunningScript();
  if (Script == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"if");
    return SHELL_UNSUPPORTED;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = gEfiShellParametersProtocol;
  if (Parameters == NULL || Parameters->Argc < 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN LineNumber = Script->CurrentLine->LineNumber;
  if (BlockEndOf(Script, /* StopAtElse */ FALSE) == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndIf", u"If", LineNumber);
    return SHELL_DEVICE_ERROR;
  }

  IF_FLAGS Flags;
  UINTN Start = IfTakeFlags(Parameters->Argv, Parameters->Argc, &Flags);
  BOOLEAN Value = FALSE;
  UINTN Deciding = 0;
  SHELL_STATUS Result =
      IfEvaluateCondition(Parameters->Argv, Parameters->Argc, Start, &Flags, LineNumber, &Value, &Deciding);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (EFI_ERROR(IfSkipToElseOrEndif(Value))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_IF_SYNTAX_AFTER, gShellLevel1HiiHandle, u"if", Parameters->Argv[Deciding]);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

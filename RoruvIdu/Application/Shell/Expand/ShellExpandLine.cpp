// The expansion of one command line, step by step. Every step reads the
// line whole and hands on a new pool string sized for its result, so no step
// can leave a cut line behind it.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "../ArgSplit/ShellArgSplit.h"
#include "ShellExpandInternal.h"

SHELL_EXPAND_SERVICES gShellExpandServices;

namespace {

// A loop over a damaged list ends where a valid one must have ended.
constexpr UINTN kMaxListMembers = 999998;

// A pool copy of Count characters of Source, terminated; NULL when out of
// pool.
CHAR16 *ShellExpandCopyOf(CONST CHAR16 *Source, UINTN Count) {
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAlloc((Count + 1) * sizeof(CHAR16)));
  if (Copy != NULL) {
    MemCopy(Copy, Source, Count * sizeof(CHAR16));
    Copy[Count] = u'\0';
  }
  return Copy;
}

// Puts the built text in place of *Line.
EFI_STATUS ShellExpandTakeText(SHELL_EXPAND_TEXT *Text, CHAR16 **Line) {
  CHAR16 *Result = NULL;
  EFI_STATUS Status = ShellExpandTextFinish(Text, &Result);
  if (!EFI_ERROR(Status)) {
    PoolFree(*Line);
    *Line = Result;
  }
  return Status;
}

// Ends a step that built Text: the text takes *Line's place when the step
// changed something and met no error (Status), and is dropped otherwise.
EFI_STATUS ShellExpandEndStep(SHELL_EXPAND_TEXT *Text, CHAR16 **Line, EFI_STATUS Status, BOOLEAN Changed) {
  if (EFI_ERROR(Status) || !Changed) {
    // The text is dropped whatever its own state, so it is not finished
    // first (which would allocate for an empty one).
    if (Text->Buffer != NULL) {
      PoolFree(Text->Buffer);
      Text->Buffer = NULL;
    }
    return Status;
  }
  return ShellExpandTakeText(Text, Line);
}

// The alias text for the command word [Word, +Length), or NULL when the word
// is empty, is a command or has no alias.
CONST CHAR16 *ShellExpandAliasOf(CONST CHAR16 *Word, UINTN Length, EFI_STATUS *Status) {
  if (Length == 0 || gShellExpandServices.GetAlias == NULL) {
    return NULL;
  }
  CHAR16 *Name = ShellExpandCopyOf(Word, Length);
  if (Name == NULL) {
    *Status = EFI_OUT_OF_RESOURCES;
    return NULL;
  }
  CONST CHAR16 *Value = NULL;
  if (gShellExpandServices.IsCommand == NULL || !gShellExpandServices.IsCommand(Name)) {
    Value = gShellExpandServices.GetAlias(Name, NULL);
  }
  PoolFree(Name);
  return Value;
}

// One pass of the alias step over *Line; with Text NULL it only looks, and
// stops at the first alias found.
EFI_STATUS ShellExpandAliasesPass(CHAR16 **Line, SHELL_EXPAND_TEXT *Text, BOOLEAN *Replaced) {
  CONST CHAR16 *LineEnd = *Line + ShellExpandLength(*Line);
  SHELL_EXPAND_FINDER Quotes;
  ShellExpandFinderInit(&Quotes, u'"');
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN AfterPipe = FALSE;
  for (CONST CHAR16 *Start = *Line;;) {
    CONST CHAR16 *Pipe = ShellExpandNextPipe(Start, &Quotes);
    CONST CHAR16 *End = (Pipe != NULL) ? Pipe : LineEnd;
    CONST CHAR16 *Word = ShellExpandSegmentBody(Start, End, AfterPipe);
    CONST CHAR16 *WordEnd = Word;
    while (WordEnd < End && *WordEnd != u' ') {
      WordEnd++;
    }
    CONST CHAR16 *Alias = ShellExpandAliasOf(Word, static_cast<UINTN>(WordEnd - Word), &Status);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Alias != NULL) {
      *Replaced = TRUE;
      if (Text == NULL) {
        break;
      }
    }
    if (Text != NULL) {
      ShellExpandTextAppend(Text, Start, static_cast<UINTN>(Word - Start));
      if (Alias != NULL) {
        ShellExpandTextAppend(Text, Alias, ShellExpandLength(Alias));
      } else {
        ShellExpandTextAppend(Text, Word, static_cast<UINTN>(WordEnd - Word));
      }
      ShellExpandTextAppend(Text, WordEnd, static_cast<UINTN>(End - WordEnd));
    }
    if (Pipe == NULL) {
      break;
    }
    if (Text != NULL) {
      ShellExpandTextAppend(Text, Pipe, 1);
    }
    Start = Pipe + 1;
    AfterPipe = TRUE;
  }
  return Status;
}

// The first word of every pipe segment (up to its first blank) that is no
// command is replaced by its alias, used verbatim. Segments are taken from
// the text as typed, so an alias text holding a '|' adds a pipe without
// having its own words aliased. The line is copied only when some word has
// an alias: a first pass looks, and most lines have none.
EFI_STATUS ShellExpandAliases(CHAR16 **Line) {
  if (gShellExpandServices.GetAlias == NULL) {
    return EFI_SUCCESS;
  }
  BOOLEAN Any = FALSE;
  EFI_STATUS Status = ShellExpandAliasesPass(Line, NULL, &Any);
  if (EFI_ERROR(Status) || !Any) {
    return Status;
  }
  SHELL_EXPAND_TEXT Text;
  ShellExpandTextInit(&Text);
  BOOLEAN Replaced = FALSE;
  Status = ShellExpandAliasesPass(Line, &Text, &Replaced);
  return ShellExpandEndStep(&Text, Line, Status, Replaced);
}

// Every name of the environment list, in list order, replaced everywhere
// by its value; a value put in by one name can hold a reference that a later
// name replaces.
EFI_STATUS ShellExpandVariables(CHAR16 **Line) {
  if (gShellExpandServices.GetEnv == NULL) {
    return EFI_SUCCESS;
  }
  // A reference takes two '%'; a line with fewer has none, and no value can
  // be put into it to add one. Such a line (most of a loop's) asks for no
  // list of names, which the shell builds afresh on every call.
  CONST CHAR16 *Percent = StrStr(*Line, u"%");
  if (Percent == NULL || StrStr(Percent + 1, u"%") == NULL) {
    return EFI_SUCCESS;
  }
  CONST CHAR16 *ShellNames = gShellExpandServices.GetEnv(NULL);
  if (ShellNames == NULL) {
    return EFI_SUCCESS;
  }
  UINTN Longest = 0;
  UINTN Total = 0;
  for (CONST CHAR16 *Name = ShellNames; *Name != u'\0';) {
    const UINTN Length = ShellExpandLength(Name);
    if (Length > SHELL_EXPAND_MAX_LENGTH || Total > MAX_UINTN / sizeof(CHAR16) - Length - 2) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Longest = MAX(Longest, Length);
    Total += Length + 1;
    Name += Length + 1;
  }
  // The list is read while values are asked for, which a shell may answer
  // in the same buffer: the names are kept in a copy of their own.
  PoolPtr<CHAR16> Names(ShellExpandCopyOf(ShellNames, Total));
  // "%" name "%" and the terminator.
  PoolPtr<CHAR16> Reference(static_cast<CHAR16 *>(PoolAlloc((Longest + 3) * sizeof(CHAR16))));
  EFI_STATUS Status = (Names.Get() == NULL || Reference.Get() == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  for (CONST CHAR16 *Name = Names.Get(); !EFI_ERROR(Status) && *Name != u'\0';) {
    const UINTN Length = ShellExpandLength(Name);
    Reference[0] = u'%';
    MemCopy(Reference.Get() + 1, Name, Length * sizeof(CHAR16));
    Reference[Length + 1] = u'%';
    Reference[Length + 2] = u'\0';
    // A value is asked for only when the line, as the names before left it,
    // holds the reference: asking costs a copy handed out for the line, and
    // a name the line does not hold can change nothing.
    if (StrStr(*Line, Reference.Get()) != NULL) {
      CONST CHAR16 *Value = gShellExpandServices.GetEnv(Name);
      if (Value != NULL) {
        Status = ShellExpandReplaceAll(Line, Reference.Get(), Value);
      }
    }
    Name += Length + 1;
  }
  return Status;
}

EFI_STATUS ShellExpandLoopVariablesFrom(CHAR16 **Line, LIST_LINK *Head);

// Where the text that loop variables may change begins: after the index
// word of a "for" line, which names the loop's variable and must reach the
// for command as written even when an outer loop uses the same letter;
// the line's start otherwise.
UINTN ShellExpandLoopTextStart(CONST CHAR16 *Line) {
  UINTN At = 0;
  while (Line[At] == u' ' || Line[At] == u'\t') {
    At++;
  }
  CONST CHAR16 *Word = &Line[At];
  BOOLEAN For = (Word[0] == u'f' || Word[0] == u'F') && (Word[1] == u'o' || Word[1] == u'O') &&
                (Word[2] == u'r' || Word[2] == u'R') && (Word[3] == u' ' || Word[3] == u'\t');
  if (!For) {
    return 0;
  }
  At += 3;
  while (Line[At] == u' ' || Line[At] == u'\t') {
    At++;
  }
  while (Line[At] != u'\0' && Line[At] != u' ' && Line[At] != u'\t') {
    At++;
  }
  return At;
}

// The running script's loop variables, each text replaced by its value.
EFI_STATUS ShellExpandLoopVariables(CHAR16 **Line) {
  if (gShellExpandServices.LoopVariables == NULL) {
    return EFI_SUCCESS;
  }
  LIST_LINK *Head = gShellExpandServices.LoopVariables();
  if (Head == NULL || IsListEmpty(Head)) {
    return EFI_SUCCESS;
  }
  const UINTN Keep = ShellExpandLoopTextStart(*Line);
  if (Keep != 0) {
    // Only the text after the index word is expanded; the word stays.
    CHAR16 *Rest = ShellExpandCopyOf(*Line + Keep, ShellExpandLength(*Line + Keep));
    if (Rest == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = ShellExpandLoopVariablesFrom(&Rest, Head);
    SHELL_EXPAND_TEXT Text;
    ShellExpandTextInit(&Text);
    ShellExpandTextAppend(&Text, *Line, Keep);
    ShellExpandTextAppend(&Text, Rest, ShellExpandLength(Rest));
    PoolFree(Rest);
    return ShellExpandEndStep(&Text, Line, Status, TRUE);
  }
  return ShellExpandLoopVariablesFrom(Line, Head);
}

// Each loop variable of the list Head replaced in *Line.
EFI_STATUS ShellExpandLoopVariablesFrom(CHAR16 **Line, LIST_LINK *Head) {
  UINTN Members = 0;
  for (LIST_LINK *Link = Head->ForwardLink; Link != NULL && Link != Head; Link = Link->ForwardLink) {
    if (++Members > kMaxListMembers) {
      ASSERT(Members <= kMaxListMembers);
      break;
    }
    SHELL_ALIAS_NODE *Variable = BASE_CR(Link, SHELL_ALIAS_NODE, Link);
    if (Variable->Alias == NULL) {
      continue;
    }
    CONST CHAR16 *Value = (Variable->CommandString != NULL) ? Variable->CommandString : u"";
    EFI_STATUS Status = ShellExpandReplaceAll(Line, Variable->Alias, Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// A letter or '_' first, then letters, digits or '_'.
BOOLEAN ShellExpandIsName(CONST CHAR16 *Start, CONST CHAR16 *End) {
  for (CONST CHAR16 *Walk = Start; Walk < End; Walk++) {
    CHAR16 Char = *Walk;
    BOOLEAN Letter = (Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') || Char == u'_';
    BOOLEAN Digit = Char >= u'0' && Char <= u'9';
    if (!Letter && !(Digit && Walk != Start)) {
      return FALSE;
    }
  }
  return Start < End;
}

// References to names that are not set are cut out. The walk reads the line
// as it was before any cut (a cut text holds no quote, and the character
// before each later position keeps its meaning), so its searches only move
// forward.
EFI_STATUS ShellExpandRemoveUnknown(CHAR16 **Line) {
  CONST CHAR16 *Source = *Line;
  SHELL_EXPAND_FINDER Quotes;
  SHELL_EXPAND_FINDER Percents;
  ShellExpandFinderInit(&Quotes, u'"');
  ShellExpandFinderInit(&Percents, u'%');
  SHELL_EXPAND_TEXT Text;
  ShellExpandTextInit(&Text);
  CONST CHAR16 *Copied = Source;
  BOOLEAN Cut = FALSE;
  for (CONST CHAR16 *Walk = Source;;) {
    CONST CHAR16 *FirstQuote = ShellExpandFinderNext(&Quotes, Walk);
    CONST CHAR16 *FirstPercent = ShellExpandFinderNext(&Percents, Walk);
    if (FirstPercent == NULL) {
      break;
    }
    CONST CHAR16 *SecondPercent = ShellExpandFinderNext(&Percents, FirstPercent + 1);
    if (SecondPercent == NULL) {
      break;
    }
    if (FirstQuote != NULL && FirstQuote < FirstPercent) {
      // A quoted part that ends before the '%' is passed over; one that
      // holds it no longer counts, since references inside quotes are
      // expanded.
      CONST CHAR16 *Closing = ShellExpandFinderNext(&Quotes, FirstQuote + 1);
      Walk = (Closing != NULL && Closing < FirstPercent) ? Closing + 1 : FirstPercent;
      continue;
    }
    if (FirstQuote != NULL && FirstQuote < SecondPercent) {
      // The pair spans a quote: no reference.
      Walk = FirstQuote;
      continue;
    }
    if (ShellExpandIsName(FirstPercent + 1, SecondPercent)) {
      ShellExpandTextAppend(&Text, Copied, static_cast<UINTN>(FirstPercent - Copied));
      Copied = SecondPercent + 1;
      Cut = TRUE;
    }
    // Also for "%%" and for text that is no name.
    Walk = SecondPercent + 1;
  }
  if (!Cut) {
    return EFI_SUCCESS;
  }
  ShellExpandTextAppend(&Text, Copied, ShellExpandLength(Copied));
  return ShellExpandTakeText(&Text, Line);
}

// TRUE when a word of [Start, End), read as the word splitter reads it with
// quotes stripped, begins with "-?".
BOOLEAN ShellExpandAsksHelp(CONST CHAR16 *Start, CONST CHAR16 *End, EFI_STATUS *Status) {
  BOOLEAN Question = FALSE;
  for (CONST CHAR16 *Walk = Start; Walk < End && !Question; Walk++) {
    Question = *Walk == u'?';
  }
  if (!Question) {
    return FALSE;
  }
  const UINTN Length = static_cast<UINTN>(End - Start);
  PoolPtr<CHAR16> Segment(ShellExpandCopyOf(Start, Length));
  PoolPtr<CHAR16> Word(static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16))));
  if (Segment.Get() == NULL || Word.Get() == NULL) {
    *Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }
  BOOLEAN Asks = FALSE;
  CHAR16 *Walker = Segment.Get();
  while (!Asks && Walker != NULL && *Walker != u'\0') {
    if (EFI_ERROR(ShellParamsNextToken(&Walker, Word.Get(), (Length + 1) * sizeof(CHAR16), /* StripQuotes */ TRUE))) {
      break;
    }
    Asks = Word[0] == u'-' && Word[1] == u'?';
  }
  return Asks;
}

// A pipe segment with a word that begins with "-?" becomes a call of the
// help command: "help " goes in front of its command word.
EFI_STATUS ShellExpandHelpRequests(CHAR16 **Line) {
  // A request holds a '?': a line without one, which is nearly every line,
  // is not copied segment by segment for nothing.
  if (StrStr(*Line, u"?") == NULL) {
    return EFI_SUCCESS;
  }
  CONST CHAR16 *LineEnd = *Line + ShellExpandLength(*Line);
  SHELL_EXPAND_FINDER Quotes;
  ShellExpandFinderInit(&Quotes, u'"');
  SHELL_EXPAND_TEXT Text;
  ShellExpandTextInit(&Text);
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Asked = FALSE;
  BOOLEAN AfterPipe = FALSE;
  for (CONST CHAR16 *Start = *Line;;) {
    CONST CHAR16 *Pipe = ShellExpandNextPipe(Start, &Quotes);
    CONST CHAR16 *End = (Pipe != NULL) ? Pipe : LineEnd;
    CONST CHAR16 *Body = ShellExpandSegmentBody(Start, End, AfterPipe);
    if (ShellExpandAsksHelp(Body, End, &Status)) {
      ShellExpandTextAppend(&Text, Start, static_cast<UINTN>(Body - Start));
      ShellExpandTextAppend(&Text, u"help ", 5);
      ShellExpandTextAppend(&Text, Body, static_cast<UINTN>(End - Body));
      Asked = TRUE;
    } else {
      ShellExpandTextAppend(&Text, Start, static_cast<UINTN>(End - Start));
    }
    if (EFI_ERROR(Status) || Pipe == NULL) {
      break;
    }
    ShellExpandTextAppend(&Text, Pipe, 1);
    Start = Pipe + 1;
    AfterPipe = TRUE;
  }
  return ShellExpandEndStep(&Text, Line, Status, Asked);
}

EFI_STATUS ShellExpandSteps(CHAR16 **Line) {
  if (ShellExpandLength(*Line) > SHELL_EXPAND_MAX_LENGTH) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ShellTrimBlanks(Line);
  EFI_STATUS Status = ShellExpandAliases(Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellTrimBlanks(Line);
  Status = ShellExpandVariables(Line);
  if (!EFI_ERROR(Status)) {
    Status = ShellExpandLoopVariables(Line);
  }
  if (!EFI_ERROR(Status)) {
    Status = ShellExpandRemoveUnknown(Line);
  }
  if (!EFI_ERROR(Status)) {
    Status = ShellExpandReplaceAll(Line, u"^%", u"%");
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellTrimBlanks(Line);
  Status = ShellExpandHelpRequests(Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellTrimBlanks(Line);
  return EFI_SUCCESS;
}

}  // namespace

VOID ShellExpandBind(CONST SHELL_EXPAND_SERVICES *Services) {
  if (Services == NULL) {
    gShellExpandServices = SHELL_EXPAND_SERVICES{};
  } else {
    gShellExpandServices = *Services;
  }
}

EFI_STATUS ShellExpandLine(CHAR16 **Line) {
  if (Line == NULL || *Line == NULL) {
    ASSERT(Line != NULL && *Line != NULL);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ShellExpandSteps(Line);
  if (EFI_ERROR(Status)) {
    PoolFree(*Line);
    *Line = NULL;
  }
  return Status;
}

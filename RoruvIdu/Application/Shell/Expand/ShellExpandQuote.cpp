// The caret- and quote-aware searches: escaped characters, the pipes of a
// line and where the command word of a pipe segment starts.
#include "ShellExpandInternal.h"

CHAR16 *ShellFindUnescaped(CONST CHAR16 *String, CONST CHAR16 *Find, BOOLEAN CheckEscape) {
  if (String == NULL || Find == NULL) {
    return NULL;
  }
  if (*Find == u'\0') {
    return const_cast<CHAR16 *>(String);
  }
  for (CONST CHAR16 *Walk = String; *Walk != u'\0'; Walk++) {
    // A mismatch at the string's terminator ends the compare, so this never
    // reads past it.
    UINTN Index = 0;
    while (Find[Index] != u'\0' && Walk[Index] == Find[Index]) {
      Index++;
    }
    if (Find[Index] != u'\0') {
      continue;
    }
    if (CheckEscape && Walk != String && Walk[-1] == u'^') {
      continue;
    }
    return const_cast<CHAR16 *>(Walk);
  }
  return NULL;
}

CHAR16 *ShellFindUnescapedChar(CONST CHAR16 *String, CONST CHAR16 *CharList, CHAR16 Escape) {
  if (String == NULL || CharList == NULL) {
    return NULL;
  }
  CONST CHAR16 *Walk = String;
  while (*Walk != u'\0') {
    if (*Walk == Escape) {
      Walk += (Walk[1] != u'\0') ? 2 : 1;
      continue;
    }
    for (CONST CHAR16 *Wanted = CharList; *Wanted != u'\0'; Wanted++) {
      if (*Walk == *Wanted) {
        return const_cast<CHAR16 *>(Walk);
      }
    }
    Walk++;
  }
  return const_cast<CHAR16 *>(Walk);
}

VOID ShellExpandFinderInit(SHELL_EXPAND_FINDER *Finder, CHAR16 Char) {
  Finder->Char = Char;
  Finder->From = NULL;
  Finder->Found = NULL;
}

CONST CHAR16 *ShellExpandFinderNext(SHELL_EXPAND_FINDER *Finder, CONST CHAR16 *Position) {
  // The character at the starting position is taken without looking before
  // it, which a cached answer from further back does not know about.
  if (*Position == Finder->Char) {
    return Position;
  }
  // Between the cached start and its answer nothing qualifies, whichever of
  // those positions a search starts from.
  if (Finder->From != NULL && Finder->From <= Position && (Finder->Found == NULL || Position <= Finder->Found)) {
    return Finder->Found;
  }
  CONST CHAR16 *Found = NULL;
  for (CONST CHAR16 *Walk = Position; *Walk != u'\0'; Walk++) {
    if (*Walk == Finder->Char && Walk[-1] != u'^') {
      Found = Walk;
      break;
    }
  }
  Finder->From = Position;
  Finder->Found = Found;
  return Found;
}

CONST CHAR16 *ShellExpandNextPipe(CONST CHAR16 *From, SHELL_EXPAND_FINDER *Quotes) {
  CONST CHAR16 *FirstQuote = ShellExpandFinderNext(Quotes, From);
  CONST CHAR16 *Pipe = ShellFindUnescapedChar(From, u"|", u'^');
  while (*Pipe != u'\0') {
    if (FirstQuote == NULL || Pipe < FirstQuote) {
      return Pipe;
    }
    CONST CHAR16 *Closing = ShellExpandFinderNext(Quotes, FirstQuote + 1);
    if (Closing == NULL) {
      // An unclosed quote protects nothing.
      return Pipe;
    }
    FirstQuote = ShellExpandFinderNext(Quotes, Closing + 1);
    if (Closing > Pipe) {
      // The pipe is quoted, and so is every other '|' up to the closing
      // quote: the search goes on behind it.
      Pipe = ShellFindUnescapedChar(Closing + 1, u"|", u'^');
    }
  }
  return NULL;
}

CHAR16 *ShellFindPipe(CONST CHAR16 *Line) {
  if (Line == NULL) {
    return NULL;
  }
  SHELL_EXPAND_FINDER Quotes;
  ShellExpandFinderInit(&Quotes, u'"');
  return const_cast<CHAR16 *>(ShellExpandNextPipe(Line, &Quotes));
}

BOOLEAN ShellLineHasPipe(CONST CHAR16 *Line) { return ShellFindPipe(Line) != NULL; }

CONST CHAR16 *ShellExpandSegmentBody(CONST CHAR16 *Start, CONST CHAR16 *End, BOOLEAN AfterPipe) {
  CONST CHAR16 *Walk = Start;
  // "|a" is the ASCII pipe: the 'a' belongs to the operator, not to the
  // command that follows.
  if (AfterPipe && Walk < End && *Walk == u'a' && (Walk[1] == u' ' || Walk[1] == u'\0')) {
    Walk++;
  }
  while (Walk < End && (*Walk == u' ' || *Walk == u'\t')) {
    Walk++;
  }
  return Walk;
}

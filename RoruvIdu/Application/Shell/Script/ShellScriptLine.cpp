// One script line made ready to run: its escapes and comment, then the
// positional arguments, each step bounded by the line limit so that what
// runs is always the whole line.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ShellOutputLib.h>

#include "ShellScript.h"

namespace {

constexpr UINTN kPositionalCount = 10;
constexpr UINTN kBufferChars = kShellScriptBufferSize / sizeof(CHAR16);

// Copies Text (Length characters) into Line: "^:" loses its caret (a label
// can be written so), "^#" stays as a pair for the dispatcher to resolve,
// and the first other '#' ends the line.
VOID ScriptCopyUncommented(const CHAR16 *Text, UINTN Length, CHAR16 *Line) {
  UINTN Out = 0;
  for (UINTN In = 0; In < Length; In++) {
    const CHAR16 C = Text[In];
    const CHAR16 Next = In + 1 < Length ? Text[In + 1] : u'\0';
    if (C == u'^' && Next == u':') {
      continue;
    }
    if (C == u'^' && Next == u'#') {
      Line[Out++] = C;
      Line[Out++] = Next;
      In++;
      continue;
    }
    if (C == u'#') {
      break;
    }
    Line[Out++] = C;
  }
  Line[Out] = u'\0';
}

// The digits that follow a '%' somewhere in Text, one bit each: which of
// "%0" to "%9" the text holds, found in one pass instead of one search each.
UINT32 ScriptPercentDigits(const CHAR16 *Text) {
  UINT32 Digits = 0;
  for (; *Text != u'\0'; Text++) {
    if (Text[0] == u'%' && Text[1] >= u'0' && Text[1] <= u'9') {
      Digits |= 1u << (Text[1] - u'0');
    }
  }
  return Digits;
}

// Replaces every Find ("%" and digit N) in *From by Replace into *To, then
// swaps the two, so *From always holds the latest text, and brings *Digits
// up to date. A text without Find is left alone.
EFI_STATUS ScriptReplaceAll(CHAR16 **From, CHAR16 **To, const CHAR16 *Find, const CHAR16 *Replace, UINT32 *Digits) {
  if ((*Digits & (1u << (Find[1] - u'0'))) == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellCopyReplacing(*From, *To, kShellScriptBufferSize, Find, Replace, FALSE);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Swap = *From;
  *From = *To;
  *To = Swap;
  *Digits = ScriptPercentDigits(*From);
  return EFI_SUCCESS;
}

EFI_STATUS ScriptReplacePositionals(CHAR16 *const *Argv, UINTN Argc, CHAR16 *Line, CHAR16 *Scratch) {
  // Which references the text holds is kept up to date as it changes, so
  // only the replacements that find something are made: most lines hold
  // none, and were searched nineteen times for nothing.
  UINT32 Digits = ScriptPercentDigits(Line);
  if (Digits == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *From = Line;
  CHAR16 *To = Scratch;
  CHAR16 Find[3] = {u'%', u'0', u'\0'};
  EFI_STATUS Status = EFI_SUCCESS;
  if (Argv != NULL) {
    // Highest first, and each over the text the higher ones left: an
    // argument that itself holds "%1" gets the first argument put in.
    for (UINTN N = Argc < kPositionalCount ? Argc : kPositionalCount; N-- > 0 && !EFI_ERROR(Status);) {
      if (Argv[N] != NULL) {
        Find[1] = static_cast<CHAR16>(u'0' + N);
        Status = ScriptReplaceAll(&From, &To, Find, Argv[N], &Digits);
      }
    }
  }
  for (UINTN N = 1; N < kPositionalCount && !EFI_ERROR(Status); N++) {
    Find[1] = static_cast<CHAR16>(u'0' + N);
    Status = ScriptReplaceAll(&From, &To, Find, u"\"\"", &Digits);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (From != Line) {
    MemCopy(Line, From, (StrnLenS(From, kBufferChars) + 1) * sizeof(CHAR16));
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ShellScriptPrepareLine(const CHAR16 *Text, CHAR16 *const *Argv, UINTN Argc, CHAR16 *Line,
                                  CHAR16 *Scratch) {
  if (Text == NULL || Line == NULL || Scratch == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Line[0] = u'\0';
  const UINTN Length = StrnLenS(Text, kShellScriptLineLimit + 1);
  if (Length > kShellScriptLineLimit) {
    return EFI_BAD_BUFFER_SIZE;
  }
  ScriptCopyUncommented(Text, Length, Line);
  if (Line[0] == u'\0') {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ScriptReplacePositionals(Argv, Argc, Line, Scratch);
  if (EFI_ERROR(Status)) {
    Line[0] = u'\0';
  }
  return Status;
}

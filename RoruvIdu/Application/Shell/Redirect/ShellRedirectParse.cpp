// Finding the redirection operators of a line and cutting their targets out.
//
// The operators are found by plain search, in the order of the table, in a
// copy of the line whose quoted text is blanked. A found operator is blanked
// too, so a shorter operator later in the table (" > ") is never found inside
// a longer one (" 1>> ") that was taken first; that order is what makes
// "> a 1> b" a conflict and "> a > b" a repetition.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellRedirectInternal.h"

namespace {

enum class Target : UINT8 { ErrFile, OutFile, InFile, ErrVar, OutVar, InVar };
constexpr UINTN kTargetCount = 6;

enum class TargetCheck : UINT8 { None, MustBeFree };

struct Operator {
  const CHAR16 *Text;
  Target Where;
  BOOLEAN Append;
  BOOLEAN Ascii;
  TargetCheck Check;
  // The operators of one group are alternatives: only the first of them in
  // the line is looked for.
  UINT8 Group;
};

constexpr Operator kOperators[] = {
    {u" 2>>v ", Target::ErrVar, TRUE, FALSE, TargetCheck::None, 0},
    {u" 1>>v ", Target::OutVar, TRUE, FALSE, TargetCheck::None, 1},
    {u" >>v ", Target::OutVar, TRUE, FALSE, TargetCheck::None, 1},
    {u" >v ", Target::OutVar, FALSE, FALSE, TargetCheck::None, 1},
    {u" 1>>a ", Target::OutFile, TRUE, TRUE, TargetCheck::None, 0},
    {u" 1>> ", Target::OutFile, TRUE, FALSE, TargetCheck::MustBeFree, 0},
    {u" >> ", Target::OutFile, TRUE, FALSE, TargetCheck::MustBeFree, 0},
    {u" >>a ", Target::OutFile, TRUE, TRUE, TargetCheck::MustBeFree, 0},
    {u" 1>a ", Target::OutFile, FALSE, TRUE, TargetCheck::MustBeFree, 0},
    {u" >a ", Target::OutFile, FALSE, TRUE, TargetCheck::MustBeFree, 0},
    {u" 2>> ", Target::ErrFile, TRUE, FALSE, TargetCheck::MustBeFree, 0},
    {u" 2>v ", Target::ErrVar, FALSE, FALSE, TargetCheck::MustBeFree, 0},
    {u" 1>v ", Target::OutVar, FALSE, FALSE, TargetCheck::MustBeFree, 0},
    {u" 2>a ", Target::ErrFile, FALSE, TRUE, TargetCheck::MustBeFree, 0},
    {u" 2> ", Target::ErrFile, FALSE, FALSE, TargetCheck::MustBeFree, 0},
    {u" 1> ", Target::OutFile, FALSE, FALSE, TargetCheck::MustBeFree, 0},
    {u" > ", Target::OutFile, FALSE, FALSE, TargetCheck::MustBeFree, 0},
    {u" < ", Target::InFile, FALSE, FALSE, TargetCheck::MustBeFree, 0},
    {u" <a ", Target::InFile, FALSE, TRUE, TargetCheck::MustBeFree, 0},
    {u" <v ", Target::InVar, FALSE, FALSE, TargetCheck::MustBeFree, 0},
};
static_assert(sizeof(kOperators) / sizeof(kOperators[0]) == 20);


constexpr BOOLEAN IsVariable(Target Where) {
  return Where == Target::ErrVar || Where == Target::OutVar || Where == Target::InVar;
}

SHELL_REDIRECT_STREAM &StreamOf(SHELL_REDIRECT_PLAN &Plan, Target Where) {
  switch (Where) {
    case Target::ErrFile:
    case Target::ErrVar:
      return Plan.Err;
    case Target::OutFile:
    case Target::OutVar:
      return Plan.Out;
    default:
      return Plan.In;
  }
}

// Blanks every character between a pair of double quotes; an escaped quote
// ("^\"") is no quote, and a quote that is never closed protects nothing.
VOID BlankQuotedText(CHAR16 *Copy) {
  CHAR16 *Open = NULL;
  for (CHAR16 *C = Copy; *C != 0; C++) {
    if (C[0] == u'^' && C[1] == u'"') {
      C++;
    } else if (*C == u'"') {
      if (Open == NULL) {
        Open = C;
      } else {
        for (CHAR16 *Inside = Open + 1; Inside < C; Inside++) {
          *Inside = u' ';
        }
        Open = NULL;
      }
    }
  }
}

VOID Blank(CHAR16 *At, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    At[Index] = u' ';
  }
}

constexpr UINTN kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);

struct Search {
  BOOLEAN Found[kTargetCount];
  UINTN TextAt[kTargetCount];  // where the target's text starts in the copy
  BOOLEAN Any;
  UINTN First;  // the blank before the first operator
  // Where every operator found starts: a target's text ends there, so no
  // name (not even one between '%' or quotes) reaches into another's.
  UINTN Starts[kOperatorCount];
  UINTN StartCount;
};

// Steps through the table on the blanked Copy.
EFI_STATUS FindOperators(CHAR16 *Copy, SHELL_REDIRECT_PLAN &Plan, Search &Found) {
  BOOLEAN GroupTaken = FALSE;
  for (const Operator &Op : kOperators) {
    if (Op.Group != 0 && GroupTaken) {
      continue;
    }
    CHAR16 *Hit = StrStr(Copy, Op.Text);
    if (Hit == NULL) {
      continue;
    }
    if (Op.Group != 0) {
      GroupTaken = TRUE;
    }
    UINTN Length = StrLen(Op.Text);
    UINTN At = (UINTN)(Hit - Copy);
    Blank(Hit, Length);
    if (!Found.Any || At < Found.First) {
      Found.First = At;
    }
    Found.Any = TRUE;
    Found.Starts[Found.StartCount++] = At;
    EFI_STATUS Status = EFI_SUCCESS;
    UINTN Slot = (UINTN)Op.Where;
    if (Op.Check == TargetCheck::MustBeFree && Found.Found[Slot]) {
      Status = EFI_INVALID_PARAMETER;
    }
    Found.Found[Slot] = TRUE;
    Found.TextAt[Slot] = At + Length;
    SHELL_REDIRECT_STREAM &Stream = StreamOf(Plan, Op.Where);
    Stream.Append = Op.Append;
    Stream.Ascii = Op.Ascii;
    // The first one is blanked: what is found now is a second one, which
    // may share a blank with the first ("> > x").
    if (StrStr(Copy, Op.Text) != NULL) {
      Status = EFI_NOT_FOUND;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

CHAR16 *ShellRedirectTrimFileName(CHAR16 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  while (*Text == u' ') {
    Text++;
  }
  CHAR16 *Name = Text;
  CHAR16 *End = NULL;
  if (*Text == u'"') {
    Name = Text + 1;
    End = Name;
    while (*End != 0 && *End != u'"') {
      End++;
    }
    if (*End == 0) {
      return NULL;  // an unclosed quote names nothing
    }
  } else {
    End = Name;
    while (*End != 0 && *End != u' ') {
      End++;
    }
  }
  *End = 0;
  return *Name == 0 ? NULL : Name;
}

CHAR16 *ShellRedirectTrimVarName(CHAR16 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  while (*Text == u' ') {
    Text++;
  }
  if (*Text == u'%') {
    Text++;
    CHAR16 *End = Text;
    while (*End != 0 && *End != u'%') {
      End++;
    }
    if (*End == 0) {
      return NULL;
    }
    *End = 0;
  }
  return ShellRedirectTrimFileName(Text);
}

VOID RedirectPlanFree(SHELL_REDIRECT_PLAN *Plan) {
  if (Plan->Copy != NULL) {
    PoolFree(Plan->Copy);
  }
  MemZero(Plan, sizeof(*Plan));
}

EFI_STATUS RedirectParse(CHAR16 *Line, SHELL_REDIRECT_PLAN *Plan) {
  MemZero(Plan, sizeof(*Plan));
  UINTN Length = StrnLenS(Line, PcdMaximumUnicodeStringLength + 1);
  if (Length > PcdMaximumUnicodeStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  // Every operator holds a '>' or a '<': a line with neither, which is most
  // lines, has nothing to find, and the twenty searches are not made.
  BOOLEAN Angle = FALSE;
  for (UINTN Index = 0; Index < Length && !Angle; Index++) {
    Angle = Line[Index] == u'>' || Line[Index] == u'<';
  }
  if (!Angle) {
    return EFI_SUCCESS;
  }
  UINTN Size = (Length + 1) * sizeof(CHAR16);
  Plan->Copy = (CHAR16 *)PoolAllocCopy(Size, Line);
  if (Plan->Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BlankQuotedText(Plan->Copy);
  Search Found = {};
  EFI_STATUS Status = FindOperators(Plan->Copy, *Plan, Found);
  // The names are cut out of the line as it was, quotes and all.
  MemCopy(Plan->Copy, Line, Size);
  if (Found.Any) {
    Line[Found.First] = 0;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Found.StartCount; Index++) {
    Plan->Copy[Found.Starts[Index]] = 0;
  }
  for (UINTN Slot = 0; Slot < kTargetCount; Slot++) {
    if (!Found.Found[Slot]) {
      continue;
    }
    Target Where = (Target)Slot;
    CHAR16 *Text = Plan->Copy + Found.TextAt[Slot];
    CHAR16 *Name = IsVariable(Where) ? ShellRedirectTrimVarName(Text) : ShellRedirectTrimFileName(Text);
    if (Name == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    SHELL_REDIRECT_STREAM &Stream = StreamOf(*Plan, Where);
    (IsVariable(Where) ? Stream.Var : Stream.File) = Name;
  }
  return EFI_SUCCESS;
}

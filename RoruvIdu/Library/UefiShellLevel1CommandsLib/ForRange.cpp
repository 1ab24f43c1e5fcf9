// The range of "for %a run (start end [step])" and its numbers.
#include "ForLoop.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// A number longer than this runs into the text after it without a blank.
constexpr UINTN kForNumberLimit = 7;

BOOLEAN ForIsBlank(CHAR16 C) { return C == u' '; }

const CHAR16 *ForSkipBlanks(const CHAR16 *Text) {
  while (ForIsBlank(*Text)) {
    Text++;
  }
  return Text;
}

const CHAR16 *ForSkipWord(const CHAR16 *Text) {
  while (*Text != u'\0' && !ForIsBlank(*Text)) {
    Text++;
  }
  return Text;
}

// One signed number of the range at Text; FALSE when the text is no number
// the range takes (also when it reads as no number at all).
BOOLEAN ForReadNumber(const CHAR16 *Text, INTN *Value) {
  if (!ForNumberTextValid(Text)) {
    return FALSE;
  }
  const BOOLEAN Negative = *Text == u'-';
  const UINTN Magnitude = ForNumberValue(Negative ? Text + 1 : Text);
  // The limit of six characters keeps a real number far below this mark.
  if (Magnitude == (UINTN)-1) {
    return FALSE;
  }
  *Value = Negative ? -(INTN)Magnitude : (INTN)Magnitude;
  return TRUE;
}

}  // namespace

BOOLEAN ForNumberTextValid(const CHAR16 *Text) {
  if (Text == NULL || *Text == u'\0') {
    return FALSE;
  }
  if (*Text == u'-') {
    Text++;
    if (*Text == u'\0') {
      return FALSE;
    }
  }
  if (StrnLenS(Text, kForNumberLimit + 1) >= kForNumberLimit) {
    BOOLEAN Blank = FALSE;
    for (UINTN Index = 0; Index < kForNumberLimit; Index++) {
      Blank = Blank || ForIsBlank(Text[Index]);
    }
    if (!Blank) {
      return FALSE;
    }
  }
  return *Text >= u'0' && *Text <= u'9';
}

UINTN ForNumberValue(const CHAR16 *Text) {
  UINT64 Value = 0;
  if (EFI_ERROR(ShellParseUint64(Text, &Value, FALSE, TRUE)) || Value > MAX_UINTN) {
    return (UINTN)-1;
  }
  return (UINTN)Value;
}

FOR_LOOP_STATE *ForLoopStateCreate(const CHAR16 *SetText, const CHAR16 *IndexName) {
  const UINTN SetSize = SetText != NULL ? StrSize(SetText) : 0;
  const UINTN NameSize = StrSize(IndexName);
  // The set text comes from the command line, whose length the shell bounds
  // far below this; the check keeps the sum from wrapping all the same.
  if (SetSize > MAX_UINTN / 2 || NameSize > MAX_UINTN / 4) {
    return NULL;
  }
  FOR_LOOP_STATE *State =
      static_cast<FOR_LOOP_STATE *>(PoolAllocZero(sizeof(FOR_LOOP_STATE) + SetSize + NameSize));
  if (State == NULL) {
    return NULL;
  }
  State->Signature = kForLoopSignature;
  CHAR16 *Text = ForSetText(State);
  if (SetText != NULL) {
    MemCopy(Text, SetText, SetSize);
    State->NextElement = Text;
  }
  State->IndexName = reinterpret_cast<CHAR16 *>(reinterpret_cast<UINT8 *>(Text) + SetSize);
  MemCopy(State->IndexName, IndexName, NameSize);
  return State;
}

BOOLEAN ForRangeParse(CHAR16 *RangeText, FOR_LOOP_STATE *State) {
  if (RangeText[0] != u'(') {
    return FALSE;
  }
  CHAR16 *Close = RangeText;
  while (*Close != u'\0' && *Close != u')') {
    Close++;
  }
  if (*Close != u')' || *ForSkipBlanks(Close + 1) != u'\0') {
    return FALSE;
  }
  // From here on the messages show the text without its ')'.
  *Close = u'\0';

  const CHAR16 *Walk = ForSkipBlanks(RangeText + 1);
  INTN Start = 0;
  if (!ForReadNumber(Walk, &Start)) {
    return FALSE;
  }
  Walk = ForSkipWord(Walk);
  if (!ForIsBlank(*Walk)) {
    return FALSE;
  }
  Walk = ForSkipBlanks(Walk);
  INTN End = 0;
  if (!ForReadNumber(Walk, &End)) {
    return FALSE;
  }
  INTN Step = Start < End ? 1 : -1;
  Walk = ForSkipWord(Walk);
  if (*ForSkipBlanks(Walk) != u'\0') {
    Walk = ForSkipBlanks(Walk);
    // A step of 0 would never reach the end; nothing may follow the step.
    if (!ForReadNumber(Walk, &Step) || Step == 0 || *ForSkipWord(Walk) != u'\0') {
      return FALSE;
    }
  }
  State->Current = Start;
  State->End = End;
  State->Step = Step;
  return TRUE;
}

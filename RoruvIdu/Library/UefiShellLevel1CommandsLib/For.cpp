// for %a in set / for %a run (start end [step])
//
// The first visit of the line builds the loop's record and hangs it on the
// line; every later visit (endfor brings the script back here) steps the
// loop from that record without reading the line again. When the loop is
// done the script goes on after the matching endfor.
#include "ForLoop.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

namespace {

BOOLEAN ForHasChar(const CHAR16 *Text, CHAR16 Wanted) {
  for (; *Text != u'\0'; Text++) {
    if (*Text == Wanted) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ForIsPattern(const CHAR16 *Word) {
  return ForHasChar(Word, u'*') || ForHasChar(Word, u'?') || ForHasChar(Word, u'[') || ForHasChar(Word, u']');
}

BOOLEAN ForIsQuoted(const CHAR16 *Word) {
  const UINTN Length = StrLen(Word);
  return Length >= 2 && Word[0] == u'"' && Word[Length - 1] == u'"';
}

BOOLEAN ForIsIndexName(const CHAR16 *Word) {
  const CHAR16 Letter = Word[0] == u'%' ? Word[1] : u'\0';
  return ((Letter >= u'a' && Letter <= u'z') || (Letter >= u'A' && Letter <= u'Z')) && Word[2] == u'\0';
}

// Appends one formatted piece to the pool string *Text (NULL: empty);
// FALSE, with *Text freed and NULL, when memory runs out.
BOOLEAN ForAppend(CHAR16 **Text, const CHAR16 *Format, const CHAR16 *Word) {
  CHAR16 *Longer = StrJoinFormat(*Text, Format, Word);
  if (*Text != NULL) {
    PoolFree(*Text);
  }
  *Text = Longer;
  return Longer != NULL;
}

// One set item: the element between double quotes after a blank, or a
// quoted word as it stands.
BOOLEAN ForAppendItem(CHAR16 **Set, const CHAR16 *Element) {
  return ForAppend(Set, ForIsQuoted(Element) ? u" %s" : u" \"%s\"", Element);
}

// A pattern adds the full name of every file it matches; one that matches
// nothing (or cannot be searched) is an item as it is written.
BOOLEAN ForAppendPattern(CHAR16 **Set, const CHAR16 *Pattern) {
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Opened = ShellGlobOpen(Pattern, EFI_FILE_MODE_READ, &List);
  BOOLEAN Added = FALSE;
  BOOLEAN Ok = TRUE;
  if (!EFI_ERROR(Opened) && List != NULL) {
    for (LIST_LINK *Link = GetFirstNode(&List->Link); Ok && !NodeIsListHead(&List->Link, Link);
         Link = GetNodeAfter(&List->Link, Link)) {
      const EFI_SHELL_FILE_INFO *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
      if (Entry->FullName != NULL) {
        Ok = ForAppend(Set, u" \"%s\"", Entry->FullName);
        Added = TRUE;
      }
    }
  }
  if (List != NULL) {
    ShellGlobClose(&List);
  }
  return Ok && (Added || ForAppend(Set, u" \"%s\"", Pattern));
}

SHELL_STATUS ForBuildSet(SHELL_SCRIPT *Script, FOR_LOOP_STATE **Built) {
  CHAR16 *Set = NULL;
  for (UINTN Index = 3; Index < Level1Argc(); Index++) {
    const CHAR16 *Word = Level1Argv(Index);
    if (!(ForIsPattern(Word) ? ForAppendPattern(&Set, Word) : ForAppendItem(&Set, Word))) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  FOR_LOOP_STATE *State = ForLoopStateCreate(Set != NULL ? Set : u"", Level1Argv(1));
  if (Set != NULL) {
    PoolFree(Set);
  }
  if (State == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  State->DropIndexAtEnd = !LoopVariableFind(State->IndexName, &Script->LoopVariableList);
  *Built = State;
  return SHELL_SUCCESS;
}

SHELL_STATUS ForBuildRange(SHELL_SCRIPT *Script, FOR_LOOP_STATE **Built) {
  CHAR16 *Range = NULL;
  for (UINTN Index = 3; Index < Level1Argc(); Index++) {
    const CHAR16 *Word = Level1Argv(Index);
    if (ForHasChar(Word, u')') && Index + 1 < Level1Argc()) {
      if (Range != NULL) {
        PoolFree(Range);
      }
      return SHELL_INVALID_PARAMETER;
    }
    if (!ForAppend(&Range, Range == NULL ? u"%s" : u" %s", Word)) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  FOR_LOOP_STATE *State = ForLoopStateCreate(NULL, Level1Argv(1));
  if (State == NULL) {
    PoolFree(Range);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!ForRangeParse(Range, State)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROBLEM_SCRIPT, gShellLevel1HiiHandle, Range, Level1LineNumber(Script));
    PoolFree(Range);
    PoolFree(State);
    return SHELL_INVALID_PARAMETER;
  }
  PoolFree(Range);
  State->DropIndexAtEnd = !LoopVariableFind(State->IndexName, &Script->LoopVariableList);
  *Built = State;
  return SHELL_SUCCESS;
}

// The first visit: the matching endfor must exist, then the line's words
// give the record.
SHELL_STATUS ForBuild(SHELL_SCRIPT *Script, FOR_LOOP_STATE **Built) {
  if (!ScriptSeekTag(GetNodeAfter, u"endfor", u"for", NULL, Script, TRUE, TRUE, FALSE)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndFor", u"For",
                    Level1LineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  const CHAR16 *Index = Level1Argv(1);
  if (!ForIsIndexName(Index)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_INV_VAR, gShellLevel1HiiHandle, Index);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Form = Level1Argv(2);
  if (ShellCommandStriColl(Form, u"in") == 0) {
    return ForBuildSet(Script, Built);
  }
  if (ShellCommandStriColl(Form, u"run") == 0) {
    return ForBuildRange(Script, Built);
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROBLEM_SCRIPT, gShellLevel1HiiHandle, Form, Level1LineNumber(Script));
  return SHELL_INVALID_PARAMETER;
}

// The loop is done: the record leaves the line, the script goes on after
// the matching endfor, and a variable the loop brought in goes away.
SHELL_STATUS ForEnd(SHELL_SCRIPT *Script, SHELL_SCRIPT_LINE *Line, FOR_LOOP_STATE *State) {
  const INT32 LineNumber = Level1LineNumber(Script);
  Line->LoopState = NULL;
  const BOOLEAN Found = ScriptSeekTag(GetNodeAfter, u"endfor", u"for", NULL, Script, TRUE, FALSE, FALSE);
  if (State->DropIndexAtEnd) {
    LoopVariableRemove(State->IndexName, &Script->LoopVariableList);
  }
  PoolFree(State);
  if (!Found) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SYNTAX_NO_MATCHING, gShellLevel1HiiHandle, u"EndFor", u"For", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ForStepRange(SHELL_SCRIPT *Script, SHELL_SCRIPT_LINE *Line, FOR_LOOP_STATE *State, BOOLEAN FirstPass) {
  if (!FirstPass) {
    // Both ends and the step have at most six characters, so this stays
    // far inside an INTN.
    State->Current += State->Step;
  }
  CHAR16 Text[50];
  static_assert(sizeof(Text) == 100);
  WideBufPrint(Text, sizeof(Text), u"%Ld", (INT64)State->Current);
  if (EFI_ERROR(LoopVariableSet(State->IndexName, Text, &Script->LoopVariableList))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if ((State->Step > 0 && State->Current <= State->End) || (State->Step < 0 && State->Current >= State->End)) {
    return SHELL_SUCCESS;
  }
  return ForEnd(Script, Line, State);
}

SHELL_STATUS ForStepSet(SHELL_SCRIPT *Script, SHELL_SCRIPT_LINE *Line, FOR_LOOP_STATE *State) {
  if (State->NextElement == NULL || *State->NextElement == u'\0') {
    return ForEnd(Script, Line, State);
  }
  const CHAR16 *Walk = State->NextElement;
  if (*Walk == u' ') {
    Walk++;
  }
  if (*Walk == u'"') {
    Walk++;
  }
  CHAR16 *Element = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Walk), Walk));
  if (Element == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *ItemEnd = StrStr(Element, u"\" \"");
  if (ItemEnd != NULL) {
    *ItemEnd = u'\0';
  }
  UINTN Length = StrLen(Element);
  while (Length > 0 && Element[Length - 1] == u'"') {
    Element[--Length] = u'\0';
  }
  EFI_STATUS Set = LoopVariableSet(State->IndexName, Element, &Script->LoopVariableList);
  PoolFree(Element);
  if (EFI_ERROR(Set)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The element is a prefix of the text at Walk, so this stays inside it.
  State->NextElement = const_cast<CHAR16 *>(Walk) + Length;
  if (*State->NextElement == u'"') {
    State->NextElement++;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ForCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Level1Bind();
  SHELL_SCRIPT *Script = ShellScriptStackTop();
  SHELL_SCRIPT_LINE *Line = Level1CurrentLine(Script);
  if (Line == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"for");
    return SHELL_UNSUPPORTED;
  }
  if (Level1Argc() < 4) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  FOR_LOOP_STATE *State = static_cast<FOR_LOOP_STATE *>(Line->LoopState);
  BOOLEAN FirstPass = FALSE;
  if (State == NULL) {
    SHELL_STATUS Built = ForBuild(Script, &State);
    if (Built != SHELL_SUCCESS) {
      return Built;
    }
    Line->LoopState = State;
    FirstPass = TRUE;
  } else if (State->Signature != kForLoopSignature) {
    // Only for hangs a record on its line.
    return SHELL_DEVICE_ERROR;
  }
  if (Line->RestartPending) {
    // Reached by going on from the line above, not by endfor: the loop
    // starts again (a range goes on from where it stopped).
    if (State->Step == 0) {
      State->NextElement = ForSetText(State);
    }
    Line->RestartPending = FALSE;
    FirstPass = TRUE;
  }
  return State->Step != 0 ? ForStepRange(Script, Line, State, FirstPass) : ForStepSet(Script, Line, State);
}

// File-name completion with Tab: the last word of the line becomes a
// search pattern, and each Tab puts the next name found in its place.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellLineEditorInternal.h"

namespace {

// A + B, or FALSE when the sum does not fit.
BOOLEAN LineEditAdd(UINTN A, UINTN B, UINTN *Sum) {
  if (A > MAX_UINTN - B) {
    return FALSE;
  }
  *Sum = A + B;
  return TRUE;
}

BOOLEAN LineEditHasChar(CONST CHAR16 *Text, UINTN Length, CHAR16 Char) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == Char) {
      return TRUE;
    }
  }
  return FALSE;
}

// "cd" at the start of the line, after leading blanks, in either case.
BOOLEAN LineEditIsCdLine(CONST CHAR16 *Line, UINTN Length) {
  UINTN Index = 0;
  while (Index < Length && Line[Index] == u' ') {
    Index++;
  }
  return Length - Index >= 2 && (Line[Index] | 0x20) == u'c' && (Line[Index + 1] | 0x20) == u'd';
}

BOOLEAN LineEditIsDotName(CONST CHAR16 *Name) {
  return Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0));
}

BOOLEAN LineEditIsDirectory(CONST EFI_SHELL_FILE_INFO *Entry) {
  if (gLineEditServices.PathIsDirectory != NULL) {
    return Entry->FullName != NULL && !EFI_ERROR(gLineEditServices.PathIsDirectory(Entry->FullName));
  }
  return Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Takes out of List the entries no completion offers: "." and "..", and
// on a "cd" line everything but directories. FALSE when out of pool.
BOOLEAN LineEditPrune(EFI_SHELL_FILE_INFO *List, BOOLEAN DirectoriesOnly) {
  // The shell frees entries only as a list, so the dropped ones gather
  // under a head of their own.
  EFI_SHELL_FILE_INFO *Dropped = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
  if (Dropped == NULL) {
    return FALSE;
  }
  InitEmptyList(&Dropped->Link);
  LIST_LINK *Head = &List->Link;
  for (LIST_LINK *Link = GetFirstNode(Head); !NodeIsListHead(Head, Link);) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    Link = GetNodeAfter(Head, Link);
    if (Entry->FileName == NULL || LineEditIsDotName(Entry->FileName) ||
        (DirectoriesOnly && !LineEditIsDirectory(Entry))) {
      UnlinkListEntry(&Entry->Link);
      LinkAtListBack(&Dropped->Link, &Entry->Link);
    }
  }
  gLineEditServices.FreeFileList(&Dropped);
  return TRUE;
}

// The list for a first Tab, pruned; NULL when nothing is to be offered.
EFI_SHELL_FILE_INFO *LineEditFind(LINE_EDIT *Edit, UINTN *CompletionStart) {
  if (gLineEditServices.FindFiles == NULL || gLineEditServices.FreeFileList == NULL) {
    return NULL;
  }
  CONST CHAR16 *CurDir = gLineEditServices.GetCurDir != NULL ? gLineEditServices.GetCurDir(NULL) : NULL;
  CHAR16 *Pattern = LineEditCompletionPattern(Edit->LineBuffer, Edit->LineLength, CurDir, CompletionStart);
  if (Pattern == NULL) {
    return NULL;
  }
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Status = gLineEditServices.FindFiles(Pattern, &List);
  PoolFree(Pattern);
  if (EFI_ERROR(Status) || List == NULL) {
    if (List != NULL) {
      gLineEditServices.FreeFileList(&List);
    }
    return NULL;
  }
  if (!LineEditPrune(List, LineEditIsCdLine(Edit->LineBuffer, Edit->LineLength)) || IsListEmpty(&List->Link)) {
    gLineEditServices.FreeFileList(&List);
    return NULL;
  }
  return List;
}

}  // namespace

CHAR16 *LineEditCompletionPattern(CONST CHAR16 *Line, UINTN Length, CONST CHAR16 *CurDir, UINTN *CompletionStart) {
  // Where the last word starts (a blank outside quotes ends the one before)
  // and where the name to complete starts (also after any ':' or '\').
  BOOLEAN Quoted = FALSE;
  UINTN WordStart = 0;
  UINTN NameStart = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 Char = Line[Index];
    if (Char == u'"') {
      Quoted = !Quoted;
    } else if (Char == u' ' && !Quoted) {
      WordStart = Index + 1;
      NameStart = Index + 1;
    } else if (Char == u':' || Char == u'\\') {
      NameStart = Index + 1;
    }
  }
  CONST CHAR16 *Word = Line + WordStart;
  UINTN WordLength = Length - WordStart;

  // The directory the word is relative to: none when it names its own map,
  // the current map for a word from the root, else the current directory.
  UINTN PrefixLength = 0;
  BOOLEAN Separator = FALSE;
  if (CurDir != NULL && !LineEditHasChar(Word, WordLength, u':')) {
    UINTN CurLength = StrLen(CurDir);
    if (WordLength > 0 && Word[0] == u'\\') {
      while (PrefixLength < CurLength && CurDir[PrefixLength] != u':') {
        PrefixLength++;
      }
      PrefixLength = PrefixLength < CurLength ? PrefixLength + 1 : 0;
    } else {
      PrefixLength = CurLength;
      Separator = CurLength > 0 && CurDir[CurLength - 1] != u'\\';
    }
  }

  // Sized from its parts: prefix, separator, word, '*' and terminator.
  UINTN Characters = 0;
  UINTN Bytes = 0;
  if (!LineEditAdd(PrefixLength, WordLength, &Characters) || !LineEditAdd(Characters, 3, &Characters) ||
      Characters > MAX_UINTN / sizeof(CHAR16)) {
    return NULL;
  }
  Bytes = Characters * sizeof(CHAR16);
  CHAR16 *Pattern = (CHAR16 *)PoolAlloc(Bytes);
  if (Pattern == NULL) {
    return NULL;
  }
  UINTN At = 0;
  MemCopy(Pattern, CurDir != NULL ? CurDir : u"", PrefixLength * sizeof(CHAR16));
  At = PrefixLength;
  if (Separator) {
    Pattern[At++] = u'\\';
  }
  // Quotes group the word on the line; names hold none.
  for (UINTN Index = 0; Index < WordLength; Index++) {
    if (Word[Index] != u'"') {
      Pattern[At++] = Word[Index];
    }
  }
  Pattern[At++] = u'*';
  Pattern[At] = 0;
  *CompletionStart = NameStart;
  return Pattern;
}

VOID LineEditComplete(LINE_EDIT *Edit) {
  if (Edit->TabCompleteList == NULL) {
    UINTN Start = 0;
    EFI_SHELL_FILE_INFO *List = LineEditFind(Edit, &Start);
    if (List == NULL) {
      return;
    }
    Edit->TabCompleteList = List;
    Edit->Completion = List;
    Edit->CompletionStart = Start;
  }
  LIST_LINK *Head = &Edit->TabCompleteList->Link;
  LIST_LINK *Next = GetNodeAfter(Head, &Edit->Completion->Link);
  if (NodeIsListHead(Head, Next)) {
    Next = GetFirstNode(Head);
  }
  Edit->Completion = BASE_CR(Next, EFI_SHELL_FILE_INFO, Link);

  CONST CHAR16 *Name = Edit->Completion->FileName;
  UINTN NameLength = StrLen(Name);
  BOOLEAN Quote = LineEditHasChar(Name, NameLength, u' ');
  UINTN TextLength = NameLength + (Quote ? 2 : 0);
  CHAR16 *Text = (CHAR16 *)PoolAlloc((TextLength + 1) * sizeof(CHAR16));
  if (Text == NULL) {
    return;
  }
  UINTN At = 0;
  if (Quote) {
    Text[At++] = u'"';
  }
  MemCopy(Text + At, Name, NameLength * sizeof(CHAR16));
  At += NameLength;
  if (Quote) {
    Text[At++] = u'"';
  }
  Text[At] = 0;
  LineEditReplaceTail(Edit, Edit->CompletionStart, Text, TextLength);
  PoolFree(Text);
}

VOID LineEditCompletionEnd(LINE_EDIT *Edit) {
  if (Edit->TabCompleteList != NULL) {
    gLineEditServices.FreeFileList(&Edit->TabCompleteList);
    Edit->TabCompleteList = NULL;
  }
  Edit->Completion = NULL;
}

// The command history: stepping through it with Up and Down, listing it
// with F7, and remembering each finished line.
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellOutputLib.h>

#include "../Core/Shell.h"
#include "ShellLineEditorInternal.h"

VOID LineEditHistoryStep(LINE_EDIT *Edit, BOOLEAN Older) {
  LIST_LINK *Head = gLineEditServices.History;
  if (Head == NULL || IsListEmpty(Head) || Edit->HistoryCursor == NULL) {
    return;
  }
  // The head is stepped over, so both directions wrap around.
  LIST_LINK *Next = Older ? GetNodeBefore(Head, Edit->HistoryCursor) : GetNodeAfter(Head, Edit->HistoryCursor);
  if (NodeIsListHead(Head, Next)) {
    Next = Older ? GetNodeBefore(Head, Next) : GetNodeAfter(Head, Next);
  }
  Edit->HistoryCursor = Next;
  CONST CHAR16 *Text = (CONST CHAR16 *)BASE_CR(Next, SHELL_BUFFER_NODE, Link)->Buffer;
  LineEditReplaceTail(Edit, 0, Text, Text != NULL ? StrLen(Text) : 0);
}

VOID LineEditHistoryList(LINE_EDIT *Edit) {
  // From the end of the line, so a wrapped line is not written over. Each
  // row ends with a carriage return too: a line feed alone keeps the column.
  LineEditPlaceCursor(Edit, Edit->LineLength);
  LineEditOutput(u"\r\n", 2);
  LIST_LINK *Head = gLineEditServices.History;
  if (Head == NULL) {
    return;
  }
  UINTN RowCount = 0;
  UINTN Number = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); !NodeIsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    CONST CHAR16 *Text = (CONST CHAR16 *)BASE_CR(Link, SHELL_BUFFER_NODE, Link)->Buffer;
    UINTN Length = Text != NULL ? StrLen(Text) : 0;
    UINTN EntryRows = (Length + 5) / Edit->Columns + 1;
    if (RowCount + EntryRows >= Edit->Rows && gLineEditServices.HiiHandle != NULL) {
      if (EFI_ERROR(ShellPromptAnswerHii(ShellPromptEnterContinue, kLineEditStrEnterToContinue,
                                         gLineEditServices.HiiHandle, NULL))) {
        // A break or an ended input: the rest is not listed.
        return;
      }
      RowCount = 0;
    }
    Number++;
    CHAR16 Label[16];
    UINTN LabelLength = WideBufPrint(Label, sizeof(Label), u"%2d. ", Number);
    LineEditOutput(Label, LabelLength);
    LineEditOutput(Text, Length);
    LineEditOutput(u"\r\n", 2);
    RowCount += EntryRows;
  }
}

VOID LineEditHistoryRemember(CONST CHAR16 *Line, UINTN Length) {
  LIST_LINK *Head = gLineEditServices.History;
  if (Head == NULL || Length == 0) {
    return;
  }
  PoolPtr<SHELL_BUFFER_NODE> Node((SHELL_BUFFER_NODE *)PoolAllocZero(sizeof(SHELL_BUFFER_NODE)));
  if (Node.Get() == NULL) {
    return;
  }
  Node->Buffer = PoolAllocCopy((Length + 1) * sizeof(CHAR16), Line);
  if (Node->Buffer == NULL) {
    return;
  }
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); !NodeIsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    Count++;
  }
  while (Count >= kLineEditHistoryMax) {
    SHELL_BUFFER_NODE *Oldest = BASE_CR(GetFirstNode(Head), SHELL_BUFFER_NODE, Link);
    UnlinkListEntry(&Oldest->Link);
    PoolFree(Oldest->Buffer);
    PoolFree(Oldest);
    Count--;
  }
  LinkAtListBack(Head, &Node.Release()->Link);
}

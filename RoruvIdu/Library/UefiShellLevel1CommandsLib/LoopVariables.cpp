// The index variables of a running script's for loops, kept in its
// LoopVariableList as alias records (Alias the "%a" text, CommandString the
// value). Names compare exactly: %a and %A are two variables.
#include "Level1Internal.h"

#include <Library/MemoryAllocationLib.h>

namespace {

// Lookup, setting and removal all go through this linear search, which returns the first entry
// whose name matches, or NULL for a NULL name or list. The list owns its nodes and both strings in
// each: setting stores pool copies, so callers keep their own text, and removal frees all three.
SHELL_ALIAS_NODE *LoopVariableNode(const CHAR16 *Name, LIST_LINK *List) {
  if (Name == NULL || List == NULL) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(List); !NodeIsListHead(List, Link); Link = GetNodeAfter(List, Link)) {
    SHELL_ALIAS_NODE *Node = BASE_CR(Link, SHELL_ALIAS_NODE, Link);
    if (Node->Alias != NULL && StrCompare(Node->Alias, Name) == 0) {
      return Node;
    }
  }
  return NULL;
}

CHAR16 *LoopCopyText(const CHAR16 *Text) { return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text)); }

}  // namespace

BOOLEAN LoopVariableFind(const CHAR16 *Name, LIST_LINK *List) { return LoopVariableNode(Name, List) != NULL; }

EFI_STATUS LoopVariableSet(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List) {
  if (Name == NULL || Value == NULL || List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Copying before the lookup means a failed allocation leaves the old value in place. It also
  // keeps Value readable if it points into the entry whose string is freed below.
  CHAR16 *NewValue = LoopCopyText(Value);
  if (NewValue == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_ALIAS_NODE *Node = LoopVariableNode(Name, List);
  if (Node != NULL) {
    if (Node->CommandString != NULL) {
      PoolFree(Node->CommandString);
    }
    Node->CommandString = NewValue;
    return EFI_SUCCESS;
  }
  Node = static_cast<SHELL_ALIAS_NODE *>(PoolAllocZero(sizeof(SHELL_ALIAS_NODE)));
  CHAR16 *NewName = Node != NULL ? LoopCopyText(Name) : NULL;
  // NewName is NULL when either the node or the name copy failed, so one branch undoes both cases.
  // Nothing has been linked yet.
  if (NewName == NULL) {
    if (Node != NULL) {
      PoolFree(Node);
    }
    PoolFree(NewValue);
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Alias = NewName;
  Node->CommandString = NewValue;
  LinkAtListBack(List, &Node->Link);
  return EFI_SUCCESS;
}

BOOLEAN LoopVariableRemove(const CHAR16 *Name, LIST_LINK *List) {
  SHELL_ALIAS_NODE *Node = LoopVariableNode(Name, List);
  if (Node == NULL) {
    return FALSE;
  }
  // The link lies inside Node, so it must leave the list before Node is freed.
  UnlinkListEntry(&Node->Link);
  if (Node->Alias != NULL) {
    PoolFree(Node->Alias);
  }
  if (Node->CommandString != NULL) {
    PoolFree(Node->CommandString);
  }
  PoolFree(Node);
  return TRUE;
}

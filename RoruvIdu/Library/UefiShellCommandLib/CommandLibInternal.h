// What the command library's files share.
#pragma once

#include <Library/ShellCommandLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// A pool copy of String, or NULL when out of memory.
inline CHAR16 *CommandLibStrDup(const CHAR16 *String) {
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(String), String));
}

// Links Node into List (kept sorted by Key under the collation) after every
// member whose key does not order after its own, so equal keys keep the
// order they were added in.
template <typename Record, CHAR16 *Record::*Key>
VOID CommandLibLinkSorted(LIST_LINK *List, Record *Node) {
  LIST_LINK *Link = GetFirstNode(List);
  for (; !NodeIsListHead(List, Link); Link = GetNodeAfter(List, Link)) {
    if (ShellCommandStriColl(Node->*Key, BASE_CR(Link, Record, Link)->*Key) < 0) {
      break;
    }
  }
  // In front of Link: the member that orders after the new one, or the head.
  LinkAtListBack(Link, &Node->Link);
}

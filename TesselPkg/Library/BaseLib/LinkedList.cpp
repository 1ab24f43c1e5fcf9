// Doubly linked circular lists. Each operation first proves its list sound
// by walking it, which is the whole cost of the operation.
#include "BaseLibInternal.h"

namespace {

// A list returns to its head within this many forward steps; a list of
// 999,998 members needs 999,999 of them.
constexpr UINTN kMaxListSteps = 999999;

}  // namespace

LIST_LINK *InitEmptyList(LIST_LINK *ListHead) {
  ASSERT(ListHead != ((void *) 0));
  if (ListHead == NULL) {
    return NULL;
  }
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

BOOLEAN InternalBaseLibIsListValid(const LIST_LINK *List) {
  ASSERT(List != ((void *) 0));
  if (List == NULL) {
    return FALSE;
  }
  ASSERT(List->ForwardLink != ((void *) 0));
  ASSERT(List->BackLink != ((void *) 0));
  if (List->ForwardLink == NULL || List->BackLink == NULL) {
    return FALSE;
  }

  // One step more than a valid list may take ends the walk, so a cycle that
  // misses the head cannot keep it going.
  const LIST_LINK *Link = List;
  UINTN Steps = 0;
  do {
    Link = Link->ForwardLink;
    Steps++;
  } while (Link != NULL && Link != List && Steps <= kMaxListSteps);
  return (Link == List && Steps <= kMaxListSteps) ? TRUE : FALSE;
}

BOOLEAN IsListEmpty(const LIST_LINK *ListHead) {
  ASSERT(InternalBaseLibIsListValid (ListHead));
  if (ListHead == NULL) {
    return TRUE;
  }
  return ListHead->ForwardLink == ListHead ? TRUE : FALSE;
}

LIST_LINK *GetFirstNode(const LIST_LINK *List) {
  ASSERT(InternalBaseLibIsListValid (List));
  return List == NULL ? NULL : List->ForwardLink;
}

LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT(InternalBaseLibIsListValid (List));
  return Node == NULL ? NULL : Node->ForwardLink;
}

LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT(InternalBaseLibIsListValid (List));
  return Node == NULL ? NULL : Node->BackLink;
}

BOOLEAN NodeIsListHead(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT(InternalBaseLibIsListValid (List));
  return Node == List ? TRUE : FALSE;
}

LIST_LINK *LinkAtListBack(LIST_LINK *ListHead, LIST_LINK *Entry) {
  ASSERT(InternalBaseLibIsListValid (ListHead));
  // A head without links cannot take a member; the assertion reported it.
  if (ListHead == NULL || Entry == NULL || ListHead->BackLink == NULL) {
    return ListHead;
  }
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_LINK *LinkAtListFront(LIST_LINK *ListHead, LIST_LINK *Entry) {
  ASSERT(InternalBaseLibIsListValid (ListHead));
  if (ListHead == NULL || Entry == NULL || ListHead->ForwardLink == NULL) {
    return ListHead;
  }
  Entry->BackLink = ListHead;
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_LINK *UnlinkListEntry(const LIST_LINK *Entry) {
  ASSERT(!IsListEmpty (Entry));
  if (Entry == NULL || Entry->ForwardLink == NULL || Entry->BackLink == NULL) {
    return NULL;
  }
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_LINK *ExchangeListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry) {
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }
  ASSERT(InternalBaseLibIsListValid (FirstEntry));
  if (FirstEntry == NULL || SecondEntry == NULL) {
    return SecondEntry;
  }

  LIST_LINK *Follower = UnlinkListEntry(FirstEntry);
  if (Follower == NULL) {
    return SecondEntry;
  }
  // Second was just before First: First goes back in front of Second.
  if (Follower->BackLink == SecondEntry) {
    LinkAtListBack(SecondEntry, FirstEntry);
    return SecondEntry;
  }
  LinkAtListFront(SecondEntry, FirstEntry);
  // First was just before Second: putting First after Second was the swap.
  if (Follower == SecondEntry) {
    return SecondEntry;
  }
  UnlinkListEntry(SecondEntry);
  LinkAtListBack(Follower, SecondEntry);
  return SecondEntry;
}

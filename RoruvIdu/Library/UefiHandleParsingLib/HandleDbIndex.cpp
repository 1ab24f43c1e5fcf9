// The shell's handle numbers: one list of every number given, in the order
// given, so that a number once used is never handed to another handle.
#include "HandleDbInternal.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace HandleDb {

Liveness HandleLiveness(EFI_HANDLE Handle) {
  if (Handle == NULL) {
    return Liveness::Gone;
  }
  EFI_GUID **Protocols = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Protocols, &Count);
  if (Status == EFI_INVALID_PARAMETER) {
    return Liveness::Gone;
  }
  if (EFI_ERROR(Status)) {
    return Liveness::Unknown;
  }
  if (Protocols != NULL) {
    PoolFree(Protocols);
  }
  return Liveness::Alive;
}

EFI_STATUS ListAllHandles(UINTN &Count, EFI_HANDLE *&Handles) {
  Count = 0;
  Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    Count = 0;
    Handles = NULL;
    return Status;
  }
  if (Handles == NULL) {
    Count = 0;
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

}  // namespace HandleDb

namespace {

using namespace HandleDb;

struct HANDLE_INDEX_NODE {
  LIST_LINK Link;
  EFI_HANDLE Handle;  // NULL once the handle is known to be gone
  UINTN Index;
};

LIST_LINK mIndexList = INITIALIZE_LIST_HEAD_VARIABLE(mIndexList);
// The number the next handle gets; 0 until the list was first built.
UINTN mNextIndex = 0;

HANDLE_INDEX_NODE *IndexNodeOf(LIST_LINK *Link) { return BASE_CR(Link, HANDLE_INDEX_NODE, Link); }

HANDLE_INDEX_NODE *IndexFindHandle(EFI_HANDLE Handle) {
  for (LIST_LINK *Link = GetFirstNode(&mIndexList); !NodeIsListHead(&mIndexList, Link);
       Link = GetNodeAfter(&mIndexList, Link)) {
    if (IndexNodeOf(Link)->Handle == Handle) {
      return IndexNodeOf(Link);
    }
  }
  return NULL;
}

// Gives Handle the next number; 0 when the node cannot be allocated or the
// numbers ran out (the counter then stays where it was).
UINTN IndexAppend(EFI_HANDLE Handle) {
  if (mNextIndex == MAX_UINTN) {
    return 0;
  }
  auto *Node = (HANDLE_INDEX_NODE *)PoolAllocZero(sizeof(HANDLE_INDEX_NODE));
  if (Node == NULL) {
    return 0;
  }
  Node->Handle = Handle;
  Node->Index = mNextIndex++;
  LinkAtListBack(&mIndexList, &Node->Link);
  return Node->Index;
}

BOOLEAN IndexListReady() { return mNextIndex != 0 || !EFI_ERROR(HandleDbIndexListBuild()); }

}  // namespace

EFI_STATUS HandleDbIndexListBuild(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = NULL;
  EFI_STATUS Status = ListAllHandles(Count, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<EFI_HANDLE> Handles(Buffer);
  // A rebuild must not renumber: handles already known keep their numbers
  // and only the others are added, still in the firmware's order.
  if (mNextIndex == 0) {
    mNextIndex = 1;
  }
  for (UINTN I = 0; I < Count; I++) {
    if (Handles[I] != NULL && IndexFindHandle(Handles[I]) == NULL && IndexAppend(Handles[I]) == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

EFI_HANDLE HandleDbHandleFromIndex(UINTN Index) {
  if (Index == 0 || !IndexListReady() || Index >= mNextIndex) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(&mIndexList); !NodeIsListHead(&mIndexList, Link);
       Link = GetNodeAfter(&mIndexList, Link)) {
    HANDLE_INDEX_NODE *Node = IndexNodeOf(Link);
    if (Node->Index != Index) {
      continue;
    }
    if (Node->Handle != NULL && HandleLiveness(Node->Handle) == Liveness::Gone) {
      Node->Handle = NULL;
    }
    return Node->Handle;
  }
  return NULL;
}

UINTN HandleDbIndexFromHandle(EFI_HANDLE Handle) {
  if (Handle == NULL || !IndexListReady()) {
    return 0;
  }
  HANDLE_INDEX_NODE *Node = IndexFindHandle(Handle);
  if (Node != NULL) {
    if (HandleLiveness(Handle) != Liveness::Gone) {
      return Node->Index;
    }
    // Its number stays used (the counter never goes back); should the
    // firmware hand the same value out again, that is a new handle.
    UnlinkListEntry(&Node->Link);
    PoolFree(Node);
    return 0;
  }
  if (HandleLiveness(Handle) != Liveness::Alive) {
    return 0;
  }
  return IndexAppend(Handle);
}

VOID HandleDbIndexListFree(VOID) {
  while (!IsListEmpty(&mIndexList)) {
    LIST_LINK *Link = GetFirstNode(&mIndexList);
    UnlinkListEntry(Link);
    PoolFree(IndexNodeOf(Link));
  }
  mNextIndex = 0;
}

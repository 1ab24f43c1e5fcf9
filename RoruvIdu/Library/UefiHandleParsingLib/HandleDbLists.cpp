// Lists of handles by protocol, as NULL-terminated pool arrays. The
// terminator is one EFI_HANDLE, whatever the build's pointer size.
#include "HandleDbInternal.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

using namespace HandleDb;

// The bytes LocateHandle needs for Protocol's handles (every handle for
// NULL); 0 when there are none or the firmware answers oddly.
UINTN HandleListSize(const EFI_GUID *Protocol) {
  UINTN Size = 0;
  EFI_STATUS Status =
      gBS->LocateHandle(Protocol != NULL ? ByProtocol : AllHandles, (EFI_GUID *)Protocol, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL || Size % sizeof(EFI_HANDLE) != 0) {
    return 0;
  }
  return Size;
}

// Fills at most Capacity bytes at Into with Protocol's handles; the bytes
// written, 0 on any error.
UINTN HandleListFill(const EFI_GUID *Protocol, EFI_HANDLE *Into, UINTN Capacity) {
  UINTN Size = Capacity;
  EFI_STATUS Status =
      gBS->LocateHandle(Protocol != NULL ? ByProtocol : AllHandles, (EFI_GUID *)Protocol, NULL, &Size, Into);
  if (EFI_ERROR(Status) || Size > Capacity || Size % sizeof(EFI_HANDLE) != 0) {
    return 0;
  }
  return Size;
}

// Removes the later copies of every handle of the first Count entries;
// returns how many stay.
UINTN HandleListDropDuplicates(EFI_HANDLE *List, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    UINTN J = I + 1;
    while (J < Count) {
      if (List[J] == List[I]) {
        for (UINTN K = J; K + 1 < Count; K++) {
          List[K] = List[K + 1];
        }
        Count--;
      } else {
        J++;
      }
    }
  }
  return Count;
}

}  // namespace

EFI_HANDLE *HandleDbHandlesByProtocol(const EFI_GUID *ProtocolGuid) {
  UINTN Size = HandleListSize(ProtocolGuid);
  UINTN Total = 0;
  if (Size == 0 || __builtin_add_overflow(Size, sizeof(EFI_HANDLE), &Total)) {
    return NULL;
  }
  PoolPtr<EFI_HANDLE> List((EFI_HANDLE *)PoolAllocZero(Total));
  if (List.Get() == NULL) {
    return NULL;
  }
  UINTN Filled = HandleListFill(ProtocolGuid, List.Get(), Size);
  if (Filled == 0) {
    return NULL;
  }
  List[Filled / sizeof(EFI_HANDLE)] = NULL;
  return List.Release();
}

EFI_HANDLE *HandleDbHandlesByProtocols(const EFI_GUID *const *ProtocolGuids) {
  if (ProtocolGuids == NULL) {
    return NULL;
  }
  UINTN Sum = 0;
  for (UINTN P = 0; ProtocolGuids[P] != NULL; P++) {
    if (__builtin_add_overflow(Sum, HandleListSize(ProtocolGuids[P]), &Sum)) {
      return NULL;
    }
  }
  UINTN Total = 0;
  if (Sum == 0 || __builtin_add_overflow(Sum, sizeof(EFI_HANDLE), &Total)) {
    return NULL;
  }
  PoolPtr<EFI_HANDLE> List((EFI_HANDLE *)PoolAllocZero(Total));
  if (List.Get() == NULL) {
    return NULL;
  }
  // The lists go one after another into the part before the terminator;
  // a list that no longer fits is left out rather than overrun.
  UINTN Used = 0;
  for (UINTN P = 0; ProtocolGuids[P] != NULL && Used < Sum; P++) {
    Used += HandleListFill(ProtocolGuids[P], List.Get() + Used / sizeof(EFI_HANDLE), Sum - Used);
  }
  ASSERT_TEXT(List[(Total / sizeof(EFI_HANDLE)) - 1] == NULL,
              "HandleList[(TotalSize/sizeof(EFI_HANDLE))-1] == ((void *) 0)");
  UINTN Count = HandleListDropDuplicates(List.Get(), Used / sizeof(EFI_HANDLE));
  if (Count == 0) {
    return NULL;
  }
  List[Count] = NULL;
  return List.Release();
}

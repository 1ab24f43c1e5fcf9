// Driver-model relations between handles, worked out from the open-protocol
// records: a driver opens its controller BY_DRIVER; a bus driver also opens
// the controller's protocol BY_CHILD_CONTROLLER once for every child it
// made, with that child as the record's controller.
//
//        driver --BY_DRIVER-------------> controller
//        driver --BY_CHILD_CONTROLLER---> controller   (record's controller: child)
#include "HandleDbInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

namespace {

using namespace HandleDb;

// Driver configuration and driver diagnostics, versions 2 and 1.
constexpr EFI_GUID kDriverConfiguration2Guid = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
constexpr EFI_GUID kDriverConfigurationGuid = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kDriverDiagnostics2Guid = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};
constexpr EFI_GUID kDriverDiagnosticsGuid = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Ties one protocol to the relation bits its presence puts in a handle's mask. Guid points at a
// constant and is never freed.
struct ProtocolRelation {
  const EFI_GUID *Guid;
  UINT64 Bits;
};

// Both versions of a protocol map to the same bit, so a driver that installs only the older one is
// still recognised. A protocol without a row adds no bits.
constexpr ProtocolRelation kProtocolRelations[] = {
    {&gEfiLoadedImageProtocolGuid, RelationImage},
    {&gEfiDriverBindingProtocolGuid, RelationDriverBinding},
    {&kDriverConfiguration2Guid, RelationDriverConfiguration},
    {&kDriverConfigurationGuid, RelationDriverConfiguration},
    {&kDriverDiagnostics2Guid, RelationDriverDiagnostics},
    {&kDriverDiagnosticsGuid, RelationDriverDiagnostics},
    {&gEfiComponentName2ProtocolGuid, RelationComponentName},
    {&gEfiComponentNameProtocolGuid, RelationComponentName},
};

constexpr UINT64 kDevice = RelationDevice;

// Looks through the whole table without stopping at a match, so a protocol listed in several rows
// would collect the bits of each; an unlisted one gives 0.
UINT64 ProtocolBits(const EFI_GUID *Protocol) {
  UINT64 Bits = 0;
  for (const ProtocolRelation &Row : kProtocolRelations) {
    if (CompareGuid(Row.Guid, Protocol)) {
      Bits |= Row.Bits;
    }
  }
  return Bits;
}

// The masks of one query, and the way to mark a handle by its value: a
// handle that is not among them (an agent that went away) gets nothing.
struct RelationTable {
  // Handles and Masks run in parallel: Masks[I] describes Handles[I], and both have Count entries.
  // The table only borrows them; HandleDbRelationTypes owns the arrays and must outlive it.
  const EFI_HANDLE *Handles;
  UINT64 *Masks;
  UINTN Count;

  // Const covers the table's pointers, not the masks they lead to, so marking works through a
  // const reference. Bits are only ever added, which makes the order of marks irrelevant.
  void Mark(EFI_HANDLE Handle, UINT64 Bits) const {
    if (Handle == NULL) {
      return;
    }
    for (UINTN I = 0; I < Count; I++) {
      if (Handles[I] == Handle) {
        Masks[I] |= Bits;
        return;
      }
    }
  }
};

// Attributes is a set of flags, so the test is for the bit and not for equality: a record opened
// BY_DRIVER together with EXCLUSIVE still counts.
BOOLEAN ByDriver(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
}
BOOLEAN ByChild(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
}

// One open record of a protocol on handle Index, read towards Driver and/or
// Controller (at least one given).
void RelationMarkEntry(const RelationTable &Table, UINTN Index, EFI_HANDLE Driver, EFI_HANDLE Controller,
                       const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  // Three kinds of query share this function: driver alone, controller alone, or both. For the
  // last two, the records on the controller itself give drivers and children, while those on other
  // handles can only reveal parents.
  EFI_HANDLE Handle = Table.Handles[Index];
  if (Controller == NULL) {
    // What Driver manages, and the children it made from it.
    if (Entry.AgentHandle != Driver) {
      return;
    }
    // The handle that carries the record is the controller being managed, so its mask is reached
    // by Index, while the driver and child are other handles that Mark has to look up.
    if (ByDriver(Entry)) {
      Table.Masks[Index] |= RelationController | kDevice;
      Table.Mark(Driver, RelationDeviceDriver);
    }
    if (ByChild(Entry)) {
      Table.Masks[Index] |= RelationController | kDevice;
      Table.Mark(Driver, RelationBusDriver | RelationDeviceDriver);
      Table.Mark(Entry.ControllerHandle, RelationChildController | kDevice);
    }
    return;
  }
  if (Handle != Controller) {
    // Handle is a parent of Controller when one of its protocols is open
    // for Controller as a child.
    if (ByChild(Entry) && Entry.ControllerHandle == Controller) {
      // The agent is not compared with Driver here, so a parent is marked whichever driver made
      // the child.
      Table.Masks[Index] |= RelationParentController | kDevice;
    }
    return;
  }
  if (Driver == NULL) {
    // Every driver of Controller, and every child made from it.
    if (ByDriver(Entry)) {
      Table.Mark(Entry.AgentHandle, RelationDeviceDriver);
    }
    if (ByChild(Entry)) {
      Table.Mark(Entry.AgentHandle, RelationBusDriver | RelationDeviceDriver);
      Table.Mark(Entry.ControllerHandle, RelationChildController | kDevice);
    }
    return;
  }
  // Both named: the children are those Driver made from Controller.
  if (ByDriver(Entry) && Entry.AgentHandle == Driver) {
    Table.Mark(Driver, RelationDeviceDriver);
  }
  if (ByChild(Entry)) {
    if (Entry.AgentHandle == Driver) {
      Table.Mark(Entry.ControllerHandle, RelationChildController | kDevice);
    }
    // This mark follows the record's own agent, so another bus driver with children on Controller
    // gets the bits too, although its children stay unmarked.
    Table.Mark(Entry.AgentHandle, RelationBusDriver | RelationDeviceDriver);
  }
}

// A failure other than the handle or protocol having gone away ends the
// query: an answer with relations silently missing would be wrong.
EFI_STATUS RelationMarkHandle(const RelationTable &Table, UINTN Index, EFI_HANDLE Driver, EFI_HANDLE Controller) {
  EFI_HANDLE Handle = Table.Handles[Index];
  PoolPtr<EFI_GUID *> Protocols;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, Protocols.Out(), &ProtocolCount);
  // The handle went away after the list was taken. Its entry stays in the table with whatever bits
  // other records give it, and the query goes on.
  if (Status == EFI_INVALID_PARAMETER) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Protocols.Get() == NULL) {
    return EFI_SUCCESS;
  }
  // Set before any record is read, so the controller is marked even when nobody has opened its
  // protocols.
  if (Handle == Controller) {
    Table.Masks[Index] |= RelationController | kDevice;
  }
  for (UINTN P = 0; P < ProtocolCount; P++) {
    // Added before the open records are asked for, so the protocol's bits remain even if that call
    // finds the protocol gone.
    Table.Masks[Index] |= ProtocolBits(Protocols[P]);
    // Declared inside the loop so that each protocol's record array is released before the next
    // one is fetched, including on continue and on the error return.
    PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
    UINTN EntryCount = 0;
    Status = gBS->OpenProtocolInformation(Handle, Protocols[P], Entries.Out(), &EntryCount);
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Entries.Get() == NULL) {
      continue;
    }
    for (UINTN E = 0; E < EntryCount; E++) {
      RelationMarkEntry(Table, Index, Driver, Controller, Entries[E]);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HandleDbRelationTypes(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                 EFI_HANDLE **HandleBuffer, UINT64 **RelationMasks) {
  ASSERT_TEXT(DriverBindingHandle != NULL || ControllerHandle != NULL,
              "DriverBindingHandle != ((void *) 0) || ControllerHandle != ((void *) 0)");
  if (HandleCount == NULL || HandleBuffer == NULL || RelationMasks == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HandleCount = 0;
  *HandleBuffer = NULL;
  *RelationMasks = NULL;
  if (DriverBindingHandle == NULL && ControllerHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Buffer = NULL;
  EFI_STATUS Status = ListAllHandles(Count, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<EFI_HANDLE> Handles(Buffer);
  UINTN MaskBytes = 0;
  // A mask is 8 bytes even where a handle is 4, so a handle array that fits in memory does not
  // prove that this product does: with a 32-bit UINTN, 0x20000000 entries times 8 would wrap to 0.
  if (__builtin_mul_overflow(Count, sizeof(UINT64), &MaskBytes)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Must start zeroed, because marking only ORs bits in.
  PoolPtr<UINT64> Masks((UINT64 *)PoolAllocZero(MaskBytes));
  if (Masks.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  RelationTable Table{Handles.Get(), Masks.Get(), Count};
  // Reading one handle's records can mark handles before or after it in the list, so no mask is
  // final until this loop has ended.
  for (UINTN I = 0; I < Count; I++) {
    Status = RelationMarkHandle(Table, I, DriverBindingHandle, ControllerHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  *HandleCount = Count;
  *HandleBuffer = Handles.Release();
  *RelationMasks = Masks.Release();
  return EFI_SUCCESS;
}

// Filters the result of HandleDbRelationTypes down to handles that have every bit of Mask.
// MatchingHandleBuffer may be NULL when only the count is wanted; otherwise it receives a
// NULL-terminated pool array that the caller frees. No match is EFI_NOT_FOUND, with count 0 and no
// array.
EFI_STATUS HandleDbRelatedHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINT64 Mask,
                                  UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer) {
  ASSERT_TEXT(DriverBindingHandle != NULL || ControllerHandle != NULL,
              "DriverBindingHandle != ((void *) 0) || ControllerHandle != ((void *) 0)");
  if (MatchingHandleBuffer != NULL) {
    *MatchingHandleBuffer = NULL;
  }
  if (MatchingHandleCount == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  // Asking for children requires a driver, which is why HandleDbChildControllers first finds the
  // drivers and then asks for each one separately.
  if ((DriverBindingHandle == NULL && ControllerHandle == NULL) ||
      ((Mask & RelationChildController) != 0 && DriverBindingHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *HandleArray = NULL;
  UINT64 *MaskArray = NULL;
  EFI_STATUS Status = HandleDbRelationTypes(DriverBindingHandle, ControllerHandle, &Count, &HandleArray, &MaskArray);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<EFI_HANDLE> Handles(HandleArray);
  PoolPtr<UINT64> Masks(MaskArray);
  UINTN Matching = 0;
  for (UINTN I = 0; I < Count; I++) {
    // All bits of Mask are needed, not just one: for RelationDriverBinding | RelationDeviceDriver,
    // a handle with only RelationDriverBinding is not counted. A Mask of 0 matches every handle.
    Matching += (Masks[I] & Mask) == Mask ? 1 : 0;
  }
  if (Matching == 0) {
    return EFI_NOT_FOUND;
  }
  if (MatchingHandleBuffer != NULL) {
    // Matching < Count, which came from an array of handles: no overflow.
    auto *Out = (EFI_HANDLE *)PoolAllocZero((Matching + 1) * sizeof(EFI_HANDLE));
    if (Out == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Next = 0;
    // The test must stay the same as in the counting loop above, since Out has room for exactly
    // Matching handles and the terminator.
    for (UINTN I = 0; I < Count; I++) {
      if ((Masks[I] & Mask) == Mask) {
        Out[Next++] = Handles[I];
      }
    }
    *MatchingHandleBuffer = Out;
  }
  *MatchingHandleCount = Matching;
  ASSERT_TEXT((MatchingHandleBuffer == NULL) || (*MatchingHandleCount == 0 && *MatchingHandleBuffer == NULL) ||
                  (*MatchingHandleCount != 0 && *MatchingHandleBuffer != NULL),
              "(MatchingHandleBuffer == ((void *) 0)) || (*MatchingHandleCount == 0 && *MatchingHandleBuffer == "
              "((void *) 0)) || (*MatchingHandleCount != 0 && *MatchingHandleBuffer != ((void *) 0))");
  return EFI_SUCCESS;
}

// Collects the children of a controller in two stages: first the drivers that manage it, then the
// children each of them made, merged without duplicates. A controller without such drivers gives
// EFI_NOT_FOUND, while drivers without children give success with count 0 and a NULL buffer.
// ChildBuffer may be NULL; otherwise the caller frees the array.
EFI_STATUS HandleDbChildControllers(EFI_HANDLE ControllerHandle, UINTN *ChildCount, EFI_HANDLE **ChildBuffer) {
  if (ChildBuffer != NULL) {
    *ChildBuffer = NULL;
  }
  if (ChildCount == NULL || ControllerHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *ChildCount = 0;
  UINTN DriverCount = 0;
  EFI_HANDLE *DriverArray = NULL;
  // RelationDriverBinding is required as well, so an agent that opened the controller but carries
  // no driver binding protocol is left out.
  EFI_STATUS Status = HandleDbRelatedHandles(NULL, ControllerHandle, RelationDriverBinding | RelationDeviceDriver,
                                             &DriverCount, &DriverArray);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<EFI_HANDLE> Drivers(DriverArray);
  UINTN HandleCount = 0;
  EFI_HANDLE *AllArray = NULL;
  Status = ListAllHandles(HandleCount, AllArray);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;
  }
  // Only the count was wanted, to size the array below.
  PoolFree(AllArray);
  // Every child is some handle, so the handle count bounds them; one more
  // entry for the terminator.
  PoolPtr<EFI_HANDLE> Children((EFI_HANDLE *)PoolAllocZero((HandleCount + 1) * sizeof(EFI_HANDLE)));
  if (Children.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Found = 0;
  for (UINTN D = 0; D < DriverCount; D++) {
    UINTN Count = 0;
    PoolPtr<EFI_HANDLE> Made;
    Status = HandleDbRelatedHandles(Drivers[D], ControllerHandle, RelationChildController | RelationDevice, &Count,
                                    Made.Out());
    // A driver that manages the controller without making children is normal, so the search moves
    // on to the next driver.
    if (Status == EFI_NOT_FOUND) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINTN C = 0; C < Count; C++) {
      BOOLEAN Known = FALSE;
      // One driver's result holds no repeats, but two drivers may name the same child: if the
      // first gives A and B and the second B and C, the result is A, B, C.
      for (UINTN K = 0; K < Found && !Known; K++) {
        Known = Children[K] == Made[C];
      }
      // Each driver's query lists the handles afresh, so more may exist by now than were counted.
      // The bound keeps writes inside the array and leaves its last zeroed entry as the
      // terminator.
      if (!Known && Found < HandleCount) {
        Children[Found++] = Made[C];
      }
    }
  }
  *ChildCount = Found;
  // With nothing found, the array is not handed over and is freed on return.
  if (ChildBuffer != NULL && Found != 0) {
    *ChildBuffer = Children.Release();
  }
  return EFI_SUCCESS;
}

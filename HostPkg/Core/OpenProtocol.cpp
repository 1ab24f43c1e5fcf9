// OpenProtocol and its bookkeeping: who holds which interface, how, and for
// which controller. The Shell's dh, openinfo and disconnect read these
// records, and the driver model acts on them.
#include "ProtocolDb.h"

#include <algorithm>

namespace Host {
namespace Core {
namespace {

// Grants, refuses and records access to protocol interfaces, keeping each interface's holders in
// its list of open records. Both OpenProtocol and HandleProtocol check their arguments and then go
// through ProtocolOpen, which settles conflicts with existing holders before it adds or counts a
// record. An exclusive open may first disconnect drivers, and that call out can change the
// database, so interface records are looked up again after it. Closing erases matching records,
// and the two query functions copy their results into pool buffers that the caller frees.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// The handles each kind of open names, checked before anything is looked at.
EFI_STATUS OpenCheckAgents(EFI_HANDLE Handle, EFI_HANDLE Agent, EFI_HANDLE Controller,
                           UINT32 Attributes) {
  // The whole value is matched, not single bits, so driver with exclusive is the one combination
  // accepted. Zero, or child with exclusive, falls to the default and is refused.
  switch (Attributes) {
    case kByChild:
      // A child controller opens its parent's interface, so the handle opened cannot also be the
      // controller.
      if (!IsHandle(Agent) || !IsHandle(Controller) || Handle == Controller) {
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case kByDriver:
    case kByDriver | kExclusive:
      return IsHandle(Agent) && IsHandle(Controller) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case kExclusive:
      return IsHandle(Agent) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case kByHandle:
    case kGet:
    case kTest:
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// An exclusive open takes the interface from the drivers that hold it: each
// is disconnected, once. Anything still holding it afterwards wins.
EFI_STATUS OpenTakeFromDrivers(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  // Drivers already asked to let go. Since none is asked twice, the loop ends even when a driver's
  // record survives its disconnect.
  std::vector<EFI_HANDLE> Asked;
  for (;;) {
    // The previous round's disconnect may have removed the interface or moved its records, so each
    // round starts from a fresh lookup and picks at most one driver.
    ProtocolInterface *Found = InterfaceRefind(Handle, Guid, Interface);
    if (Found == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_HANDLE Driver = nullptr;
    bool StillHeld = false;
    for (const OpenRecord &Open : Found->Opens) {
      if ((Open.Attributes & kByDriver) == 0) {
        continue;
      }
      StillHeld = true;
      if (std::find(Asked.begin(), Asked.end(), Open.Agent) == Asked.end()) {
        Driver = Open.Agent;
        break;
      }
    }
    if (!StillHeld) {
      return EFI_SUCCESS;
    }
    // Driver records remain, but all belong to drivers already asked. For example, if A is
    // disconnected in round one and its record is still there in round two, the open is denied.
    if (Driver == nullptr) {
      return EFI_ACCESS_DENIED;
    }
    Asked.push_back(Driver);
    if (EFI_ERROR(DriverDisconnect(Handle, Driver, nullptr))) {
      return EFI_ACCESS_DENIED;
    }
  }
}

}  // namespace

// Handle must be live, because the lookup result is dereferenced unchecked, and Interface may be
// NULL only for a test. Both callers ensure this.
EFI_STATUS ProtocolOpen(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface,
                        EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  EFI_STATUS Status = OpenCheckAgents(Handle, AgentHandle, ControllerHandle, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ProtocolInterface *Found = InterfaceFind(*HandleFind(Handle), Guid);
  if (Found == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Kept apart from the record because disconnecting drivers can free the record. The pointer then
  // serves to find the interface again and to answer the caller.
  VOID *Pointer = Found->Interface;

  bool HeldByDriver = false;
  bool HeldExclusive = false;
  for (const OpenRecord &Open : Found->Opens) {
    // Only the agent is compared, so the same driver asking for another controller also gets
    // EFI_ALREADY_STARTED. The pointer is still handed back in that case, though the status is an
    // error.
    if ((Open.Attributes & kByDriver) != 0 && Open.Agent == AgentHandle &&
        (Attributes & kByDriver) != 0) {
      // The same driver asking again: it already has it.
      *Interface = Pointer;
      return EFI_ALREADY_STARTED;
    }
    // A record opened by driver and exclusive sets both flags.
    HeldByDriver = HeldByDriver || (Open.Attributes & kByDriver) != 0;
    HeldExclusive = HeldExclusive || (Open.Attributes & kExclusive) != 0;
  }
  switch (Attributes) {
    case kByDriver:
      if (HeldExclusive || HeldByDriver) {
        return EFI_ACCESS_DENIED;
      }
      break;
    case kByDriver | kExclusive:
    case kExclusive:
      // Tested before the driver case, so a driver that itself holds the interface exclusively is
      // not disconnected but makes the open fail.
      if (HeldExclusive) {
        return EFI_ACCESS_DENIED;
      }
      if (HeldByDriver) {
        Status = OpenTakeFromDrivers(Handle, Guid, Pointer);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        // The old Found may dangle after the disconnects, and the code below changes its list of
        // opens.
        Found = InterfaceRefind(Handle, Guid, Pointer);
        if (Found == nullptr) {
          return EFI_UNSUPPORTED;
        }
      }
      break;
    // By handle, get, test and by child do not conflict with any holder, not even an exclusive
    // one.
    default:
      break;
  }

  // A test leaves no trace; a repeated open of the same kind only counts.
  if (Attributes == kTest) {
    return EFI_SUCCESS;
  }
  // By-driver opens find no match here: a repeat has already returned above. Two by-handle opens
  // from one agent and controller leave a single record with OpenCount 2.
  auto Same = std::find_if(Found->Opens.begin(), Found->Opens.end(), [&](const OpenRecord &Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle &&
           Open.Attributes == Attributes;
  });
  if (Same != Found->Opens.end()) {
    Same->OpenCount++;
  } else {
    Found->Opens.push_back({AgentHandle, ControllerHandle, Attributes, 1});
  }
  *Interface = Pointer;
  return EFI_SUCCESS;
}

// Drops the agent's records on every live handle without calling any driver. Records that name the
// handle only as controller stay.
void CloseProtocolsOpenedBy(EFI_HANDLE Agent) {
  for (HandleRecord *Record : Db().Order) {
    for (const auto &Interface : Record->Interfaces) {
      std::erase_if(Interface->Opens, [&](const OpenRecord &Open) { return Open.Agent == Agent; });
    }
  }
}

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                               UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only a test may leave out the interface pointer; everyone else gets NULL
  // back unless the open succeeds.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
  }
  // Checked after the output is cleared, so a bad handle also leaves NULL behind.
  if (!Core::IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  return Core::ProtocolOpen(Handle, *Protocol, Interface, AgentHandle, ControllerHandle,
                            Attributes);
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::HandleRecord *Record = Core::HandleFind(Handle);
  // The agent must be a live handle, while the controller may be NULL, as it is in records made by
  // HandleProtocol.
  if (Record == nullptr || !Core::IsHandle(AgentHandle) ||
      (ControllerHandle != nullptr && !Core::IsHandle(ControllerHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  Core::ProtocolInterface *Found = Core::InterfaceFind(*Record, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Attributes and OpenCount play no part: one close removes every kind of open by this pair, even
  // a record counted three times.
  size_t Removed = std::erase_if(Found->Opens, [&](const Core::OpenRecord &Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle;
  });
  return Removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (!Core::IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // The core image stands in as agent with no controller, so repeated calls for one interface
  // share a single record whose count grows.
  return Core::ProtocolOpen(Handle, *Protocol, Interface, Core::CoreImageHandle(), nullptr,
                            EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                          UINTN *EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::HandleRecord *Record = Core::HandleFind(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::ProtocolInterface *Found = Core::InterfaceFind(*Record, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Count = Found->Opens.size();
  // Room for one entry even when there is none, so the caller always has a
  // buffer to free.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  // Any allocation failure is reported as out of resources, and the caller's outputs are written
  // only once the buffer is filled.
  EFI_STATUS Status = AllocatePool(
      EfiBootServicesData, static_cast<UINTN>(std::max<size_t>(Count, 1) * sizeof(*Entries)),
      reinterpret_cast<VOID **>(&Entries));
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Entries are copies in record order, so later opens and closes do not alter what the caller
  // holds.
  for (size_t I = 0; I < Count; I++) {
    const Core::OpenRecord &Open = Found->Opens[I];
    Entries[I].AgentHandle = Open.Agent;
    Entries[I].ControllerHandle = Open.Controller;
    Entries[I].Attributes = Open.Attributes;
    Entries[I].OpenCount = Open.OpenCount;
  }
  *EntryBuffer = Entries;
  *EntryCount = static_cast<UINTN>(Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                     UINTN *ProtocolBufferCount) {
  if (ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::HandleRecord *Record = Core::HandleFind(Handle);
  // A handle without interfaces is refused here, so the count below is at least one and the
  // allocation is never empty.
  if (Record == nullptr || Record->Interfaces.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Count = Record->Interfaces.size();
  EFI_GUID **Guids = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, static_cast<UINTN>(Count * sizeof(*Guids)),
                             reinterpret_cast<VOID **>(&Guids)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The GUIDs live in the protocol entries, which outlast every handle.
  for (size_t I = 0; I < Count; I++) {
    // The array holds pointers into the database, not copies: the caller frees the array but not
    // the GUIDs.
    Guids[I] = &Record->Interfaces[I]->Protocol->Guid;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = static_cast<UINTN>(Count);
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host

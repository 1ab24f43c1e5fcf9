// Handles and the installing, reinstalling and uninstalling of protocol
// interfaces on them.
#include "ProtocolDb.h"

#include <Protocol/DevicePath.h>

#include <algorithm>

namespace Host {
namespace Core {
namespace {

// Destroyed handle records stay allocated in a queue of this length, and the 4097th destruction
// frees the oldest. While a record waits there its address cannot be handed to a new handle, so a
// stale EFI_HANDLE fails the Live lookup.
constexpr size_t kQuarantine = 4096;

// A handle record owns its interfaces through unique pointers, while each protocol entry lists the
// same interfaces by raw pointer. Both sides must change together, as ProtocolInstall and
// InterfaceRemove do.
ProtocolDatabase gDb;

// The new handle carries no interface yet; ProtocolInstall attaches the first one right after this
// returns.
HandleRecord *HandleCreate() {
  auto *Record = new HandleRecord{gDb.NextSerial++, true, {}};
  gDb.Live.insert(Record);
  gDb.Order.push_back(Record);
  return Record;
}

// Record is still allocated when this returns, because it joins the back of the quarantine and
// only the front is freed. Its interfaces are released at once.
void HandleDestroy(HandleRecord &Record) {
  gDb.Live.erase(&Record);
  auto It = std::find(gDb.Order.begin(), gDb.Order.end(), &Record);
  if (It != gDb.Order.end()) {
    gDb.Order.erase(It);
  }
  Record.Alive = false;
  Record.Interfaces.clear();
  gDb.Quarantine.push_back(&Record);
  if (gDb.Quarantine.size() > kQuarantine) {
    delete gDb.Quarantine.front();
    gDb.Quarantine.pop_front();
  }
}

// Takes the interface off its handle and its protocol's list; the handle
// goes with its last interface.
void InterfaceRemove(ProtocolInterface &Interface) {
  // Both references are taken first, because erasing the owning pointer further down frees
  // Interface.
  ProtocolEntry &Protocol = *Interface.Protocol;
  HandleRecord &Handle = *Interface.Handle;
  auto InList = std::find(Protocol.Interfaces.begin(), Protocol.Interfaces.end(), &Interface);
  if (InList != Protocol.Interfaces.end()) {
    Protocol.Interfaces.erase(InList);
  }
  // Install, removal and reinstall each bump this, so a remembered value shows whether the list
  // has changed since.
  Protocol.Generation++;
  for (size_t I = 0; I < Handle.Interfaces.size(); I++) {
    if (Handle.Interfaces[I].get() == &Interface) {
      Handle.Interfaces.erase(Handle.Interfaces.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  }
  if (Handle.Interfaces.empty()) {
    HandleDestroy(Handle);
  }
}

// Signals every event registered for Protocol; their notify functions run
// as the TPL allows, possibly before this returns.
void ProtocolNotify(ProtocolEntry &Protocol) {
  // The events are collected before any is signalled, since a notify function may run at once and
  // change the registrations. One that closes a later event in this copy does no harm:
  // EventSignalAndRun looks the event up and refuses it.
  std::vector<EFI_EVENT> Events;
  for (const auto &Registration : gDb.Registrations) {
    if (Registration->Alive && Registration->Protocol == &Protocol) {
      Events.push_back(Registration->Event);
    }
  }
  for (EFI_EVENT Event : Events) {
    EventSignalAndRun(Event);
  }
}

struct GuidInterfacePair {
  EFI_GUID *Guid;
  VOID *Interface;
};

}  // namespace

ProtocolDatabase &Db() { return gDb; }

// The pointer is only compared with the live set before it is known to be good, so a null or stale
// handle yields nullptr without being dereferenced.
HandleRecord *HandleFind(EFI_HANDLE Handle) {
  auto *Record = static_cast<HandleRecord *>(Handle);
  return gDb.Live.count(Record) != 0 ? Record : nullptr;
}

ProtocolEntry *ProtocolFind(const EFI_GUID &Guid) {
  auto It = gDb.Protocols.find(Guid);
  return It == gDb.Protocols.end() ? nullptr : It->second.get();
}

// Unlike ProtocolFind, this creates a missing entry. Interfaces keep a pointer to their entry,
// which is held by unique pointer and so stays put as the map grows.
ProtocolEntry &ProtocolGet(const EFI_GUID &Guid) {
  auto &Slot = gDb.Protocols[Guid];
  if (!Slot) {
    Slot = std::make_unique<ProtocolEntry>();
    Slot->Guid = Guid;
  }
  return *Slot;
}

ProtocolInterface *InterfaceFind(HandleRecord &Handle, const EFI_GUID &Guid) {
  // A handle carries a few protocols: a scan beats a hash here.
  for (const auto &Interface : Handle.Interfaces) {
    if (GuidEqual(Interface->Protocol->Guid, Guid)) {
      return Interface.get();
    }
  }
  return nullptr;
}

// Used after calls that can run driver code, when an earlier ProtocolInterface pointer may dangle.
// It also compares the interface pointer, so an interface that was meanwhile replaced by a
// different one counts as gone.
ProtocolInterface *InterfaceRefind(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  HandleRecord *Record = HandleFind(Handle);
  if (Record == nullptr) {
    return nullptr;
  }
  ProtocolInterface *Found = InterfaceFind(*Record, Guid);
  return Found != nullptr && Found->Interface == Interface ? Found : nullptr;
}

// A nullptr result does not prove the protocol absent: an interface installed as NULL gives the
// same answer.
VOID *InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  HandleRecord *Record = HandleFind(Handle);
  if (Record == nullptr) {
    return nullptr;
  }
  ProtocolInterface *Found = InterfaceFind(*Record, Guid);
  return Found == nullptr ? nullptr : Found->Interface;
}

// A null Handle asks for a new handle; otherwise it must be live and not yet carry Guid. Handle is
// written only on success.
EFI_STATUS ProtocolInstall(EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface) {
  HandleRecord *Record = nullptr;
  if (Handle != nullptr) {
    Record = HandleFind(Handle);
    if (Record == nullptr || InterfaceFind(*Record, Guid) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    Record = HandleCreate();
  }
  ProtocolEntry &Protocol = ProtocolGet(Guid);
  auto Installed = std::make_unique<ProtocolInterface>();
  Installed->Protocol = &Protocol;
  Installed->Handle = Record;
  Installed->Interface = Interface;
  Installed->Seq = gDb.NextSeq++;
  // The raw pointer has to be listed before the move below, which leaves Installed empty.
  Protocol.Interfaces.push_back(Installed.get());
  Protocol.Generation++;
  Record->Interfaces.push_back(std::move(Installed));
  Handle = HandleOf(Record);
  // Notification comes last, when the lists and Handle are complete. A notify function may remove
  // the interface again, so nothing here touches the record afterwards.
  ProtocolNotify(Protocol);
  return EFI_SUCCESS;
}

// Tries to empty the interface's open list by disconnecting its drivers. Success means no open
// record is left, EFI_NOT_FOUND that the interface vanished on the way, and EFI_ACCESS_DENIED that
// someone still holds it.
EFI_STATUS ProtocolReleaseUsers(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  // Each driver is asked once: one whose Stop leaves its record behind must
  // not keep us looping.
  std::vector<EFI_HANDLE> Asked;
  for (;;) {
    // The interface is looked up and its opens are scanned afresh each round, because
    // DriverDisconnect may change the list or take the interface away.
    ProtocolInterface *Found = InterfaceRefind(Handle, Guid, Interface);
    if (Found == nullptr) {
      return EFI_NOT_FOUND;
    }
    EFI_HANDLE Driver = nullptr;
    for (const OpenRecord &Open : Found->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find(Asked.begin(), Asked.end(), Open.Agent) == Asked.end()) {
        Driver = Open.Agent;
        break;
      }
    }
    if (Driver == nullptr) {
      break;
    }
    Asked.push_back(Driver);
    // A refusal ends the asking; if that driver's open record remains, it leads to
    // EFI_ACCESS_DENIED below.
    if (EFI_ERROR(DriverDisconnect(Handle, Driver, nullptr))) {
      break;
    }
  }
  ProtocolInterface *Found = InterfaceRefind(Handle, Guid, Interface);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  constexpr UINT32 kInformational = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  // These opens do not hold an interface in place, so they are dropped. What remains, such as a
  // child controller's or an exclusive open, blocks the removal.
  std::erase_if(Found->Opens,
                [](const OpenRecord &Open) { return (Open.Attributes & kInformational) != 0; });
  if (!Found->Opens.empty()) {
    if (!Asked.empty()) {
      // Put back what was taken down for nothing.
      DriverConnect(Handle, nullptr, nullptr, /* Recursive */ true);
    }
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// Guid and Interface must both match what is installed. Removing the last interface also destroys
// the handle, so callers must look Handle up again before using its record.
EFI_STATUS ProtocolUninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  HandleRecord *Record = HandleFind(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *Found = InterfaceFind(*Record, Guid);
  if (Found == nullptr || Found->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ProtocolReleaseUsers(Handle, Guid, Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The earlier Found may have been freed while drivers were stopping.
  Found = InterfaceRefind(Handle, Guid, Interface);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  InterfaceRemove(*Found);
  return EFI_SUCCESS;
}

// Collects copies of the opens that have at least one bit of Attributes, one for each agent and
// controller pair. If one agent opened two protocols here for the same controller, only the first
// record found is returned.
std::vector<OpenRecord> OpenRecordsOnHandle(HandleRecord &Handle, UINT32 Attributes) {
  std::vector<OpenRecord> Records;
  for (const auto &Interface : Handle.Interfaces) {
    for (const OpenRecord &Open : Interface->Opens) {
      if ((Open.Attributes & Attributes) == 0) {
        continue;
      }
      bool Seen = std::any_of(Records.begin(), Records.end(), [&](const OpenRecord &R) {
        return R.Agent == Open.Agent && R.Controller == Open.Controller;
      });
      if (!Seen) {
        Records.push_back(Open);
      }
    }
  }
  return Records;
}

// CloseEvent calls this before destroying the event, so ProtocolNotify skips its registrations
// from then on. The loop does not stop at the first match, as one event may serve several
// registrations.
void ProtocolNotifyDropEvent(EFI_EVENT Event) {
  for (const auto &Registration : gDb.Registrations) {
    if (Registration->Event == Event) {
      Registration->Alive = false;
    }
  }
}

void ProtocolsReset() {
  // HandleDestroy moves a record from Order to Quarantine, so no record is in both and each is
  // deleted once.
  for (HandleRecord *Record : gDb.Order) {
    delete Record;
  }
  for (HandleRecord *Record : gDb.Quarantine) {
    delete Record;
  }
  gDb = ProtocolDatabase();
}

bool IsHandle(EFI_HANDLE Handle) { return HandleFind(Handle) != nullptr; }
void SetCoreImageHandle(EFI_HANDLE Handle) { gDb.CoreImage = Handle; }
EFI_HANDLE CoreImageHandle() { return gDb.CoreImage; }

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr ||
      Core::EnumBits(InterfaceType) != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // Working on a copy leaves the caller's handle unchanged when the install fails.
  EFI_HANDLE Target = *Handle;
  EFI_STATUS Status = Core::ProtocolInstall(Target, *Protocol, Interface);
  if (!EFI_ERROR(Status)) {
    *Handle = Target;
  }
  return Status;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                             VOID *Interface) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Core::ProtocolUninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                             VOID *OldInterface, VOID *NewInterface) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::HandleRecord *Record = Core::HandleFind(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::ProtocolInterface *Found = Core::InterfaceFind(*Record, *Protocol);
  if (Found == nullptr || Found->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  // The copy keeps the lookup after the drivers have stopped independent of the caller's memory.
  EFI_GUID Guid = *Protocol;
  EFI_STATUS Status = Core::ProtocolReleaseUsers(Handle, Guid, OldInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Found = Core::InterfaceRefind(Handle, Guid, OldInterface);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A reinstall counts as a new install: it moves to the end of the
  // protocol's list, where notify registrations look for news.
  Core::ProtocolEntry &Entry = *Found->Protocol;
  // The record is updated in place, so the handle keeps owning the same object. List and interface
  // pointer must be current before DriverConnect, so that drivers bind to NewInterface.
  Found->Interface = NewInterface;
  Found->Seq = Core::Db().NextSeq++;
  auto InList = std::find(Entry.Interfaces.begin(), Entry.Interfaces.end(), Found);
  if (InList != Entry.Interfaces.end()) {
    Entry.Interfaces.erase(InList);
  }
  Entry.Interfaces.push_back(Found);
  Entry.Generation++;
  Core::DriverConnect(Handle, nullptr, nullptr, /* Recursive */ true);
  Core::ProtocolNotify(Entry);
  return EFI_SUCCESS;
}

// The (GUID, interface) pairs of the multiple-interface calls, up to the
// NULL GUID that ends them.
static std::vector<Core::GuidInterfacePair> ReadGuidInterfacePairs(VA_LIST &Args) {
  std::vector<Core::GuidInterfacePair> Pairs;
  for (;;) {
    // The interface is read only after a non-null GUID, so the terminator needs no partner: A, a,
    // B, b, NULL gives two pairs.
    EFI_GUID *Guid = VA_ARG(Args, EFI_GUID *);
    if (Guid == nullptr) {
      return Pairs;
    }
    VOID *Interface = VA_ARG(Args, VOID *);
    Pairs.push_back({Guid, Interface});
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<Core::GuidInterfacePair> Pairs = ReadGuidInterfacePairs(Args);
  VA_END(Args);

  // Nobody sees a half-installed set: notifications wait until all is done.
  EFI_TPL OldTpl = RaiseTPL(std::max<EFI_TPL>(Core::CurrentTpl(), TPL_NOTIFY));
  EFI_HANDLE Original = *Handle;
  EFI_HANDLE Target = Original;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (const Core::GuidInterfacePair &Pair : Pairs) {
    // A second handle for a device that already has one is refused.
    if (Original == nullptr && Core::GuidEqual(*Pair.Guid, gEfiDevicePathProtocolGuid) &&
        Pair.Interface != nullptr) {
      // Remaining is a separate cursor that the locate call advances past the matched part. Only
      // when it reaches the end node does an existing handle have the whole path; a match on a
      // parent device lets the install go on.
      auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pair.Interface);
      EFI_HANDLE Existing = nullptr;
      if (Core::DevicePathLocate(gEfiDevicePathProtocolGuid, Remaining, Existing) == EFI_SUCCESS &&
          Core::DevicePathIsEnd(Remaining)) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    Status = Core::ProtocolInstall(Target, *Pair.Guid, Pair.Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Installed++;
  }
  if (EFI_ERROR(Status)) {
    // Undoes the installs in reverse. If the third pair fails, Installed is 2, so pair 1 and then
    // pair 0 are removed; a handle created here goes with the last of them, and *Handle keeps its
    // old value.
    while (Installed > 0) {
      Installed--;
      Core::ProtocolUninstall(Target, *Pairs[Installed].Guid, Pairs[Installed].Interface);
    }
  } else {
    *Handle = Target;
  }
  // Failures leave the loop by break so that they also get here. Lowering the TPL runs the
  // notifications held back so far.
  RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  Core::HandleRecord *Record = Core::HandleFind(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<Core::GuidInterfacePair> Pairs = ReadGuidInterfacePairs(Args);
  VA_END(Args);

  // Every pair must be there, once, before anything is taken down.
  for (size_t I = 0; I < Pairs.size(); I++) {
    Core::ProtocolInterface *Found = Core::InterfaceFind(*Record, *Pairs[I].Guid);
    if (Found == nullptr || Found->Interface != Pairs[I].Interface) {
      return EFI_INVALID_PARAMETER;
    }
    // A repeated GUID would pass the check above, yet its second uninstall would fail because the
    // first had already removed the interface.
    for (size_t J = 0; J < I; J++) {
      if (Core::GuidEqual(*Pairs[J].Guid, *Pairs[I].Guid)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  for (size_t I = 0; I < Pairs.size(); I++) {
    if (EFI_ERROR(Core::ProtocolUninstall(Handle, *Pairs[I].Guid, Pairs[I].Interface))) {
      // The one that failed is still there, so the handle is too.
      for (size_t J = 0; J < I; J++) {
        // ProtocolInstall writes to its handle argument, hence the local. If pair 2 fails, pairs 0
        // and 1 are installed again, which gives them new sequence numbers and signals their
        // registrations.
        EFI_HANDLE Target = Handle;
        Core::ProtocolInstall(Target, *Pairs[J].Guid, Pairs[J].Interface);
      }
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host

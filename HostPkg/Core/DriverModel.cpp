// ConnectController and DisconnectController.
//
// Drivers are tried in the order the driver model gives them priority:
//   1. the caller's own list (DriverImageHandle)
//   2. the platform driver override
//   3. drivers with a driver family override, by its version
//   4. the controller's bus-specific driver override
//   5. every other driver binding, by Version, highest first
// A driver whose Supported succeeds is started and not tried again; after
// each start the search begins again from the top, because a start may make
// a higher-priority driver applicable.
#include "ProtocolDb.h"

#include <Protocol/DriverBinding.h>
#include <Protocol/PlatformDriverOverride.h>

#include <algorithm>

namespace Host {
namespace Core {
namespace {

// Bounds on answers from outside code, which might never say "no more".
constexpr size_t kOverrideAnswers = 256;
constexpr size_t kContextDrivers = 1024;
// Open records could make two handles children of each other; the depth limit ends such a
// recursion.
constexpr unsigned kConnectDepth = 64;

// A remembered pair that may go stale whenever driver code runs, so it is checked with
// DriverStillInstalled before its binding is called.
struct DriverRef {
  EFI_HANDLE Handle;  // the handle carrying the binding
  EFI_DRIVER_BINDING_PROTOCOL *Binding;
};

// A binding reinstalled at another address counts as gone. The null test keeps a missing interface
// from matching a null Binding.
bool DriverStillInstalled(const DriverRef &Driver) {
  return InterfaceOf(Driver.Handle, gEfiDriverBindingProtocolGuid) == Driver.Binding &&
         Driver.Binding != nullptr;
}

// Returns a copy, so walking it is not disturbed when called drivers install or remove bindings.
// Without a binding entry the list is empty.
std::vector<DriverRef> DriversAll() {
  std::vector<DriverRef> Drivers;
  if (ProtocolEntry *Entry = ProtocolFind(gEfiDriverBindingProtocolGuid)) {
    for (ProtocolInterface *Interface : Entry->Interfaces) {
      if (Interface->Interface != nullptr) {
        Drivers.push_back({HandleOf(Interface->Handle),
                           static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface->Interface)});
      }
    }
  }
  return Drivers;
}

// Builds the order from a fixed set of candidates. The first Add of a driver fixes its place and
// later ones are ignored, so a driver matching several rules keeps its highest priority.
class DriverList {
 public:
  explicit DriverList(std::vector<DriverRef> All) : All_(std::move(All)) {}

  // An override names a driver by image handle or binding handle.
  void AddNamed(EFI_HANDLE Named) {
    if (Named == nullptr) {
      return;
    }
    // The loop does not stop at a match, since one image may carry several bindings; all of them
    // are added in found order. A name that matches nothing adds nothing.
    for (const DriverRef &Driver : All_) {
      if (Driver.Handle == Named || Driver.Binding->ImageHandle == Named ||
          Driver.Binding->DriverBindingHandle == Named) {
        Add(Driver);
      }
    }
  }

  void Add(const DriverRef &Driver) {
    for (const DriverRef &Have : Ordered_) {
      if (Have.Handle == Driver.Handle && Have.Binding == Driver.Binding) {
        return;
      }
    }
    Ordered_.push_back(Driver);
  }

  const std::vector<DriverRef> &All() const { return All_; }
  // Moves the result out, so it must be the last use of the list.
  std::vector<DriverRef> Take() { return std::move(Ordered_); }

 private:
  std::vector<DriverRef> All_;
  std::vector<DriverRef> Ordered_;
};

// Highest version first; equal versions keep the order they were found in.
struct Ranked {
  DriverRef Driver;
  UINT32 Version;
  size_t Found;
};

// std::sort is not stable, so Found settles ties. Versions 5, 9, 5 found as 0, 1, 2 come out as 1,
// 0, 2.
std::vector<Ranked> RankedHighestFirst(std::vector<Ranked> Drivers) {
  std::sort(Drivers.begin(), Drivers.end(), [](const Ranked &A, const Ranked &B) {
    return A.Version != B.Version ? A.Version > B.Version : A.Found < B.Found;
  });
  return Drivers;
}

// Each rule adds its drivers in turn, and DriverList drops the repeats. If A has version 5, B has
// version 9 and Context names A, the order is A, B: the caller's choice outranks the version. The
// override calls run outside code.
std::vector<DriverRef> DriversInPriority(EFI_HANDLE Controller, EFI_HANDLE *Context) {
  DriverList List(DriversAll());

  if (Context != nullptr) {
    // Context is an array ended by a null handle.
    for (size_t I = 0; I < kContextDrivers && Context[I] != nullptr; I++) {
      List.AddNamed(Context[I]);
    }
  }

  ProtocolEntry *Platform = ProtocolFind(gEfiPlatformDriverOverrideProtocolGuid);
  if (Platform != nullptr && !Platform->Interfaces.empty() &&
      Platform->Interfaces.front()->Interface != nullptr) {
    auto *Override = static_cast<EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *>(
        Platform->Interfaces.front()->Interface);
    EFI_HANDLE Image = nullptr;
    // Image goes back in with the previous answer, which is how GetDriver knows where to continue;
    // it starts as null to ask for the first. An error ends the list.
    for (size_t I = 0; I < kOverrideAnswers; I++) {
      if (Override->GetDriver == nullptr ||
          EFI_ERROR(Override->GetDriver(Override, Controller, &Image))) {
        break;
      }
      List.AddNamed(Image);
    }
  }

  std::vector<Ranked> Families;
  for (const DriverRef &Driver : List.All()) {
    auto *Override = static_cast<EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *>(
        InterfaceOf(Driver.Handle, gEfiDriverFamilyOverrideProtocolGuid));
    if (Override != nullptr && Override->GetVersion != nullptr) {
      // The size before the push is the driver's position in found order, used to break ties.
      Families.push_back({Driver, Override->GetVersion(Override), Families.size()});
    }
  }
  for (const Ranked &Entry : RankedHighestFirst(std::move(Families))) {
    List.Add(Entry.Driver);
  }

  auto *Bus = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *>(
      InterfaceOf(Controller, gEfiBusSpecificDriverOverrideProtocolGuid));
  if (Bus != nullptr && Bus->GetDriver != nullptr) {
    EFI_HANDLE Image = nullptr;
    for (size_t I = 0; I < kOverrideAnswers; I++) {
      if (EFI_ERROR(Bus->GetDriver(Bus, &Image))) {
        break;
      }
      List.AddNamed(Image);
    }
  }

  // Drivers placed by earlier rules are ranked here too, but Add skips them, so the result holds
  // each candidate once.
  std::vector<Ranked> Rest;
  for (const DriverRef &Driver : List.All()) {
    Rest.push_back({Driver, Driver.Binding->Version, Rest.size()});
  }
  for (const Ranked &Entry : RankedHighestFirst(std::move(Rest))) {
    List.Add(Entry.Driver);
  }
  return List.Take();
}

// Makes passes over the ordered drivers until one finds nothing to start. With A, B, C where A
// does not support the controller and B does, B is started, then A is asked again, B is skipped
// and C gets its turn. One successful Start is enough for EFI_SUCCESS.
EFI_STATUS ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE *Context,
                         EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  std::vector<DriverRef> Drivers = DriversInPriority(Controller, Context);
  std::vector<DriverRef> Tried;
  auto WasTried = [&](const DriverRef &Driver) {
    return std::any_of(Tried.begin(), Tried.end(), [&](const DriverRef &T) {
      return T.Handle == Driver.Handle && T.Binding == Driver.Binding;
    });
  };
  ProtocolEntry &Bindings = ProtocolGet(gEfiDriverBindingProtocolGuid);
  UINT64 Generation = Bindings.Generation;
  bool Started = false;

  for (;;) {
    bool Found = false;
    for (const DriverRef &Driver : Drivers) {
      if (WasTried(Driver)) {
        continue;
      }
      // An earlier Supported or Start may have removed the controller. A driver started before
      // that still makes the call a success.
      if (!IsHandle(Controller)) {
        return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
      }
      if (!DriverStillInstalled(Driver)) {
        Tried.push_back(Driver);
        continue;
      }
      // A refusal is not recorded in Tried, so this driver is asked again after another one
      // starts.
      if (EFI_ERROR(Driver.Binding->Supported(Driver.Binding, Controller, Remaining))) {
        continue;
      }
      // Recorded before Start, so a driver whose Start fails is not retried either. As each
      // further pass adds an entry here, the loop ends once the drivers run out.
      Tried.push_back(Driver);
      Found = true;
      if (!EFI_ERROR(Driver.Binding->Start(Driver.Binding, Controller, Remaining))) {
        Started = true;
      }
      break;
    }
    if (!Found) {
      break;
    }
    // A start may have installed or removed drivers.
    if (Bindings.Generation != Generation) {
      Generation = Bindings.Generation;
      // Tried is kept across the rebuild, so drivers already started are passed over in the new
      // list.
      Drivers = DriversInPriority(Controller, Context);
    }
  }
  if (Started) {
    return EFI_SUCCESS;
  }
  // Nothing to start is success when the caller asked for no children.
  if (Remaining != nullptr && DevicePathIsEnd(Remaining)) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Lists the live child handles that Agent opened on Controller, or those of all agents when Agent
// is null. A child with several open records appears once. The result is a copy, so it stays
// usable while Stop or Start changes the records.
std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  HandleRecord *Record = HandleFind(Controller);
  if (Record == nullptr) {
    return Children;
  }
  for (const OpenRecord &Open :
       OpenRecordsOnHandle(*Record, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) {
    if ((Agent == nullptr || Open.Agent == Agent) && IsHandle(Open.Controller) &&
        std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
      Children.push_back(Open.Controller);
    }
  }
  return Children;
}

// The status is that of Controller alone; results for children are dropped. Children are connected
// without the caller's driver list or remaining path, which apply to the top controller.
EFI_STATUS ConnectAt(EFI_HANDLE Controller, EFI_HANDLE *Context,
                     EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive, unsigned Depth) {
  if (!IsHandle(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConnectSingle(Controller, Context, Remaining);
  if (Recursive && Depth < kConnectDepth) {
    // Whatever the status, the children already there get their turn.
    for (EFI_HANDLE Child : ChildrenOf(Controller, nullptr)) {
      // Connecting one child may have removed a later one in the list.
      if (IsHandle(Child)) {
        ConnectAt(Child, nullptr, nullptr, true, Depth + 1);
      }
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS DriverConnect(EFI_HANDLE Controller, EFI_HANDLE *Context,
                         EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive) {
  return ConnectAt(Controller, Context, Remaining, Recursive, 0);
}

// First collects the drivers that hold the controller open, then stops them one by one. A single
// successful stop gives EFI_SUCCESS even if another driver failed. With no success, a failed Stop
// gives EFI_DEVICE_ERROR, and if no Stop was called the answer is EFI_NOT_FOUND.
EFI_STATUS DriverDisconnect(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                            EFI_HANDLE ChildHandle) {
  HandleRecord *Record = HandleFind(ControllerHandle);
  if (Record == nullptr || (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Drivers;
  for (const OpenRecord &Open : OpenRecordsOnHandle(*Record, EFI_OPEN_PROTOCOL_BY_DRIVER)) {
    // A driver may hold several protocols of the controller open, but must be stopped once.
    if (std::find(Drivers.begin(), Drivers.end(), Open.Agent) != Drivers.end()) {
      continue;
    }
    // The caller may name either the agent handle itself or the image its binding belongs to.
    if (DriverImageHandle != nullptr && Open.Agent != DriverImageHandle) {
      auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
          InterfaceOf(Open.Agent, gEfiDriverBindingProtocolGuid));
      if (Binding == nullptr || Binding->ImageHandle != DriverImageHandle) {
        continue;
      }
    }
    Drivers.push_back(Open.Agent);
  }
  // Nobody (or not the named driver) manages it: nothing to do.
  if (Drivers.empty()) {
    return EFI_SUCCESS;
  }

  size_t Stopped = 0;
  bool StopFailed = false;
  for (EFI_HANDLE Driver : Drivers) {
    auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
        InterfaceOf(Driver, gEfiDriverBindingProtocolGuid));
    // Stopping an earlier driver may have taken this binding away; it then counts as neither
    // stopped nor failed.
    if (Binding == nullptr || Binding->Stop == nullptr) {
      continue;
    }
    if (!IsHandle(ControllerHandle)) {
      break;
    }
    std::vector<EFI_HANDLE> Children = ChildrenOf(ControllerHandle, Driver);
    EFI_STATUS Status;
    if (ChildHandle != nullptr) {
      // Only that child goes; the bus driver stays on the controller.
      if (std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) {
        continue;
      }
      Status = Binding->Stop(Binding, ControllerHandle, 1, &ChildHandle);
    } else {
      Status = EFI_SUCCESS;
      // Children go before the driver itself. With three children, Stop is called with count 3 and
      // their handles, then with count 0 to release the controller. If the first call fails the
      // second is skipped, as children may still depend on the driver.
      if (!Children.empty()) {
        Status = Binding->Stop(Binding, ControllerHandle, static_cast<UINTN>(Children.size()),
                               Children.data());
      }
      if (!EFI_ERROR(Status)) {
        Status = Binding->Stop(Binding, ControllerHandle, 0, nullptr);
      }
    }
    if (EFI_ERROR(Status)) {
      StopFailed = true;
    } else {
      Stopped++;
    }
  }
  if (Stopped != 0) {
    return EFI_SUCCESS;
  }
  return StopFailed ? EFI_DEVICE_ERROR : EFI_NOT_FOUND;
}

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    BOOLEAN Recursive) {
  // Any nonzero Recursive counts as true.
  return Core::DriverConnect(ControllerHandle, DriverImageHandle, RemainingDevicePath,
                             Recursive != FALSE);
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle) {
  return Core::DriverDisconnect(ControllerHandle, DriverImageHandle, ChildHandle);
}

}  // namespace Bs
}  // namespace Host

// The driver model, with a tiny bus driver that makes two children and a
// device driver that binds to each child.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PlatformDriverOverride.h>

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "CoreTestOpens.h"
#include "CoreTestPaths.h"

namespace {

using namespace Host;

// The bus driver consumes kBusIo on the controller and publishes kChildIo, beside a device path,
// on the children it makes; the device driver then consumes kChildIo. Connecting runs the
// callbacks downward from controller to child, and disconnecting brings the children down before
// the bus lets go. The callbacks write their calls to one shared log, and the tests compare that
// log, the start and stop counts and the recorded protocol opens with what the core should have
// done.
EFI_GUID kBusIo = {0x7d0c0001, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}};
EFI_GUID kChildIo = {0x7d0c0002, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}};
EFI_GUID kDevicePath = gEfiDevicePathProtocolGuid;
EFI_GUID kBinding = gEfiDriverBindingProtocolGuid;

// Shared by the driver callbacks, so its order is the order in which the core called them. Tests
// clear it just before the step they examine, then compare the whole sequence.
std::vector<std::string> gLog;

// Binding first, so This leads back to the driver.
struct Driver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  std::string Name;
  // Protocol that ConsumerSupported, DeviceStart and DeviceStop work on. BusStart and BusStop name
  // kBusIo directly, so changing this alone does not redirect the bus driver.
  EFI_GUID *Consumes = nullptr;
  // An error here makes DeviceStop refuse and keep its open. BusStop does not look at it.
  EFI_STATUS StopStatus = EFI_SUCCESS;
  // Counts starts that got past the BY_DRIVER open; a failed open leaves it alone.
  int Starts = 0;
  // For the bus driver this counts only the final call, the one with no children, not the calls
  // that remove children.
  int Stops = 0;

  // The core is given the addresses of Path's bytes and of Io as interfaces, so an entry must
  // outlive their installation.
  struct Child {
    EFI_HANDLE Handle;
    std::vector<UINT8> Path;
    int Io;
  };
  // Bus driver only. A list, so each child's interface stays where it was
  // installed while its siblings come and go.
  std::list<Child> Children;
};

// Valid only for a binding embedded in a Driver, as those passed to InstallDriver are.
Driver &Self(EFI_DRIVER_BINDING_PROTOCOL *This) { return *reinterpret_cast<Driver *>(This); }

// Tests support by really trying the BY_DRIVER open that Start will make, and hands a failure back
// unchanged. A controller without the consumed protocol, or one whose protocol is already held, is
// thus turned down with the core's own status.
EFI_STATUS EFIAPI ConsumerSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *) {
  Driver &D = Self(This);
  VOID *Io = nullptr;
  EFI_STATUS Status = Bs::OpenProtocol(Controller, D.Consumes, &Io, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The trial open must be given back, or the same open in Start would find the protocol already
  // taken.
  Bs::CloseProtocol(Controller, D.Consumes, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Leaves its BY_DRIVER open in place on success. That open is the record that the driver manages
// the controller, and DeviceStop ends it.
EFI_STATUS EFIAPI DeviceStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *) {
  Driver &D = Self(This);
  VOID *Io = nullptr;
  EFI_STATUS Status = Bs::OpenProtocol(Controller, D.Consumes, &Io, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  D.Starts++;
  gLog.push_back(D.Name + " start");
  return EFI_SUCCESS;
}

// Logs before looking at StopStatus, so a refused stop still shows in gLog. A refusal returns
// before the close, which leaves the driver managing the controller and Stops unchanged.
EFI_STATUS EFIAPI DeviceStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                             EFI_HANDLE *) {
  Driver &D = Self(This);
  gLog.push_back(D.Name + " stop");
  if (EFI_ERROR(D.StopStatus)) {
    return D.StopStatus;
  }
  D.Stops++;
  return Bs::CloseProtocol(Controller, D.Consumes, This->DriverBindingHandle, Controller);
}

// Takes the controller BY_DRIVER, then makes two children with Ids 10 and 11. Each child's path is
// built from the controller's 1 followed by its Id, and the Id also serves as the content of Io.
EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *) {
  Driver &D = Self(This);
  VOID *Io = nullptr;
  EFI_STATUS Status = Bs::OpenProtocol(Controller, &kBusIo, &Io, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  D.Starts++;
  gLog.push_back(D.Name + " start");
  for (UINT8 Id : {10, 11}) {
    // The entry goes into the list before anything is installed, because the addresses handed to
    // the core must be those of the stored copy. Its null Handle asks the install call to create a
    // new handle and write it back.
    D.Children.push_back({nullptr, Path({1, Id}), Id});
    Driver::Child &C = D.Children.back();
    EXPECT_EQ(Bs::InstallMultipleProtocolInterfaces(&C.Handle, &kDevicePath, C.Path.data(),
                                                    &kChildIo, &C.Io, nullptr),
              EFI_SUCCESS);
    // Records the new handle as a child of the controller, which is how the core finds it for
    // recursion and for disconnecting. It has to follow the install, since C.Handle is null until
    // then.
    EXPECT_EQ(Bs::OpenProtocol(Controller, &kBusIo, &Io, This->DriverBindingHandle, C.Handle,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  return EFI_SUCCESS;
}

// Works in two phases, told apart by the count. With children listed it removes just those and
// keeps the bus open; with zero it closes the bus itself. A full disconnect with two children
// therefore logs "bus stop 2" and later "bus stop 0".
EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  Driver &D = Self(This);
  gLog.push_back(D.Name + " stop " + std::to_string(NumberOfChildren));
  if (NumberOfChildren == 0) {
    D.Stops++;
    return Bs::CloseProtocol(Controller, &kBusIo, This->DriverBindingHandle, Controller);
  }
  for (UINTN I = 0; I < NumberOfChildren; I++) {
    for (auto It = D.Children.begin(); It != D.Children.end(); ++It) {
      Driver::Child &C = *It;
      if (C.Handle != ChildHandleBuffer[I]) {
        continue;
      }
      Bs::CloseProtocol(Controller, &kBusIo, This->DriverBindingHandle, C.Handle);
      // Uninstalling kChildIo makes the core stop the device driver on that child first, which is
      // why "device stop" follows the bus's own log entry. If that driver refuses, the uninstall
      // fails and the child stays.
      EFI_STATUS Status = Bs::UninstallMultipleProtocolInterfaces(
          C.Handle, &kDevicePath, C.Path.data(), &kChildIo, &C.Io, nullptr);
      if (EFI_ERROR(Status)) {
        // The child link was closed above, so it is opened again to keep the surviving child
        // attached to the controller. Without it a later disconnect would not list this child. The
        // loop ends here: children already removed stay removed, and later ones are not touched.
        VOID *Io = nullptr;
        Bs::OpenProtocol(Controller, &kBusIo, &Io, This->DriverBindingHandle, C.Handle,
                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        return EFI_DEVICE_ERROR;
      }
      // Only now may the entry go, as its Path and Io were the installed interfaces until the
      // uninstall succeeded. Erasing invalidates It and C, so the search must stop at once.
      D.Children.erase(It);
      break;
    }
  }
  return EFI_SUCCESS;
}

// A driver that only answers Supported, to show the order of the search.
EFI_STATUS EFIAPI ProbeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
  gLog.push_back(Self(This).Name);
  return EFI_UNSUPPORTED;
}

// Gives each test a fresh core holding both drivers and one controller that nothing has connected
// yet.
class CoreDriverModel : public ::testing::Test {
 protected:
  void SetUp() override {
    Core::Reset();
    gLog.clear();
    Bus.Name = "bus";
    Bus.Consumes = &kBusIo;
    Device.Name = "device";
    Device.Consumes = &kChildIo;
    InstallDriver(Bus, ConsumerSupported, BusStart, BusStop, 0x10);
    InstallDriver(Device, ConsumerSupported, DeviceStart, DeviceStop, 0x10);
    ASSERT_EQ(
        Bs::InstallMultipleProtocolInterfaces(&Controller, &kDevicePath, ControllerPath.data(),
                                              &kBusIo, &BusIoInstance, nullptr),
        EFI_SUCCESS);
  }
  // Runs before the fixture's members are destroyed, so the core drops its pointers to the
  // bindings, paths and instances while they still exist.
  void TearDown() override { Core::Reset(); }

  // Puts the binding on a new handle of its own, which then serves as both image handle and driver
  // binding handle. A failed install ends only this helper, leaving both handle fields as they
  // were.
  static void InstallDriver(Driver &D, EFI_DRIVER_BINDING_SUPPORTED Supported,
                            EFI_DRIVER_BINDING_START Start, EFI_DRIVER_BINDING_STOP Stop,
                            UINT32 Version) {
    D.Binding.Supported = Supported;
    D.Binding.Start = Start;
    D.Binding.Stop = Stop;
    D.Binding.Version = Version;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs::InstallProtocolInterface(&Handle, &kBinding, EFI_NATIVE_INTERFACE, &D.Binding),
              EFI_SUCCESS);
    // The handle is known only after the install, so these two fields are filled in afterwards.
    D.Binding.ImageHandle = Handle;
    D.Binding.DriverBindingHandle = Handle;
  }

  EFI_HANDLE BusHandle() const { return Bus.Binding.DriverBindingHandle; }
  EFI_HANDLE DeviceHandle() const { return Device.Binding.DriverBindingHandle; }
  EFI_HANDLE ChildAt(size_t I) const { return std::next(Bus.Children.begin(), I)->Handle; }
  int *ChildIoAt(size_t I) { return &std::next(Bus.Children.begin(), I)->Io; }

  Driver Bus;
  Driver Device;
  // Only its address matters: it stands as the kBusIo interface, and the drivers never read it.
  int BusIoInstance = 0;
  std::vector<UINT8> ControllerPath = Path({1});
  EFI_HANDLE Controller = nullptr;
};

// The bus must start first because its start creates the handles that the device driver binds to.
TEST_F(CoreDriverModel, RecursiveConnectStartsTheBusThenEachChild) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, /* Recursive */ TRUE), EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"bus start", "device start", "device start"}));
  ASSERT_EQ(Bus.Children.size(), 2u);

  // Three opens are expected in the order made: the bus driver's own, then one child link for each
  // child.
  auto OnBus = Opens(Controller, kBusIo);
  ASSERT_EQ(OnBus.size(), 3u);
  EXPECT_EQ(OnBus[0].AgentHandle, BusHandle());
  EXPECT_EQ(OnBus[0].ControllerHandle, Controller);
  EXPECT_EQ(OnBus[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_DRIVER));
  EXPECT_EQ(OnBus[0].OpenCount, 1u);
  for (size_t I = 0; I < 2; I++) {
    EXPECT_EQ(OnBus[I + 1].AgentHandle, BusHandle());
    EXPECT_EQ(OnBus[I + 1].ControllerHandle, ChildAt(I));
    EXPECT_EQ(OnBus[I + 1].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
    auto OnChild = Opens(ChildAt(I), kChildIo);
    ASSERT_EQ(OnChild.size(), 1u);
    EXPECT_EQ(OnChild[0].AgentHandle, DeviceHandle());
    EXPECT_EQ(OnChild[0].ControllerHandle, ChildAt(I));
    EXPECT_EQ(OnChild[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_DRIVER));
  }
  // Supported's trial opens left nothing behind.
  EXPECT_EQ(Opens(ChildAt(0), kDevicePath).size(), 0u);
}

TEST_F(CoreDriverModel, WithoutRecursionTheChildrenWaitForTheirOwnConnect) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Device.Starts, 0);
  ASSERT_EQ(Bs::ConnectController(ChildAt(1), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Device.Starts, 1);
  // Nothing new to start on the bus, but the recursion still reaches the
  // child that has no driver yet.
  EXPECT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Bus.Starts, 1);
  // Child 1 got its driver from its own connect, so the recursion adds a start for child 0 alone:
  // 1 + 1 = 2.
  EXPECT_EQ(Device.Starts, 2);
}

TEST_F(CoreDriverModel, DisconnectStopsTheChildrenThenTheBus) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Copied now because BusStop erases the list entries that ChildAt reads.
  EFI_HANDLE Children[] = {ChildAt(0), ChildAt(1)};
  gLog.clear();
  ASSERT_EQ(Bs::DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  // The bus logs on entry, then each child's uninstall stops its device driver, and the call with
  // no children comes last.
  EXPECT_EQ(gLog,
            (std::vector<std::string>{"bus stop 2", "device stop", "device stop", "bus stop 0"}));
  EXPECT_FALSE(Core::IsHandle(Children[0]));
  EXPECT_FALSE(Core::IsHandle(Children[1]));
  EXPECT_TRUE(Opens(Controller, kBusIo).empty());
  EXPECT_TRUE(Memory::Outstanding().empty());
  // A controller nobody manages disconnects trivially.
  EXPECT_EQ(Bs::DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(CoreDriverModel, DisconnectingOneChildLeavesTheBusAndItsSibling) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_HANDLE Gone = ChildAt(0);
  EFI_HANDLE Kept = ChildAt(1);
  gLog.clear();
  ASSERT_EQ(Bs::DisconnectController(Controller, nullptr, Gone), EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"bus stop 1", "device stop"}));
  EXPECT_FALSE(Core::IsHandle(Gone));
  EXPECT_TRUE(Core::IsHandle(Kept));
  auto OnBus = Opens(Controller, kBusIo);
  // Three opens less the removed child's link: the bus driver's own at index 0 and the kept
  // sibling's at index 1.
  ASSERT_EQ(OnBus.size(), 2u);
  EXPECT_EQ(OnBus[1].ControllerHandle, Kept);
  EXPECT_EQ(Opens(Kept, kChildIo).size(), 1u);

  // A handle that is no child of the controller is not found among them.
  EXPECT_EQ(Bs::DisconnectController(Controller, nullptr, DeviceHandle()), EFI_NOT_FOUND);
  // Unlike the device driver's handle above, Gone is no longer a handle at all, so it is rejected
  // as a parameter instead of being searched for.
  EXPECT_EQ(Bs::DisconnectController(Controller, nullptr, Gone), EFI_INVALID_PARAMETER);
}

TEST_F(CoreDriverModel, DisconnectOfANamedDriverStopsOnlyThatDriver) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  gLog.clear();
  // The device driver does not manage the bus controller: nothing to do.
  EXPECT_EQ(Bs::DisconnectController(Controller, DeviceHandle(), nullptr), EFI_SUCCESS);
  EXPECT_TRUE(gLog.empty());
  ASSERT_EQ(Bs::DisconnectController(ChildAt(1), DeviceHandle(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"device stop"}));
  EXPECT_TRUE(Opens(ChildAt(1), kChildIo).empty());
  // The controller is a live handle but manages nothing on this child, so there is nothing to
  // stop; the address of a plain int is no handle and is refused.
  EXPECT_EQ(Bs::DisconnectController(ChildAt(1), Controller, nullptr), EFI_SUCCESS);
  int Random = 0;
  EXPECT_EQ(Bs::DisconnectController(Controller, &Random, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreDriverModel, AStopThatFailsIsReported) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  Device.StopStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Bs::DisconnectController(ChildAt(0), nullptr, nullptr), EFI_DEVICE_ERROR);
  // The bus cannot take down a child whose driver holds on.
  EXPECT_EQ(Bs::DisconnectController(Controller, nullptr, nullptr), EFI_DEVICE_ERROR);
  // The refused stop left the device driver's BY_DRIVER open in place, and the core will not
  // remove an interface still held that way.
  EXPECT_EQ(Bs::UninstallProtocolInterface(ChildAt(0), &kChildIo, ChildIoAt(0)), EFI_ACCESS_DENIED);
  Device.StopStatus = EFI_SUCCESS;
  // Succeeds only because the failed attempt put the child link back, so the bus is asked about
  // that child again.
  EXPECT_EQ(Bs::DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Bus.Children.empty());
}

TEST_F(CoreDriverModel, AnExclusiveOpenTakesTheDeviceFromItsDriver) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_HANDLE Child = ChildAt(0);
  EFI_HANDLE App = nullptr;
  int Mark = 0;
  // Installing any protocol would do here; the aim is a valid handle to act as the opening agent.
  ASSERT_EQ(Bs::InstallProtocolInterface(&App, &kBusIo, EFI_NATIVE_INTERFACE, &Mark), EFI_SUCCESS);
  gLog.clear();
  VOID *Io = nullptr;
  // The exclusive open makes the core disconnect the driver holding the protocol, and that stop is
  // the only callback logged.
  ASSERT_EQ(Bs::OpenProtocol(Child, &kChildIo, &Io, App, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"device stop"}));
  auto OnChild = Opens(Child, kChildIo);
  ASSERT_EQ(OnChild.size(), 1u);
  EXPECT_EQ(OnChild[0].AgentHandle, App);
  EXPECT_EQ(OnChild[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_EXCLUSIVE));
  // While the application holds it no driver gets it back.
  EXPECT_EQ(Bs::ConnectController(Child, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  ASSERT_EQ(Bs::CloseProtocol(Child, &kChildIo, App, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs::ConnectController(Child, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Two starts from the recursive connect, plus one after the application closed its open.
  EXPECT_EQ(Device.Starts, 3);
}

TEST_F(CoreDriverModel, UninstallAndReinstallMoveTheDriverOffAndBack) {
  ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_HANDLE Child = ChildAt(1);
  int Replacement = 0;
  gLog.clear();
  // The driver must leave the old interface before the swap, and the core then connects the handle
  // again, giving one stop and one start.
  ASSERT_EQ(Bs::ReinstallProtocolInterface(Child, &kChildIo, ChildIoAt(1), &Replacement),
            EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"device stop", "device start"}));
  gLog.clear();
  // The interface to remove is now Replacement; the child's own Io was swapped out above.
  ASSERT_EQ(Bs::UninstallProtocolInterface(Child, &kChildIo, &Replacement), EFI_SUCCESS);
  EXPECT_EQ(gLog, (std::vector<std::string>{"device stop"}));
  EXPECT_TRUE(Core::IsHandle(Child));  // its device path is still there
}

// Exists beyond the test body, so the installed bindings are still valid when TearDown resets the
// core. The test assigns fresh values before using them.
Driver gProbes[5];
// The override callbacks receive no other context, so the test leaves their answers in these two
// globals before connecting.
EFI_HANDLE gPlatformPick = nullptr;
EFI_HANDLE gBusPick = nullptr;

// Enumerates a list of one. A null handle on input asks for the first driver and gets the pick;
// handing any handle back asks for the next and gets EFI_NOT_FOUND, which ends the list.
EFI_STATUS EFIAPI PlatformGetDriver(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE,
                                    EFI_HANDLE *DriverImageHandle) {
  if (*DriverImageHandle != nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverImageHandle = gPlatformPick;
  return EFI_SUCCESS;
}

// Same one-entry enumeration as PlatformGetDriver, but this protocol is installed on the
// controller itself and so takes no controller argument.
EFI_STATUS EFIAPI BusGetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *,
                               EFI_HANDLE *DriverImageHandle) {
  if (*DriverImageHandle != nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverImageHandle = gBusPick;
  return EFI_SUCCESS;
}

UINT32 EFIAPI FamilyVersion(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *) { return 7; }

// Every probe declines, so the core has to go through the entire list and the log shows its full
// search order.
TEST_F(CoreDriverModel, DriversAreTriedInTheOrderTheOverridesAndVersionsGive) {
  // Only the probes are of interest here.
  ASSERT_EQ(Bs::UninstallProtocolInterface(BusHandle(), &kBinding, &Bus.Binding), EFI_SUCCESS);
  ASSERT_EQ(Bs::UninstallProtocolInterface(DeviceHandle(), &kBinding, &Device.Binding),
            EFI_SUCCESS);
  const UINT32 Versions[] = {0x10, 0x30, 0x20, 0x05, 0x01};
  for (int I = 0; I < 5; I++) {
    gProbes[I] = Driver();
    gProbes[I].Name = "d" + std::to_string(I + 1);
    // Start and Stop can be null because ProbeSupported never accepts a controller.
    InstallDriver(gProbes[I], ProbeSupported, nullptr, nullptr, Versions[I]);
  }
  EXPECT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // Highest version first: 0x30 (d2), 0x20 (d3), 0x10 (d1), 0x05 (d4), 0x01 (d5).
  EXPECT_EQ(gLog, (std::vector<std::string>{"d2", "d3", "d1", "d4", "d5"}));

  // Static, like the two below, because the core still holds their addresses when TearDown runs
  // after this body has returned.
  static EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL Platform = {PlatformGetDriver, nullptr, nullptr};
  static EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL BusOverride = {BusGetDriver};
  static EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL Family = {FamilyVersion};
  EFI_GUID PlatformGuid = gEfiPlatformDriverOverrideProtocolGuid;
  EFI_GUID BusGuid = gEfiBusSpecificDriverOverrideProtocolGuid;
  EFI_GUID FamilyGuid = gEfiDriverFamilyOverrideProtocolGuid;
  EFI_HANDLE PlatformHandle = nullptr;
  ASSERT_EQ(
      Bs::InstallProtocolInterface(&PlatformHandle, &PlatformGuid, EFI_NATIVE_INTERFACE, &Platform),
      EFI_SUCCESS);
  // A copy of d1's existing handle, so the install adds the family override to that driver and
  // creates no new handle.
  EFI_HANDLE D1 = gProbes[0].Binding.DriverBindingHandle;
  ASSERT_EQ(Bs::InstallProtocolInterface(&D1, &FamilyGuid, EFI_NATIVE_INTERFACE, &Family),
            EFI_SUCCESS);
  ASSERT_EQ(Bs::InstallProtocolInterface(&Controller, &BusGuid, EFI_NATIVE_INTERFACE, &BusOverride),
            EFI_SUCCESS);
  gPlatformPick = gProbes[3].Binding.ImageHandle;
  gBusPick = gProbes[2].Binding.ImageHandle;
  // The caller's list ends with a null handle. It names d5, the lowest version, so its place at
  // the front can come only from this list.
  EFI_HANDLE Context[] = {gProbes[4].Binding.ImageHandle, nullptr};

  gLog.clear();
  EXPECT_EQ(Bs::ConnectController(Controller, Context, nullptr, FALSE), EFI_NOT_FOUND);
  // Caller's list, platform, family, bus-specific, then by version.
  EXPECT_EQ(gLog, (std::vector<std::string>{"d5", "d4", "d1", "d3", "d2"}));

  // Asked to create no children, finding nothing to start is fine.
  std::vector<UINT8> End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  EXPECT_EQ(Bs::ConnectController(Controller, nullptr,
                                  reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(End.data()), FALSE),
            EFI_SUCCESS);
}

// Each round starts and stops two children, so three rounds give 3 bus starts and 6 device starts
// and stops. Repeating the cycle also shows that a disconnect leaves the controller ready to be
// connected again.
TEST_F(CoreDriverModel, NothingLeaksThroughAFullCycle) {
  for (int Round = 0; Round < 3; Round++) {
    ASSERT_EQ(Bs::ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(Bs::DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  }
  EXPECT_TRUE(Memory::Outstanding().empty());
  EXPECT_EQ(Memory::BadFreeCount(), 0u);
  EXPECT_EQ(Bus.Starts, 3);
  EXPECT_EQ(Device.Starts, 6);
  EXPECT_EQ(Device.Stops, 6);
}

}  // namespace

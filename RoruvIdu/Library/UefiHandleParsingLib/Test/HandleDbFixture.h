// A small driver-model world built through the boot services, as real
// drivers would build it:
//
//   Bus driver B ---BY_DRIVER-----------> controller C (BusIo)
//                \--BY_CHILD_CONTROLLER-> C, once for Child1 and once for Child2
//   Device driver D --BY_DRIVER---------> Child1, Child2 and controller E (ChildIo)
//   Application A --GET_PROTOCOL--------> Child1 (a consumer, not a driver)
//
// B names itself through component name 2 ("en-US;fr-FR"), D through
// component name ("engfra"); D also carries driver diagnostics.
#pragma once

#include <LibraryTest.h>

#include <Guid/Guids.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace HandleDbTest {

// Builds a live handle database out of protocol instances held in the fixture object. SetUp puts
// kBusIo on C and installs both drivers; connecting C then runs BusStart, which creates the child
// handles, and the recursive connect goes on to run DeviceStart on them. The driver callbacks get
// a bare protocol pointer and recover their Driver from it by a cast, so the member order of
// Driver and NameInstance matters. BusStart and BusStop share Children and ChildIo, which must
// stay in step position by position. Drivers have to be installed before the connects, and the
// children must exist before A can open one.
inline EFI_GUID kBusIo = {0x3c6f1a01, 0x51d2, 0x4a7e, {0x9b, 0x10, 0x6e, 0x21, 0x44, 0x0a, 0x7c, 0x01}};
inline EFI_GUID kChildIo = {0x3c6f1a02, 0x51d2, 0x4a7e, {0x9b, 0x10, 0x6e, 0x21, 0x44, 0x0a, 0x7c, 0x02}};
inline EFI_GUID kMarker = {0x3c6f1a03, 0x51d2, 0x4a7e, {0x9b, 0x10, 0x6e, 0x21, 0x44, 0x0a, 0x7c, 0x03}};
inline EFI_GUID kDriverDiagnostics = {0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct NameEntry {
  const char *Language;
  const char16_t *Name;
};

struct Driver;
// Protocol has to stay the first member, because DriverOf casts the protocol pointer straight back
// to this struct. D installs the same layout under the older component name GUID, which works
// because the two protocols have matching members.
struct NameInstance {
  EFI_COMPONENT_NAME2_PROTOCOL Protocol;
  Driver *Owner;
};

// Binding first, so This leads back to the driver.
struct Driver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  NameInstance Names{};
  // FixtureSupported tests for this protocol and the device callbacks open and close it; the bus
  // callbacks name kBusIo directly.
  EFI_GUID *Consumes = nullptr;
  std::vector<NameEntry> NameTable;
  // Owns the characters that Names.Protocol.SupportedLanguages points to, so assigning to it after
  // InstallDriver can leave that pointer dangling.
  std::string SupportedLanguages;
  std::string LastLanguage;  // what GetDriverName was last asked for
  EFI_LOADED_IMAGE_PROTOCOL Image{};
  // Bus driver only; a list so each child's interface stays put.
  std::list<int> ChildIo;
  // Children[i] carries the i-th element of ChildIo as its kChildIo interface; entries are added
  // and erased in pairs.
  std::vector<EFI_HANDLE> Children;

  // Null until InstallDriver has filled in the binding.
  EFI_HANDLE Handle() const { return Binding.DriverBindingHandle; }
};

inline Driver &DriverOf(EFI_DRIVER_BINDING_PROTOCOL *This) { return *reinterpret_cast<Driver *>(This); }
inline Driver &DriverOf(EFI_COMPONENT_NAME2_PROTOCOL *This) { return *reinterpret_cast<NameInstance *>(This)->Owner; }

// TEST_PROTOCOL merely asks whether the protocol is there: it needs no interface pointer and
// leaves no open record, so nothing has to be closed.
inline EFI_STATUS EFIAPI FixtureSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
  return gBS->OpenProtocol(Controller, DriverOf(This).Consumes, nullptr, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// The BY_DRIVER open is the whole start: the record it leaves is what marks the controller as
// managed, and DeviceStop removes it with the same agent and controller handles.
inline EFI_STATUS EFIAPI DeviceStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Io = nullptr;
  return gBS->OpenProtocol(Controller, DriverOf(This).Consumes, &Io, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}

inline EFI_STATUS EFIAPI DeviceStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                                    EFI_HANDLE *) {
  return gBS->CloseProtocol(Controller, DriverOf(This).Consumes, This->DriverBindingHandle, Controller);
}

inline EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  Driver &D = DriverOf(This);
  VOID *Io = nullptr;
  EFI_STATUS Status =
      gBS->OpenProtocol(Controller, &kBusIo, &Io, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (int Id : {1, 2}) {
    // Stored before installing because the element's address becomes the interface, and BusStop
    // must hand that same address to UninstallProtocolInterface.
    D.ChildIo.push_back(Id);
    EFI_HANDLE Child = nullptr;
    // The null Child makes the install create a new handle. The second call opens the parent's
    // kBusIo with the child as controller handle, and that record is what ties parent and child
    // together in the database.
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Child, &kChildIo, EFI_NATIVE_INTERFACE, &D.ChildIo.back())) ||
        EFI_ERROR(gBS->OpenProtocol(Controller, &kBusIo, &Io, This->DriverBindingHandle, Child,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))) {
      return EFI_DEVICE_ERROR;
    }
    D.Children.push_back(Child);
  }
  return EFI_SUCCESS;
}

// Works in two phases, as the driver model calls it: first with the children to destroy, then with
// a count of 0 to release the controller itself. A handle that is not in Children is passed over
// without an error.
inline EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  Driver &D = DriverOf(This);
  if (NumberOfChildren == 0) {
    return gBS->CloseProtocol(Controller, &kBusIo, This->DriverBindingHandle, Controller);
  }
  for (UINTN I = 0; I < NumberOfChildren; I++) {
    for (size_t C = 0; C < D.Children.size(); C++) {
      if (D.Children[C] != ChildHandleBuffer[I]) {
        continue;
      }
      // Found before either container shrinks, since the index C is what links them. With {c1,
      // c2}, stopping c1 erases position 0 in both, and c2 moves to position 0 in both.
      auto Io = std::next(D.ChildIo.begin(), static_cast<long>(C));
      gBS->CloseProtocol(Controller, &kBusIo, This->DriverBindingHandle, D.Children[C]);
      if (EFI_ERROR(gBS->UninstallProtocolInterface(D.Children[C], &kChildIo, &*Io))) {
        return EFI_DEVICE_ERROR;
      }
      D.Children.erase(D.Children.begin() + static_cast<long>(C));
      D.ChildIo.erase(Io);
      // The erase has shifted the later positions, so the search ends here and starts again from 0
      // for the next handle.
      break;
    }
  }
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FixtureDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language,
                                           CHAR16 **DriverName) {
  Driver &D = DriverOf(This);
  if (Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before the lookup, so a request that ends in EFI_UNSUPPORTED can be seen too; a null
  // argument leaves the earlier value in place.
  D.LastLanguage = reinterpret_cast<const char *>(Language);
  // The match is exact and case-sensitive: "en-US" finds B's entry, while "en" does not.
  for (const NameEntry &Entry : D.NameTable) {
    if (D.LastLanguage == Entry.Language) {
      *DriverName = (CHAR16 *)Entry.Name;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

inline EFI_STATUS EFIAPI FixtureControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CHAR8 *,
                                               CHAR16 **) {
  return EFI_UNSUPPORTED;
}

class HandleDbFixture : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(gBS->InstallProtocolInterface(&C, &kBusIo, EFI_NATIVE_INTERFACE, &BusIoInstance), EFI_SUCCESS);
    InstallDriver(B, &kBusIo, BusStart, BusStop, &gEfiComponentName2ProtocolGuid, "en-US;fr-FR",
                  {{"en-US", u"Bus Driver"}, {"fr-FR", u"Pilote de bus"}});
    InstallDriver(D, &kChildIo, DeviceStart, DeviceStop, &gEfiComponentNameProtocolGuid, "engfra",
                  {{"eng", u"Device Driver"}, {"fra", u"Pilote de peripherique"}});
    // DHandle was set by InstallDriver for D, so the diagnostics join the driver's existing handle
    // instead of making a new one.
    ASSERT_EQ(gBS->InstallProtocolInterface(&DHandle, &kDriverDiagnostics, EFI_NATIVE_INTERFACE, &DiagnosticsInstance),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&E, &kChildIo, EFI_NATIVE_INTERFACE, &EIoInstance), EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&A, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &AImage),
              EFI_SUCCESS);
    // TRUE makes the connect recursive, so D is started on both children within this same call.
    ASSERT_EQ(gBS->ConnectController(C, nullptr, nullptr, TRUE), EFI_SUCCESS);
    // E is not a child of C, so the recursion above does not reach it.
    ASSERT_EQ(gBS->ConnectController(E, nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(B.Children.size(), 2u);
    VOID *Io = nullptr;
    ASSERT_EQ(gBS->OpenProtocol(Child1(), &kChildIo, &Io, A, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  }

  void TearDown() override {
    HandleDbIndexListFree();
    LibraryTest::TearDown();
  }

  void InstallDriver(Driver &Drv, EFI_GUID *Consumes, EFI_DRIVER_BINDING_START Start, EFI_DRIVER_BINDING_STOP Stop,
                     const EFI_GUID *NameProtocol, const char *Languages, std::vector<NameEntry> Names) {
    Drv.Consumes = Consumes;
    Drv.Binding.Supported = FixtureSupported;
    Drv.Binding.Start = Start;
    Drv.Binding.Stop = Stop;
    Drv.Binding.Version = 0x10;
    Drv.SupportedLanguages = Languages;
    Drv.NameTable = std::move(Names);
    Drv.Names.Protocol.GetDriverName = FixtureDriverName;
    Drv.Names.Protocol.GetControllerName = FixtureControllerName;
    // Taken after SupportedLanguages was assigned, so it points at the final buffer.
    Drv.Names.Protocol.SupportedLanguages = (CHAR8 *)Drv.SupportedLanguages.c_str();
    Drv.Names.Owner = &Drv;
    // Null makes the first install create the handle; the two after it add their protocols to that
    // handle.
    EFI_HANDLE Handle = nullptr;
    // A driver's binding sits on its image handle.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Drv.Image),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Drv.Binding),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)NameProtocol, EFI_NATIVE_INTERFACE, &Drv.Names),
              EFI_SUCCESS);
    // The handle is known only after the installs, yet must be set before any connect, because
    // Supported and Start pass DriverBindingHandle as the agent.
    Drv.Binding.ImageHandle = Handle;
    Drv.Binding.DriverBindingHandle = Handle;
    if (&Drv == &D) {
      DHandle = Handle;
    }
  }

  // A handle with nothing but a protocol of its own.
  static EFI_HANDLE PlainHandle(EFI_GUID *Protocol = &kMarker) {
    // Shared between calls, since tests tell these handles apart by handle and not by interface;
    // being static, it outlives the call.
    static int Instance;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, &Instance), EFI_SUCCESS);
    return Handle;
  }

  static std::vector<EFI_HANDLE> HandlesNow() {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
    // Copied out so that the pool buffer, which belongs to the caller, can be freed at once.
    std::vector<EFI_HANDLE> List(Buffer, Buffer + Count);
    gBS->FreePool(Buffer);
    return List;
  }

  // The entries of a NULL-terminated pool array, which is then freed.
  static std::vector<EFI_HANDLE> TakeList(EFI_HANDLE *List) {
    std::vector<EFI_HANDLE> Out;
    // A null List gives an empty vector, just as a list holding only its terminator does.
    for (EFI_HANDLE *Entry = List; Entry != nullptr && *Entry != nullptr; Entry++) {
      Out.push_back(*Entry);
    }
    if (List != nullptr) {
      gBS->FreePool(List);
    }
    return Out;
  }

  // The size of the pool block at Address, 0 when it is not one.
  static UINTN PoolBlockSize(const void *Address) {
    for (const Host::Memory::Allocation &Block : Host::Memory::Outstanding()) {
      // Only the start of a block matches; a pointer into its middle gives 0.
      if (Block.Address == Address) {
        return Block.Size;
      }
    }
    return 0;
  }

  // Goes by current position: once BusStop has removed the first child, this returns the former
  // second one, and at() throws when none are left.
  EFI_HANDLE Child1() const { return B.Children.at(0); }
  EFI_HANDLE Child2() const { return B.Children.at(1); }

  Driver B;
  Driver D;
  EFI_HANDLE DHandle = nullptr;
  EFI_HANDLE C = nullptr;
  EFI_HANDLE E = nullptr;
  EFI_HANDLE A = nullptr;
  // These ints serve as interface addresses; their values are not read here.
  int BusIoInstance = 0;
  int EIoInstance = 0;
  int DiagnosticsInstance = 0;
  EFI_LOADED_IMAGE_PROTOCOL AImage{};
};

}  // namespace HandleDbTest

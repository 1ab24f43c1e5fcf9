// The drivers' shared routines: component-name tables, the default unload,
// protocol watches, and service-binding children over the host platform's
// virtual NIC.
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/ManagedNetwork.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <string>

namespace {

// No test in this fixture may trigger an assertion, so refused arguments must come back as status
// codes.
class NetDriver : public LibraryTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
};

// Name starts as null, so a lookup that fails without setting it gives an empty string. Callers
// expecting a failure pass the status and can ignore the result.
std::u16string Lookup(const char *Language, const char *Supported, const NAME_TABLE_ENTRY *Table, BOOLEAN Iso,
                      EFI_STATUS Expected = EFI_SUCCESS) {
  CHAR16 *Name = nullptr;
  EXPECT_EQ(NameTableLookup(Language, Supported, Table, &Name, Iso), Expected) << Language;
  return Name != nullptr ? std::u16string(Name) : u"";
}

TEST_F(NetDriver, NameTablesInBothLanguageModes) {
  NAME_TABLE_ENTRY *Table = nullptr;
  const char *Rfc = "en;en-US;fr";
  // The table is passed by address because adding an entry can change where it lies. The first
  // call starts from null, and later ones must use the updated pointer.
  ASSERT_EQ(NameTableAdd("en", Rfc, &Table, u"IP4 Network Service Driver", FALSE), EFI_SUCCESS);
  ASSERT_EQ(NameTableAdd("fr", Rfc, &Table, u"Pilote", FALSE), EFI_SUCCESS);
  // The refusals start here: a language that already has an entry, one outside the supported list,
  // an empty name, and no list at all. None of them may disturb the two entries added above.
  EXPECT_EQ(NameTableAdd("en", Rfc, &Table, u"Other", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ(NameTableAdd("de", Rfc, &Table, u"Treiber", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(NameTableAdd("en-US", Rfc, &Table, u"", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NameTableAdd("en", nullptr, &Table, u"x", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(Lookup("en", Rfc, Table, FALSE), u"IP4 Network Service Driver");  // unchanged by the refusal
  EXPECT_EQ(Lookup("fr", Rfc, Table, FALSE), u"Pilote");
  Lookup("en-US", Rfc, Table, FALSE, EFI_UNSUPPORTED);  // supported, but no entry names it
  Lookup("e", Rfc, Table, FALSE, EFI_UNSUPPORTED);      // whole codes only
  CHAR16 *Name = nullptr;
  EXPECT_EQ(NameTableLookup(nullptr, Rfc, Table, &Name, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NameTableLookup("en", Rfc, nullptr, &Name, FALSE), EFI_UNSUPPORTED);
  // A failed allocation leaves the table as it was.
  Host::Memory::FailAllocation(2);
  // The second allocation fails after the first has succeeded, so Table must still lead to the old
  // entries; the "fr" lookup below checks that.
  EXPECT_EQ(NameTableAdd("en-US", Rfc, &Table, u"US", FALSE), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Lookup("fr", Rfc, Table, FALSE), u"Pilote");
  EXPECT_EQ(NameTableFree(Table), EFI_SUCCESS);
  // Freeing a table that was never filled counts as success.
  EXPECT_EQ(NameTableFree(nullptr), EFI_SUCCESS);

  NAME_TABLE_ENTRY *Iso = nullptr;
  // In this mode the supported list is a run of three-letter codes with no separator, so "engfra"
  // means eng and fra.
  ASSERT_EQ(NameTableAdd("eng", "engfra", &Iso, u"Driver", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Lookup("eng", "engfra", Iso, TRUE), u"Driver");
  Lookup("fra", "engfra", Iso, TRUE, EFI_UNSUPPORTED);
  // "ngf" does occur in "engfra", but at offset 1, which is not the start of a code.
  Lookup("ngf", "engfra", Iso, TRUE, EFI_UNSUPPORTED);  // codes are taken three at a time
  NameTableFree(Iso);
  EXPECT_EQ(LangListHas("en;fr", "fr"), EFI_SUCCESS);
  // The argument must match one code between separators; being equal to the whole list is not
  // enough.
  EXPECT_EQ(LangListHas("en;fr", "en;fr"), EFI_UNSUPPORTED);
}

// --- Default unload ---------------------------------------------------------

int gStops = 0;
EFI_GUID gMarkerGuid = {0x31313133, 0x3131, 0x3131, {1, 2, 3, 4, 5, 6, 7, 8}};
// The binding functions below get no context of their own, so the test tells them through this
// global which controller to accept.
EFI_HANDLE gController = nullptr;

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == gController ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Marker = nullptr;
  // Opening BY_DRIVER records this driver as managing the controller. The firmware relies on that
  // record to know whose Stop to call on a disconnect.
  return gBS->OpenProtocol(Controller, &gMarkerGuid, &Marker, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  gStops++;
  // The agent and controller handles must be the ones Start used, or the close finds no matching
  // open and the driver still counts as connected.
  return gBS->CloseProtocol(Controller, &gMarkerGuid, This->DriverBindingHandle, Controller);
}

TEST_F(NetDriver, DefaultUnloadDisconnectsAndUninstallsOnlyThisImagesBindings) {
  // Static because the installed interfaces are not removed at the end of the test, and the handle
  // database keeps pointers to them.
  static UINT8 Marker, ImageMarker;
  EFI_HANDLE Image = nullptr, OtherImage = nullptr;
  // Installing on a null handle creates a new one. The two images are therefore plain distinct
  // handles, which is all that is needed to tell the bindings' owners apart.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gMarkerGuid, EFI_NATIVE_INTERFACE, &ImageMarker), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&OtherImage, &gMarkerGuid, EFI_NATIVE_INTERFACE, &ImageMarker),
            EFI_SUCCESS);
  gController = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&gController, &gMarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  // The fifth field is the owning image and the last is the binding handle. The latter starts as
  // null and is filled in by the install below, which passes its address.
  EFI_DRIVER_BINDING_PROTOCOL Ours = {Supported, Start, Stop, 10, Image, nullptr};
  EFI_DRIVER_BINDING_PROTOCOL Theirs = {Supported, Start, Stop, 10, OtherImage, nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Names = {};
  ASSERT_EQ(gBS->InstallProtocolInterface(&Ours.DriverBindingHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Ours), EFI_SUCCESS);
  // The handle is set by now, so the name protocol joins the binding on it instead of getting a
  // handle of its own.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Ours.DriverBindingHandle, (EFI_GUID *)&gEfiComponentName2ProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Names), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Theirs.DriverBindingHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Theirs), EFI_SUCCESS);
  // The list ends with a null handle. Naming just our binding keeps Theirs, which would accept the
  // same controller, from being connected.
  EFI_HANDLE Drivers[] = {Ours.DriverBindingHandle, nullptr};
  ASSERT_EQ(gBS->ConnectController(gController, Drivers, nullptr, FALSE), EFI_SUCCESS);
  // Cleared after the connect, so the count covers the unload alone.
  gStops = 0;
  EXPECT_EQ(NetDefaultUnload(Image), EFI_SUCCESS);
  // One controller was managed, so exactly one Stop is due.
  EXPECT_EQ(gStops, 1);
  VOID *Found = nullptr;
  // Both gone, and with them the handle, which held nothing else.
  EXPECT_NE(gBS->HandleProtocol(Ours.DriverBindingHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &Found),
            EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(Ours.DriverBindingHandle, (EFI_GUID *)&gEfiComponentName2ProtocolGuid, &Found),
            EFI_SUCCESS);
  // Theirs uses the same functions and differs in its image handle, so the unload has to select
  // bindings by image.
  EXPECT_EQ(gBS->HandleProtocol(Theirs.DriverBindingHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &Found),
            EFI_SUCCESS);
}

// --- Watches and children ---------------------------------------------------

int gSeen = 0;
VOID EFIAPI CountSignal(EFI_EVENT, VOID *) { gSeen++; }

TEST_F(NetDriver, AWatchSeesWhatIsInstalledAlreadyAndWhatComes) {
  gSeen = 0;
  VOID *Registration = nullptr;
  EFI_EVENT Event = WatchProtocolInstall(&gMarkerGuid, TPL_CALLBACK, CountSignal, nullptr, &Registration);
  ASSERT_NE(Event, nullptr);
  // The handler has run once before this test installs an instance. A first call is therefore no
  // proof that the protocol is present, and a handler has to look for itself.
  EXPECT_EQ(gSeen, 1);
  static UINT8 Marker;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gMarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EXPECT_EQ(gSeen, 2);
  // Without this the event would stay registered and count installs made after the test.
  gBS->CloseEvent(Event);
}

TEST_F(NetDriver, ChildrenOfAServiceAndTheControllerBehindThem) {
  EFI_HANDLE Nic = Host::Network::AddNic(std::make_unique<Host::Network::ScriptedPeer>());
  static UINT8 Marker;
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gMarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(NetCreateChild(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  // The child is opened with Nic as the controller. NetFindNicHandle gets back to Nic through this
  // open, so the lookup has to come before the close.
  ASSERT_EQ(gBS->OpenProtocol(Child, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp, Image, Nic,
                              EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(NetFindNicHandle(Child, &gEfiManagedNetworkProtocolGuid), Nic);
  // Nic itself does not carry the child's protocol, so there is no open to follow and the result
  // is null.
  EXPECT_EQ(NetFindNicHandle(Nic, &gEfiManagedNetworkProtocolGuid), nullptr);
  // The close comes before the destroy, because a protocol still held BY_DRIVER can stand in the
  // way of its removal.
  gBS->CloseProtocol(Child, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, Image, Nic);
  EXPECT_EQ(NetDestroyChild(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, Child), EFI_SUCCESS);
  // Image carries just the marker protocol and no service binding, so it cannot create children.
  EXPECT_EQ(NetCreateChild(Image, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child), EFI_UNSUPPORTED);

  // The virtual NIC's station address, through its simple network.
  CHAR16 *Text = nullptr;
  ASSERT_EQ(NetMacText(Nic, &Text), EFI_SUCCESS);
  // Six address bytes become twelve hex digits without separators: 02 00 00 5E 00 01. The caller
  // owns the string and frees it.
  EXPECT_EQ(std::u16string(Text), u"0200005E0001");
  PoolFree(Text);

  // A service handle with no simple network in reach: the address comes
  // from a managed-network child, destroyed again afterwards.
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, (EFI_GUID *)&gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Service),
            EFI_SUCCESS);
  // Bare carries the same service instance as Nic and nothing else, so children can be created
  // through it although no simple network is found on it.
  EFI_HANDLE Bare = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, (EFI_GUID *)&gEfiManagedNetworkServiceBindingProtocolGuid,
                                          EFI_NATIVE_INTERFACE, Service), EFI_SUCCESS);
  EFI_HANDLE SavedImage = gImageHandle;
  // NetMacText takes no image argument, so the global is pointed at a handle known to this test
  // for the length of the call.
  gImageHandle = Image;
  Text = nullptr;
  // EXPECT rather than ASSERT, since a fatal failure would return before gImageHandle is restored.
  EXPECT_EQ(NetMacText(Bare, &Text), EFI_SUCCESS);
  gImageHandle = SavedImage;
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text), u"0200005E0001");
  PoolFree(Text);
  UINTN Children = 0;
  EFI_HANDLE *Handles = nullptr;
  // NOT_FOUND means no managed-network child is left, neither the temporary one nor the one
  // destroyed above. Nothing was allocated for Handles, so there is nothing to free.
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, nullptr, &Children,
                                    &Handles), EFI_NOT_FOUND);
}

}  // namespace

// The Ipv4Stack image loaded and started as the runner's --driver does, on
// a virtual NIC whose peer is scripted: the binding's start, refusal and
// stop, the service binding's children, and an unload that leaves no
// handle, protocol or pool block behind.
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Arp.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Ip4.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ManagedNetwork.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The firmware's own image, made by the first load; it is no trace of ours.
EFI_HANDLE gFirmware = nullptr;

// Every handle with every protocol on it, to compare before and after.
std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Database() {
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Out;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) != EFI_SUCCESS) return Out;
  for (UINTN I = 0; I < Count; I++) {
    if (Handles[I] == gFirmware) continue;
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    std::vector<EFI_GUID> List;
    if (gBS->ProtocolsPerHandle(Handles[I], &Guids, &GuidCount) == EFI_SUCCESS) {
      for (UINTN J = 0; J < GuidCount; J++) List.push_back(*Guids[J]);
      gBS->FreePool(Guids);
    }
    Out.emplace_back(Handles[I], List);
  }
  gBS->FreePool(Handles);
  return Out;
}

bool SameDatabase(const std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> &A,
                  const std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> &B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); I++) {
    if (A[I].first != B[I].first || A[I].second.size() != B[I].second.size()) return false;
    for (size_t J = 0; J < A[I].second.size(); J++)
      if (std::memcmp(&A[I].second[J], &B[I].second[J], sizeof(EFI_GUID)) != 0) return false;
  }
  return true;
}

UINTN OpenersBy(EFI_HANDLE Handle, const EFI_GUID &Guid, UINT32 Attributes) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0, Found = 0;
  if (gBS->OpenProtocolInformation(Handle, G(Guid), &Entries, &Count) != EFI_SUCCESS) return 0;
  for (UINTN I = 0; I < Count; I++)
    if (Entries[I].Attributes & Attributes) Found++;
  gBS->FreePool(Entries);
  return Found;
}

class Ip4Driver : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Host::Clock::SetVirtual(true);
    Nic = Host::Network::AddNic(std::make_unique<Host::Network::ScriptedPeer>());
    Before = Database();
    PoolBefore = Host::Memory::Outstanding().size();
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS)
        << Host::Images::LastLoadProblem();
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded), EFI_SUCCESS);
    gFirmware = Loaded->ParentHandle;
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiDriverBindingProtocolGuid), (VOID **)&Binding), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  EFI_SERVICE_BINDING_PROTOCOL *Service() {
    EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
    gBS->HandleProtocol(Nic, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Sb);
    return Sb;
  }
  // The service's managed-network child: the handle the driver manages,
  // which a disconnect or the unload stops.
  EFI_HANDLE MnpChild() {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    if (gBS->LocateHandleBuffer(ByProtocol, G(gEfiManagedNetworkProtocolGuid), nullptr, &Count, &Handles) !=
        EFI_SUCCESS)
      return nullptr;
    EFI_HANDLE Found = Count == 1 ? Handles[0] : nullptr;
    gBS->FreePool(Handles);
    return Found;
  }
  void UnloadAndCheck() {
    ASSERT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
    Host::Network::Poll();
    EXPECT_TRUE(SameDatabase(Database(), Before)) << "a handle or protocol was left behind";
    EXPECT_EQ(Host::Memory::Outstanding().size(), PoolBefore) << "pool left behind";
    EXPECT_EQ(OpenersBy(Nic, gEfiManagedNetworkServiceBindingProtocolGuid, 0xFF), 0u);
  }

  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Before;
  size_t PoolBefore = 0;
};

TEST_F(Ip4Driver, StartsOnlyOnANicWithManagedNetworkAndArp) {
  EXPECT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_SUCCESS);
  // A handle with only one of the two services is not a controller for us.
  EFI_HANDLE Lone = nullptr;
  static EFI_SERVICE_BINDING_PROTOCOL Fake = {};
  ASSERT_EQ(gBS->InstallProtocolInterface(&Lone, G(gEfiManagedNetworkServiceBindingProtocolGuid), EFI_NATIVE_INTERFACE,
                                          &Fake),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->Supported(Binding, Lone, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->ConnectController(Lone, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Lone, G(gEfiManagedNetworkServiceBindingProtocolGuid), &Fake),
            EFI_SUCCESS);

  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Service(), nullptr);
  // The service's own managed-network child, held by the driver; the
  // receive filter has the all-systems group.
  EXPECT_EQ(OpenersBy(Nic, gEfiManagedNetworkServiceBindingProtocolGuid, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), 0u);
  auto Started = Database();
  // A second start is refused and changes nothing.
  EXPECT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_ALREADY_STARTED);
  EXPECT_TRUE(SameDatabase(Database(), Started));

  ASSERT_EQ(gBS->DisconnectController(MnpChild(), Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  EXPECT_EQ(MnpChild(), nullptr);
  // Started again after a stop, and the unload stops it.
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Service(), nullptr);
  UnloadAndCheck();
}

TEST_F(Ip4Driver, ChildrenAreCreatedDestroyedAndStoppedWithTheController) {
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = Service();
  ASSERT_NE(Sb, nullptr);
  EXPECT_EQ(Sb->CreateChild(Sb, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sb->CreateChild(nullptr, nullptr), EFI_INVALID_PARAMETER);

  EFI_HANDLE A = nullptr, B = nullptr;
  ASSERT_EQ(Sb->CreateChild(Sb, &A), EFI_SUCCESS);
  ASSERT_EQ(Sb->CreateChild(Sb, &B), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *Ip = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(A, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  // Each child opened the service's managed network as a child controller.
  EFI_HANDLE Mnp = MnpChild();
  ASSERT_NE(Mnp, nullptr);
  EXPECT_EQ(OpenersBy(Mnp, gEfiManagedNetworkProtocolGuid, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), 2u);
  // Not configured: the members that need a configuration say so.
  EXPECT_EQ(Ip->Poll(Ip), EFI_NOT_STARTED);
  EXPECT_EQ(Ip->Poll(nullptr), EFI_INVALID_PARAMETER);

  // Statuses of DestroyChild: no handle, a handle without IPv4.
  EXPECT_EQ(Sb->DestroyChild(Sb, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sb->DestroyChild(Sb, Nic), EFI_UNSUPPORTED);

  // Stop with children first leaves the service; a buffer naming none of
  // them changes nothing.
  EXPECT_EQ(Binding->Stop(Binding, Mnp, 1, &Nic), EFI_SUCCESS);
  EXPECT_EQ(Service(), Sb);
  EXPECT_EQ(gBS->DisconnectController(Mnp, Image, B), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(B, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  EXPECT_EQ(Service(), Sb);
  B = nullptr;
  ASSERT_EQ(Sb->CreateChild(Sb, &B), EFI_SUCCESS);
  ASSERT_EQ(Sb->DestroyChild(Sb, A), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(A, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  EXPECT_EQ(OpenersBy(Mnp, gEfiManagedNetworkProtocolGuid, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), 1u);
  // Destroying twice: the handle has no IPv4 any more.
  EXPECT_EQ(Sb->DestroyChild(Sb, A), EFI_UNSUPPORTED);
  // The whole controller: the child B goes, then the service.
  ASSERT_EQ(gBS->DisconnectController(Mnp, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  EXPECT_NE(gBS->HandleProtocol(B, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  UnloadAndCheck();
}

TEST_F(Ip4Driver, UnloadWithAChildLeavesNothing) {
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = Service();
  ASSERT_NE(Sb, nullptr);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
  // A second of the service's timer with nothing to age.
  Host::Clock::Advance(1100ULL * 1000 * 1000);
  Host::Network::Poll();
  UnloadAndCheck();
}

}  // namespace

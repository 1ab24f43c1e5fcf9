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

// ---------------------------------------------------------------------------
// A configured child on the scripted peer: what ping and raw-protocol users
// do with it.
// ---------------------------------------------------------------------------

constexpr UINT32 Ip(int A, int B, int C, int D) { return (UINT32(A) << 24) | (B << 16) | (C << 8) | D; }
const Host::Network::MacAddress kPeerMac = {0x02, 0, 0, 0, 0, 0x01};
const Host::Network::MacAddress kNicMac = {0x02, 0x00, 0x00, 0x5E, 0x00, 0x01};
constexpr UINT32 kPeer = Ip(192, 0, 2, 1);
constexpr UINT32 kOurs = Ip(192, 0, 2, 2);

EFI_IPv4_ADDRESS V4(UINT32 A) {
  EFI_IPv4_ADDRESS B = {{UINT8(A >> 24), UINT8(A >> 16), UINT8(A >> 8), UINT8(A)}};
  return B;
}

UINT16 Sum(const UINT8 *P, size_t N) {
  UINT32 S = 0;
  for (size_t I = 0; I + 1 < N; I += 2) S += (P[I] << 8) | P[I + 1];
  if (N & 1) S += P[N - 1] << 8;
  while (S >> 16) S = (S & 0xFFFF) + (S >> 16);
  return UINT16(~S);
}

// An IPv4 datagram (no options) around Payload.
std::vector<UINT8> Datagram(UINT32 Src, UINT32 Dst, UINT8 Protocol, const std::vector<UINT8> &Payload,
                            UINT16 Fragment = 0) {
  std::vector<UINT8> D(20 + Payload.size());
  D[0] = 0x45;
  D[2] = UINT8(D.size() >> 8);
  D[3] = UINT8(D.size());
  D[5] = 7;
  D[6] = UINT8(Fragment >> 8);
  D[7] = UINT8(Fragment);
  D[8] = 64;
  D[9] = Protocol;
  for (int I = 0; I < 4; I++) {
    D[12 + I] = UINT8(Src >> (24 - 8 * I));
    D[16 + I] = UINT8(Dst >> (24 - 8 * I));
  }
  UINT16 C = Sum(D.data(), 20);
  D[10] = UINT8(C >> 8);
  D[11] = UINT8(C);
  std::copy(Payload.begin(), Payload.end(), D.begin() + 20);
  return D;
}

std::vector<UINT8> Icmp(UINT8 Type, UINT8 Code, const std::vector<UINT8> &Rest) {
  std::vector<UINT8> M = {Type, Code, 0, 0};
  M.insert(M.end(), Rest.begin(), Rest.end());
  UINT16 C = Sum(M.data(), M.size());
  M[2] = UINT8(C >> 8);
  M[3] = UINT8(C);
  return M;
}

void ToUs(Host::Network::ScriptedPeer &Peer, const std::vector<UINT8> &Datagram) {
  Peer.Inject(Host::Network::EtherFrame(kNicMac.data(), kPeerMac.data(), 0x0800, Datagram.data(), Datagram.size()));
}

// The IPv4 datagrams that reached the peer.
std::vector<std::vector<UINT8>> Datagrams(const Host::Network::ScriptedPeer &Peer) {
  std::vector<std::vector<UINT8>> Out;
  for (const auto &F : Peer.Seen)
    if (F.size() > 34 && F[12] == 0x08 && F[13] == 0x00)
      Out.emplace_back(F.begin() + 14, F.begin() + 14 + std::min<size_t>(F.size() - 14, (F[16] << 8) | F[17]));
  return Out;
}

struct Signalled {
  EFI_EVENT Event = nullptr;
  int Count = 0;
};
VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) { static_cast<Signalled *>(Context)->Count++; }

class Ip4Ping : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Host::Clock::SetVirtual(true);
    auto Owner = std::make_unique<Host::Network::ScriptedPeer>();
    Peer = Owner.get();
    Peer->AddHost(kPeer, kPeerMac);
    Nic = Host::Network::AddNic(std::move(Owner));
    Before = Database();
    PoolBefore = Host::Memory::Outstanding().size();
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS)
        << Host::Images::LastLoadProblem();
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded), EFI_SUCCESS);
    gFirmware = Loaded->ParentHandle;
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Sb), EFI_SUCCESS);
    ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Child, G(gEfiIp4ProtocolGuid), (VOID **)&Ip4), EFI_SUCCESS);
    for (Signalled *S : {&TxDone, &RxDone})
      ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, S, &S->Event), EFI_SUCCESS);
  }
  void TearDown() override {
    for (Signalled *S : {&TxDone, &RxDone}) gBS->CloseEvent(S->Event);
    if (Image != nullptr) {
      EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
      Host::Network::Poll();
      EXPECT_TRUE(SameDatabase(Database(), Before)) << "a handle or protocol was left behind";
      EXPECT_EQ(Host::Memory::Outstanding().size(), PoolBefore) << "pool left behind";
    }
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  EFI_IP4_CONFIG_DATA Config(UINT8 Protocol, UINT32 Station = kOurs) {
    EFI_IP4_CONFIG_DATA C = {};
    C.DefaultProtocol = Protocol;
    C.StationAddress = V4(Station);
    C.SubnetMask = V4(Ip(255, 255, 255, 0));
    C.TimeToLive = 64;
    return C;
  }
  // Moves the clock in 10 ms steps until Done holds or Ms pass.
  template <typename F>
  bool RunUntil(F Done, int Ms = 3000) {
    for (int I = 0; I < Ms / 10; I++) {
      if (Done()) return true;
      Host::Clock::Advance(10ULL * 1000 * 1000);
      Host::Network::Poll();
      Ip4->Poll(Ip4);
    }
    return Done();
  }
  // A one-fragment transmit of Payload to Dst.
  EFI_STATUS Send(UINT32 Dst, std::vector<UINT8> &Payload) {
    TxData = {};
    TxData.DestinationAddress = V4(Dst);
    TxData.TotalDataLength = UINT32(Payload.size());
    TxData.FragmentCount = 1;
    TxData.FragmentTable[0].FragmentLength = UINT32(Payload.size());
    TxData.FragmentTable[0].FragmentBuffer = Payload.data();
    TxToken = {};
    TxToken.Event = TxDone.Event;
    TxToken.Packet.TxData = &TxData;
    return Ip4->Transmit(Ip4, &TxToken);
  }
  EFI_STATUS Listen() {
    RxToken = {};
    RxToken.Event = RxDone.Event;
    return Ip4->Receive(Ip4, &RxToken);
  }
  std::vector<UINT8> Received() {
    std::vector<UINT8> Out;
    EFI_IP4_RECEIVE_DATA *Rx = RxToken.Packet.RxData;
    for (UINT32 I = 0; Rx != nullptr && I < Rx->FragmentCount; I++) {
      auto *B = static_cast<UINT8 *>(Rx->FragmentTable[I].FragmentBuffer);
      Out.insert(Out.end(), B, B + Rx->FragmentTable[I].FragmentLength);
    }
    return Out;
  }

  Host::Network::ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = nullptr, Image = nullptr, Child = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  Signalled TxDone, RxDone;
  EFI_IP4_TRANSMIT_DATA TxData = {};
  EFI_IP4_COMPLETION_TOKEN TxToken = {}, RxToken = {};
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Before;
  size_t PoolBefore = 0;
};

TEST_F(Ip4Ping, AnEchoGoesOutAndItsReplyIsReceivedAndRecycled) {
  // The peer answers echo requests as a host would.
  Peer->OnFrame = [](Host::Network::ScriptedPeer &P, const Host::Network::Frame &F) {
    if (F.size() < 14 + 28 || F[12] != 0x08 || F[13] != 0x00 || F[14 + 9] != 1 || F[14 + 20] != 8) return;
    size_t Total = (F[14 + 2] << 8) | F[14 + 3];
    std::vector<UINT8> Request(F.begin() + 14 + 20, F.begin() + 14 + Total);
    std::vector<UINT8> Rest(Request.begin() + 4, Request.end());
    ToUs(P, Datagram(kPeer, kOurs, 1, Icmp(0, 0, Rest)));
  };
  EFI_IP4_CONFIG_DATA C = Config(1);
  ASSERT_EQ(Ip4->Configure(Ip4, &C), EFI_SUCCESS);
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  std::vector<UINT8> Echo = Icmp(8, 0, {0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g'});
  ASSERT_EQ(Send(kPeer, Echo), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1 && RxDone.Count == 1; }));
  EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
  ASSERT_EQ(RxToken.Status, EFI_SUCCESS);

  // What the peer saw: our address, protocol 1, time to live 64, the echo.
  auto Out = Datagrams(*Peer);
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Out[0][9], 1);
  EXPECT_EQ(Out[0][8], 64);
  EXPECT_EQ(std::vector<UINT8>(Out[0].begin() + 12, Out[0].begin() + 16), std::vector<UINT8>({192, 0, 2, 2}));
  EXPECT_EQ(std::vector<UINT8>(Out[0].begin() + 20, Out[0].end()), Echo);

  // What we got: the reply, with its header in the wire's order.
  EFI_IP4_RECEIVE_DATA *Rx = RxToken.Packet.RxData;
  ASSERT_NE(Rx, nullptr);
  EXPECT_EQ(Rx->HeaderLength, 20u);
  EXPECT_EQ(Rx->Header->Protocol, 1);
  EXPECT_EQ(std::memcmp(&Rx->Header->SourceAddress, "\xC0\x00\x02\x01", 4), 0);
  EXPECT_EQ(Rx->Header->TotalLength, UINT16((20 + 12) << 8));
  std::vector<UINT8> Reply = Icmp(0, 0, {0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g'});
  EXPECT_EQ(Rx->DataLength, Reply.size());
  EXPECT_EQ(Received(), Reply);
  ASSERT_EQ(gBS->SignalEvent(Rx->RecycleSignal), EFI_SUCCESS);

  // Reset, then the child goes with the image.
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Poll(Ip4), EFI_NOT_STARTED);
}

}  // namespace

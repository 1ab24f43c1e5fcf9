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
#include <Protocol/ComponentName.h>
#include <Protocol/IpSec.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ManagedNetwork.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include "Ip4ChildIo.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// The boot services declare their GUID parameters without const although they only read them, so
// the cast is kept in this one helper.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The firmware's own image, made by the first load; it is no trace of ours.
EFI_HANDLE gFirmware = nullptr;

// Every handle with every protocol on it, to compare before and after.
std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Database() {
  // A failed lookup gives an empty list. Entries stay in the order the boot services report them,
  // both handles and GUIDs, because SameDatabase compares by position.
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Out;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) != EFI_SUCCESS) return Out;
  for (UINTN I = 0; I < Count; I++) {
    // gFirmware is still null when the very first snapshot is taken, before the load that makes
    // that handle. SetUp fills it in right after the load, so later snapshots leave the handle out
    // and still match the first.
    if (Handles[I] == gFirmware) continue;
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    std::vector<EFI_GUID> List;
    // A handle whose protocols can't be listed is still recorded, with an empty list, so that its
    // presence counts in the comparison.
    if (gBS->ProtocolsPerHandle(Handles[I], &Guids, &GuidCount) == EFI_SUCCESS) {
      for (UINTN J = 0; J < GuidCount; J++) List.push_back(*Guids[J]);
      // Only the array of pointers belongs to the caller. The GUIDs it points to stay with the
      // protocol database, which is why they are copied by value first.
      gBS->FreePool(Guids);
    }
    Out.emplace_back(Handles[I], List);
  }
  gBS->FreePool(Handles);
  return Out;
}

// Compares by position: the same handles in the same order, each with the same GUIDs in the same
// order. A handle that was removed and made again under another value counts as a difference.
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

// Counts the open entries that share at least one bit with Attributes. A failed query also gives
// 0, for example when the handle no longer carries the protocol, so 0 alone does not prove that
// the protocol is there and unopened.
UINTN OpenersBy(EFI_HANDLE Handle, const EFI_GUID &Guid, UINT32 Attributes) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0, Found = 0;
  if (gBS->OpenProtocolInformation(Handle, G(Guid), &Entries, &Count) != EFI_SUCCESS) return 0;
  for (UINTN I = 0; I < Count; I++)
    if (Entries[I].Attributes & Attributes) Found++;
  gBS->FreePool(Entries);
  return Found;
}

// Loads and starts the image but connects nothing, so that a test can look at the binding before
// the driver manages a controller. TearDown does not unload the image: a test has to end with
// UnloadAndCheck itself.
class Ip4Driver : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // With virtual time a test moves the timers by advancing the clock instead of waiting.
    Host::Clock::SetVirtual(true);
    Nic = Host::Network::AddNic(std::make_unique<Host::Network::ScriptedPeer>());
    // The baseline is taken after the NIC exists and before the image is loaded. The NIC therefore
    // belongs to it, while whatever the image adds shows up as a difference unless the unload
    // removes it.
    Before = Database();
    PoolBefore = Host::Memory::Outstanding().size();
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS) << Host::Images::LastLoadProblem();
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded), EFI_SUCCESS);
    gFirmware = Loaded->ParentHandle;
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    // The image's entry point installs the driver binding on the image handle, so it can be looked
    // up only after StartImage.
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiDriverBindingProtocolGuid), (VOID **)&Binding), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // The status is ignored on purpose: Sb starts as null, and the tests read a null result as the
  // service not running on the NIC.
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
    // Only a single managed-network handle is unambiguous. With none or several the result is
    // null, so a test that adds a second NIC cannot use this helper as it is.
    EFI_HANDLE Found = Count == 1 ? Handles[0] : nullptr;
    gBS->FreePool(Handles);
    return Found;
  }
  void UnloadAndCheck() {
    // A fatal assertion leaves only this helper, not the calling test. That is enough to skip the
    // comparisons below, which would mean nothing with the image still loaded.
    ASSERT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
    Host::Network::Poll();
    EXPECT_TRUE(SameDatabase(Database(), Before)) << "a handle or protocol was left behind";
    EXPECT_EQ(Host::Memory::Outstanding().size(), PoolBefore) << "pool left behind";
    // 0xFF takes in every attribute bit an open can carry, from by-handle-protocol to exclusive.
    // The NIC outlives the image, so the query still has a handle to look at.
    EXPECT_EQ(OpenersBy(Nic, gEfiManagedNetworkServiceBindingProtocolGuid, 0xFF), 0u);
  }

  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Before;
  // The number of outstanding pool blocks, not their contents or sizes. One block freed and
  // another left behind would cancel out.
  size_t PoolBefore = 0;
};

// Takes the binding through its life on one NIC: support check, start, refused second start, stop,
// start again, and an unload while the service is running.
TEST_F(Ip4Driver, StartsOnlyOnANicWithManagedNetworkAndArp) {
  EXPECT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_SUCCESS);
  // A handle with only one of the two services is not a controller for us.
  EFI_HANDLE Lone = nullptr;
  // Static, so that the interface stays valid even if a failed assertion leaves the test while it
  // is still installed. Its members are null: the binding has to refuse the handle without calling
  // into it.
  static EFI_SERVICE_BINDING_PROTOCOL Fake = {};
  ASSERT_EQ(gBS->InstallProtocolInterface(&Lone, G(gEfiManagedNetworkServiceBindingProtocolGuid), EFI_NATIVE_INTERFACE,
                                          &Fake),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->Supported(Binding, Lone, nullptr), EFI_UNSUPPORTED);
  // ConnectController reports not found when no driver takes the handle, which shows the refusal
  // through the normal connect path as well as through Supported.
  EXPECT_EQ(gBS->ConnectController(Lone, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // Removing the last protocol makes the handle itself disappear. Without this the database could
  // not match the baseline at the end.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Lone, G(gEfiManagedNetworkServiceBindingProtocolGuid), &Fake), EFI_SUCCESS);

  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Service(), nullptr);
  // The service's own managed-network child, held by the driver; the
  // receive filter has the all-systems group.
  EXPECT_EQ(OpenersBy(Nic, gEfiManagedNetworkServiceBindingProtocolGuid, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), 0u);
  // Snapshot of the running state, so that the refused start is compared with this and not with
  // the state before the connect.
  auto Started = Database();
  // A second start is refused and changes nothing.
  EXPECT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_ALREADY_STARTED);
  EXPECT_TRUE(SameDatabase(Database(), Started));

  // Naming the image limits the disconnect to this driver, and the null child asks for the whole
  // controller. MnpChild has to be evaluated while the service runs, since the stop destroys the
  // handle it finds.
  ASSERT_EQ(gBS->DisconnectController(MnpChild(), Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  EXPECT_EQ(MnpChild(), nullptr);
  // Started again after a stop, and the unload stops it.
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Service(), nullptr);
  UnloadAndCheck();
}

// Follows the children through the open entries they leave on the service's managed-network
// handle: two after two creations, one after a destroy. They are removed in three ways: by
// DestroyChild, by a disconnect naming one child, and by a stop of the whole controller.
TEST_F(Ip4Driver, ChildrenAreCreatedDestroyedAndStoppedWithTheController) {
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = Service();
  ASSERT_NE(Sb, nullptr);
  EXPECT_EQ(Sb->CreateChild(Sb, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sb->CreateChild(nullptr, nullptr), EFI_INVALID_PARAMETER);

  // Both handles must start as null: that asks CreateChild for a new handle, while a non-null
  // value would name an existing one to install on.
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
  // The same pointer as before, not merely a non-null one, shows that the service was left running
  // and not stopped and started again.
  EXPECT_EQ(Service(), Sb);
  // Naming B passes just that child to the driver's stop, so the service and child A have to
  // survive.
  EXPECT_EQ(gBS->DisconnectController(Mnp, Image, B), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(B, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  EXPECT_EQ(Service(), Sb);
  // B still holds the value of the handle that lost its IPv4 protocol, so it is cleared to ask for
  // a new handle.
  B = nullptr;
  ASSERT_EQ(Sb->CreateChild(Sb, &B), EFI_SUCCESS);
  ASSERT_EQ(Sb->DestroyChild(Sb, A), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(A, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  // Two children were open; A is gone and the recreated B remains, which leaves one.
  EXPECT_EQ(OpenersBy(Mnp, gEfiManagedNetworkProtocolGuid, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), 1u);
  // Destroying twice: the handle has no IPv4 any more.
  EXPECT_EQ(Sb->DestroyChild(Sb, A), EFI_UNSUPPORTED);
  // The whole controller: the child B goes, then the service.
  ASSERT_EQ(gBS->DisconnectController(Mnp, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  EXPECT_NE(gBS->HandleProtocol(B, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  UnloadAndCheck();
}

// No disconnect comes before the unload here, so the image itself has to destroy the child, stop
// the service and then go.
TEST_F(Ip4Driver, UnloadWithAChildLeavesNothing) {
  ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = Service();
  ASSERT_NE(Sb, nullptr);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
  // A second of the service's timer with nothing to age.
  Host::Clock::Advance(1100ULL * 1000 * 1000);
  // The clock moved 1100 million nanoseconds, 1.1 s, so one tick of a one-second timer has passed
  // before the unload.
  Host::Network::Poll();
  UnloadAndCheck();
}

// ---------------------------------------------------------------------------
// A configured child on the scripted peer: what ping and raw-protocol users
// do with it.
// ---------------------------------------------------------------------------

constexpr UINT32 Ip(int A, int B, int C, int D) { return (UINT32(A) << 24) | (B << 16) | (C << 8) | D; }
const Host::Network::MacAddress kPeerMac = {0x02, 0, 0, 0, 0, 0x01};
// Has to equal the address of the virtual NIC, because ToUs sends its frames there and a unicast
// frame for another address does not pass the link's normal filter.
const Host::Network::MacAddress kNicMac = {0x02, 0x00, 0x00, 0x5E, 0x00, 0x01};
constexpr UINT32 kPeer = Ip(192, 0, 2, 1);
constexpr UINT32 kOurs = Ip(192, 0, 2, 2);

// Shifts the octets out one by one, so the result does not depend on the host's byte order:
// 0xC0000202 becomes 192, 0, 2, 2.
EFI_IPv4_ADDRESS V4(UINT32 A) {
  EFI_IPv4_ADDRESS B = {{UINT8(A >> 24), UINT8(A >> 16), UINT8(A >> 8), UINT8(A)}};
  return B;
}

// The Internet checksum: the complement of the one's-complement sum of big-endian 16-bit words.
// The checksum field must be zero when a value is made; over data that already holds its checksum
// the result is 0. The bytes 8, 0, 0, 0, 0, 1, 0, 1 add up to 0x0802 and give 0xF7FD.
UINT16 Sum(const UINT8 *P, size_t N) {
  UINT32 S = 0;
  for (size_t I = 0; I + 1 < N; I += 2) S += (P[I] << 8) | P[I + 1];
  // An odd last byte counts as the high half of a word padded with zero: the bytes 1, 2, 3 add up
  // to 0x0102 + 0x0300 = 0x0402.
  if (N & 1) S += P[N - 1] << 8;
  while (S >> 16) S = (S & 0xFFFF) + (S >> 16);
  // The loop above has folded the carries back into 16 bits, for example 0x1FFFE into 0xFFFF, so
  // the complement loses nothing in the narrowing.
  return UINT16(~S);
}

// An IPv4 datagram (no options) around Payload.
std::vector<UINT8> Datagram(UINT32 Src, UINT32 Dst, UINT8 Protocol, const std::vector<UINT8> &Payload,
                            UINT16 Fragment = 0) {
  // The vector starts zeroed, so the fields not set below, among them the checksum until it is
  // computed, are zero. The length field has 16 bits, which limits Payload to 65515 bytes.
  std::vector<UINT8> D(20 + Payload.size());
  // Version 4 with a header of five 32-bit words, which is the 20 bytes used throughout this
  // function.
  D[0] = 0x45;
  D[2] = UINT8(D.size() >> 8);
  D[3] = UINT8(D.size());
  D[5] = 7;
  // Fragment goes in as the raw flags-and-offset field: 0x4000 is don't-fragment, 0x2000
  // more-fragments, and the low 13 bits are the offset in units of eight bytes.
  D[6] = UINT8(Fragment >> 8);
  D[7] = UINT8(Fragment);
  D[8] = 64;
  D[9] = Protocol;
  for (int I = 0; I < 4; I++) {
    // The shift runs through 24, 16, 8 and 0, which puts the first octet at the lowest index.
    D[12 + I] = UINT8(Src >> (24 - 8 * I));
    D[16 + I] = UINT8(Dst >> (24 - 8 * I));
  }
  // Comes after the other header fields are filled in and while bytes 10 and 11 are still zero. A
  // test that changes a header byte afterwards leaves this checksum as it was.
  UINT16 C = Sum(D.data(), 20);
  D[10] = UINT8(C >> 8);
  D[11] = UINT8(C);
  std::copy(Payload.begin(), Payload.end(), D.begin() + 20);
  return D;
}

// Rest starts at byte 4 of the message, so it has to include the second word of the ICMP header:
// identifier and sequence for an echo, four unused bytes for an unreachable error, the gateway for
// a redirect.
std::vector<UINT8> Icmp(UINT8 Type, UINT8 Code, const std::vector<UINT8> &Rest) {
  std::vector<UINT8> M = {Type, Code, 0, 0};
  M.insert(M.end(), Rest.begin(), Rest.end());
  // Unlike the IPv4 header's checksum, this one covers the whole message, data included.
  UINT16 C = Sum(M.data(), M.size());
  M[2] = UINT8(C >> 8);
  M[3] = UINT8(C);
  return M;
}

// The frame comes from the peer's MAC whatever source address the datagram carries, so a test can
// forge the IPv4 sender without changing the link-level one.
void ToUs(Host::Network::ScriptedPeer &Peer, const std::vector<UINT8> &Datagram) {
  Peer.Inject(Host::Network::EtherFrame(kNicMac.data(), kPeerMac.data(), 0x0800, Datagram.data(), Datagram.size()));
}

// The IPv4 datagrams that reached the peer.
std::vector<std::vector<UINT8>> Datagrams(const Host::Network::ScriptedPeer &Peer) {
  // A frame counts when it has type 0x0800 and more than 34 bytes, the Ethernet and IPv4 headers
  // together. It is cut to the IPv4 total length in bytes 16 and 17, which drops link padding, so
  // tests can compare sizes and tails exactly. The minimum keeps a length field larger than the
  // frame from running past its end.
  std::vector<std::vector<UINT8>> Out;
  for (const auto &F : Peer.Seen)
    if (F.size() > 34 && F[12] == 0x08 && F[13] == 0x00)
      Out.emplace_back(F.begin() + 14, F.begin() + 14 + std::min<size_t>(F.size() - 14, (F[16] << 8) | F[17]));
  return Out;
}

using Ip4ChildTest::CountSignal;
using Ip4ChildTest::Signalled;

// Goes further than Ip4Driver: the NIC is connected and one child exists, not yet configured.
// TearDown unloads the image and checks for leftovers after each test, so a test may end with
// children, routes or groups still in place and must not unload the image itself.
class Ip4Child : public LibraryTest, protected Ip4ChildTest::ChildIo {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Host::Clock::SetVirtual(true);
    auto Owner = std::make_unique<Host::Network::ScriptedPeer>();
    // The NIC takes ownership of the peer two lines below, so the raw pointer is taken first. It
    // is valid as long as the NIC is.
    Peer = Owner.get();
    Peer->AddHost(kPeer, kPeerMac);
    Nic = Host::Network::AddNic(std::move(Owner));
    // As in Ip4Driver, the baseline includes the NIC and nothing the image makes.
    Before = Database();
    PoolBefore = Host::Memory::Outstanding().size();
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS) << Host::Images::LastLoadProblem();
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded), EFI_SUCCESS);
    gFirmware = Loaded->ParentHandle;
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Sb), EFI_SUCCESS);
    ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Child, G(gEfiIp4ProtocolGuid), (VOID **)&Ip4), EFI_SUCCESS);
    // The Signalled object is the event's context, so each completion raises its count. Tests wait
    // on these counts and set them back to zero themselves between rounds.
    for (Signalled *S : {&TxDone, &RxDone})
      ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, S, &S->Event), EFI_SUCCESS);
  }
  void TearDown() override {
    // The events were made after the pool baseline was counted, so they are closed before the
    // comparison below.
    for (Signalled *S : {&TxDone, &RxDone}) gBS->CloseEvent(S->Event);
    // TearDown also runs when SetUp stopped at a fatal assertion. If the load failed there is no
    // image to unload.
    if (Image != nullptr) {
      EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
      Host::Network::Poll();
      EXPECT_TRUE(SameDatabase(Database(), Before)) << "a handle or protocol was left behind";
      EXPECT_EQ(Host::Memory::Outstanding().size(), PoolBefore) << "pool left behind";
    }
    // Checked after the unload, so that assertions the driver raises while it stops are seen too.
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // A static configuration on a /24 subnet. What is not set stays zero: no time-outs, and none of
  // the promiscuous, raw, ICMP-error or default-address options.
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
    // Done is tested before each step, so a condition that already holds costs no virtual time.
    // The default of 3000 ms makes at most 300 steps. With a Done that is always false this is a
    // plain wait: 50 ms is five steps.
    for (int I = 0; I < Ms / 10; I++) {
      if (Done()) return true;
      Host::Clock::Advance(10ULL * 1000 * 1000);
      Host::Network::Poll();
      // Only the fixture's first child is polled, and the status is ignored, so the loop also
      // works while that child is not configured.
      Ip4->Poll(Ip4);
    }
    // Looks once more, because the last step may have been the one that fulfilled the condition.
    return Done();
  }
  // A one-fragment transmit of Payload to Dst.
  EFI_STATUS Send(UINT32 Dst, std::vector<UINT8> &Payload) { return ChildIo::Send(V4(Dst), Payload); }

  // A second child of the same service.
  EFI_IP4_PROTOCOL *Another(EFI_HANDLE *Handle) {
    // Stays null if the protocol can't be opened, so the caller has one value to check. The new
    // child is not configured; it goes with DestroyChild, a stop of the controller or the unload.
    EFI_IP4_PROTOCOL *Other = nullptr;
    *Handle = nullptr;
    if (Sb->CreateChild(Sb, Handle) != EFI_SUCCESS) return nullptr;
    gBS->HandleProtocol(*Handle, G(gEfiIp4ProtocolGuid), (VOID **)&Other);
    return Other;
  }
  // Searches everything the peer has seen since the test began, so a match may come from an
  // earlier step. A test that sends similar datagrams twice needs a predicate that tells them
  // apart.
  bool Saw(std::function<bool(const std::vector<UINT8> &)> Match) {
    for (const auto &D : Datagrams(*Peer))
      if (Match(D)) return true;
    return false;
  }

  Host::Network::ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = nullptr, Image = nullptr, Child = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_GUID>>> Before;
  size_t PoolBefore = 0;
};

// A whole ping seen from both ends: the bytes that reached the peer, and the reply as the child
// hands it to its user.
TEST_F(Ip4Child, AnEchoGoesOutAndItsReplyIsReceivedAndRecycled) {
  // The peer answers echo requests as a host would.
  Peer->OnFrame = [](Host::Network::ScriptedPeer &P, const Host::Network::Frame &F) {
    // 14 bytes of Ethernet, 20 of IPv4 and 8 of ICMP are the least an echo request needs. The
    // remaining tests pick out IPv4, protocol 1 and ICMP type 8; other frames get no answer.
    if (F.size() < 14 + 28 || F[12] != 0x08 || F[13] != 0x00 || F[14 + 9] != 1 || F[14 + 20] != 8) return;
    // The length comes from the IPv4 header and not from the frame, so that link padding is not
    // echoed as data.
    size_t Total = (F[14 + 2] << 8) | F[14 + 3];
    std::vector<UINT8> Request(F.begin() + 14 + 20, F.begin() + 14 + Total);
    // Type, code and checksum are dropped. Identifier, sequence and data go back unchanged, and
    // Icmp computes a new checksum for type 0.
    std::vector<UINT8> Rest(Request.begin() + 4, Request.end());
    ToUs(P, Datagram(kPeer, kOurs, 1, Icmp(0, 0, Rest)));
  };
  EFI_IP4_CONFIG_DATA C = Config(1);
  ASSERT_EQ(Ip4->Configure(Ip4, &C), EFI_SUCCESS);
  // The receive token is queued before the request goes out, so it is already waiting when the
  // peer answers.
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  std::vector<UINT8> Echo = Icmp(8, 0, {0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g'});
  ASSERT_EQ(Send(kPeer, Echo), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1 && RxDone.Count == 1; }));
  EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
  ASSERT_EQ(RxToken.Status, EFI_SUCCESS);

  // What the peer saw: our address, protocol 1, time to live 64, the echo.
  auto Out = Datagrams(*Peer);
  // ARP frames are not counted by Datagrams, so one entry means the echo is the only IPv4 datagram
  // sent so far.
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
  // The header keeps network byte order. The total length is 32 bytes, 0x0020 on the wire, which a
  // little-endian host reads as 0x2000.
  EXPECT_EQ(Rx->Header->TotalLength, UINT16((20 + 12) << 8));
  std::vector<UINT8> Reply = Icmp(0, 0, {0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g'});
  EXPECT_EQ(Rx->DataLength, Reply.size());
  EXPECT_EQ(Received(), Reply);
  // Signalling the event hands the receive data back to the driver, so Rx must not be read after
  // this.
  ASSERT_EQ(gBS->SignalEvent(Rx->RecycleSignal), EFI_SUCCESS);

  // Reset, then the child goes with the image.
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  // Poll serves in these tests as the probe for whether a child is configured.
  EXPECT_EQ(Ip4->Poll(Ip4), EFI_NOT_STARTED);
}

// Refused configurations must leave the child unconfigured, an accepted one can be repeated with
// the same address, and only a reset makes room for another address.
TEST_F(Ip4Child, ConfigureChecksTheStationAndKeepsOneAddress) {
  struct Case {
    const char *What;
    UINT32 Station, Mask;
  } Refused[] = {
      {"zero address with a mask", 0, Ip(255, 255, 255, 0)},
      {"multicast", Ip(224, 0, 0, 9), Ip(255, 255, 255, 0)},
      {"class E", Ip(240, 0, 0, 1), Ip(255, 0, 0, 0)},
      {"mask not contiguous", kOurs, Ip(255, 0, 255, 0)},
      {"subnet broadcast", Ip(192, 0, 2, 255), Ip(255, 255, 255, 0)},
      {"address without a mask", kOurs, 0},
  };
  // The cases share one child, so a wrongly accepted configuration would spoil the ones after it.
  // The Poll check names the case where that happens.
  for (const Case &C : Refused) {
    EFI_IP4_CONFIG_DATA Cfg = Config(1, C.Station);
    Cfg.SubnetMask = V4(C.Mask);
    EXPECT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_INVALID_PARAMETER) << C.What;
    EXPECT_EQ(Ip4->Poll(Ip4), EFI_NOT_STARTED) << C.What;
  }
  EXPECT_EQ(Ip4->Configure(nullptr, nullptr), EFI_INVALID_PARAMETER);

  EFI_IP4_CONFIG_DATA Cfg = Config(1);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  // The same address again cancels what is pending and succeeds.
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  // The address stays the same while the time to live changes, so that the mode data below can
  // show that the second call really took effect.
  Cfg.TimeToLive = 9;
  EXPECT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  // The pending receive is completed by the Configure call itself, without a poll: one signal, the
  // aborted status and no data.
  EXPECT_EQ(RxDone.Count, 1);
  EXPECT_EQ(RxToken.Status, EFI_ABORTED);
  EXPECT_EQ(RxToken.Packet.RxData, nullptr);
  // Another address, or the default one, while configured: refused.
  EFI_IP4_CONFIG_DATA Other = Config(1, Ip(192, 0, 2, 3));
  EXPECT_EQ(Ip4->Configure(Ip4, &Other), EFI_ALREADY_STARTED);
  Other = Cfg;
  Other.UseDefaultAddress = TRUE;
  EXPECT_EQ(Ip4->Configure(Ip4, &Other), EFI_ALREADY_STARTED);

  EFI_IP4_MODE_DATA Mode = {};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mode.IsStarted);
  EXPECT_TRUE(Mode.IsConfigured);
  EXPECT_EQ(Mode.ConfigData.TimeToLive, 9);
  // The 1500 bytes of an Ethernet frame less the 20 of an IPv4 header without options.
  EXPECT_EQ(Mode.MaxPacketSize, 1480u);
  ASSERT_EQ(Mode.RouteCount, 1u);
  EXPECT_EQ(std::memcmp(&Mode.RouteTable[0].SubnetAddress, "\xC0\x00\x02\x00", 4), 0);
  EXPECT_EQ(std::memcmp(&Mode.RouteTable[0].SubnetMask, "\xFF\xFF\xFF\x00", 4), 0);
  ASSERT_EQ(Mode.IcmpTypeCount, 23u);
  EXPECT_EQ(Mode.IcmpTypeList[13].Type, 3);
  EXPECT_EQ(Mode.IcmpTypeList[13].Code, 12);
  EXPECT_EQ(Mode.IcmpTypeList[22].Type, 12);

  // Reset: not started again, and usable for another address.
  ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Mode.IsStarted);
  EXPECT_EQ(Mode.RouteCount, 0u);
  // Other was copied from Cfg and then set to use the default address, so the expected status here
  // works out to no mapping: the child is free to be configured again, but there is no default
  // address yet.
  EXPECT_EQ(Ip4->Configure(Ip4, &Other), Other.UseDefaultAddress ? EFI_NO_MAPPING : EFI_SUCCESS);
}

// No mapping is not a plain failure: the child counts as started and waits for the address.
// Sending, groups and cancelling are refused until then, while receiving is allowed.
TEST_F(Ip4Child, TheDefaultAddressBeforeItExistsIsNoMappingButConfigured) {
  EFI_IP4_CONFIG_DATA Cfg = Config(1, 0);
  Cfg.SubnetMask = V4(0);
  Cfg.UseDefaultAddress = TRUE;
  EXPECT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_NO_MAPPING);
  EXPECT_NE(Ip4->Poll(Ip4), EFI_NOT_STARTED);
  std::vector<UINT8> Echo = Icmp(8, 0, {0, 1, 0, 1});
  EXPECT_EQ(Send(kPeer, Echo), EFI_NO_MAPPING);
  EFI_IPv4_ADDRESS Group = V4(Ip(224, 1, 2, 3));
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_NO_MAPPING);
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_NO_MAPPING);
  // Receive makes no mapping check.
  EXPECT_EQ(Listen(), EFI_SUCCESS);
  // Repeating the call gives the same status and not already started, because the choice of the
  // default address has not changed.
  EXPECT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_NO_MAPPING);
  EFI_IP4_MODE_DATA Mode = {};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  // The two flags differ exactly in this state: the configuration was accepted, but there is no
  // address to go with it.
  EXPECT_TRUE(Mode.IsStarted);
  EXPECT_FALSE(Mode.IsConfigured);
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  // The receive accepted above must have ended as aborted by now, through the repeated Configure
  // or through the reset.
  EXPECT_EQ(RxToken.Status, EFI_ABORTED);
}

TEST_F(Ip4Child, TransmitRefusesBadTokensAndLeavesThemUntouched) {
  // The configuration is checked before the token, so even a null token gives not started here.
  EXPECT_EQ(Ip4->Transmit(Ip4, nullptr), EFI_NOT_STARTED);
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  // 41 bytes of value 1 are all no-operation options, valid in themselves, so only their number
  // can be at fault in the case that uses all of them.
  std::vector<UINT8> Big(65536), Small(100), Options(41, 1);
  std::vector<UINT8> BadRoute = {7, 2, 4, 0};  // record route shorter than 3
  // Declared outside the cases because the transmit data points at it, and it has to live until
  // Transmit has looked at it.
  EFI_IP4_OVERRIDE_DATA Override = {};
  struct Case {
    const char *What;
    EFI_STATUS Expected;
    // Damages one property of an otherwise valid request, so that the expected status can be put
    // down to that property.
    std::function<void(EFI_IP4_TRANSMIT_DATA &, EFI_IP4_COMPLETION_TOKEN &)> Spoil;
  } Cases[] = {
      {"no event", EFI_INVALID_PARAMETER, [](auto &, auto &T) { T.Event = nullptr; }},
      {"no data", EFI_INVALID_PARAMETER, [](auto &, auto &T) { T.Packet.TxData = nullptr; }},
      {"no length", EFI_INVALID_PARAMETER, [](auto &D, auto &) { D.TotalDataLength = 0; }},
      {"no fragments", EFI_INVALID_PARAMETER, [](auto &D, auto &) { D.FragmentCount = 0; }},
      {"65536 bytes", EFI_BAD_BUFFER_SIZE,
       [&](auto &D, auto &) {
         // Both lengths are set together. Otherwise the request would fail for lengths that do not
         // add up and never reach the size limit.
         D.TotalDataLength = D.FragmentTable[0].FragmentLength = 65536;
         D.FragmentTable[0].FragmentBuffer = Big.data();
       }},
      {"fragment without a buffer", EFI_INVALID_PARAMETER,
       [](auto &D, auto &) { D.FragmentTable[0].FragmentBuffer = nullptr; }},
      {"lengths that do not add up", EFI_INVALID_PARAMETER, [](auto &D, auto &) { D.TotalDataLength = 99; }},
      {"41 bytes of options", EFI_INVALID_PARAMETER,
       [&](auto &D, auto &) {
         D.OptionsLength = 41;
         D.OptionsBuffer = Options.data();
       }},
      {"options without a buffer", EFI_INVALID_PARAMETER, [](auto &D, auto &) { D.OptionsLength = 4; }},
      {"a malformed option", EFI_INVALID_PARAMETER,
       [&](auto &D, auto &) {
         D.OptionsLength = 4;
         D.OptionsBuffer = BadRoute.data();
       }},
      {"a 60-byte header and 65476 bytes", EFI_BAD_BUFFER_SIZE,
       [&](auto &D, auto &) {
         // 40 bytes of options make the header 60 bytes. With 65476 bytes of data the total is
         // 65536, one more than the 16-bit length field can hold.
         D.OptionsLength = 40;
         D.OptionsBuffer = Options.data();
         D.TotalDataLength = D.FragmentTable[0].FragmentLength = 65476;
         D.FragmentTable[0].FragmentBuffer = Big.data();
       }},
      {"a multicast source", EFI_INVALID_PARAMETER,
       [&](auto &D, auto &) {
         // The cases share one override structure, so it is cleared before use to keep values from
         // an earlier case out.
         Override = {};
         Override.SourceAddress = V4(Ip(224, 0, 0, 5));
         D.OverrideData = &Override;
       }},
      {"a gateway off the subnet", EFI_INVALID_PARAMETER,
       [&](auto &D, auto &) {
         Override = {};
         Override.SourceAddress = V4(kOurs);
         Override.GatewayAddress = V4(Ip(198, 51, 100, 1));
         D.OverrideData = &Override;
       }},
      {"don't fragment over the link's size", EFI_BAD_BUFFER_SIZE,
       [&](auto &D, auto &) {
         Override = {};
         Override.SourceAddress = V4(kOurs);
         Override.DoNotFragment = TRUE;
         Override.Protocol = 253;
         D.OverrideData = &Override;
         // 1481 bytes and a 20-byte header make 1501, one byte over the link's 1500, so the
         // datagram could go out only in fragments.
         D.TotalDataLength = D.FragmentTable[0].FragmentLength = 1481;
         D.FragmentTable[0].FragmentBuffer = Big.data();
       }},
  };
  for (const Case &C : Cases) {
    Send(kPeer, Small);  // builds TxData and TxToken; the send itself is ours
    ASSERT_TRUE(RunUntil([&] { return TxDone.Count > 0; })) << C.What;
    // The valid send has completed and been counted. From zero, any later count comes from the
    // damaged token.
    TxDone.Count = 0;
    // Copies of the data and the token, so that the damage stays out of the fixture's own
    // structures.
    EFI_IP4_TRANSMIT_DATA D = TxData;
    EFI_IP4_COMPLETION_TOKEN T = TxToken;
    T.Packet.TxData = &D;
    // A value a transmit has no reason to set. Finding it unchanged shows that the refused token
    // was not written to.
    T.Status = EFI_WARN_UNKNOWN_GLYPH;
    C.Spoil(D, T);
    EXPECT_EQ(Ip4->Transmit(Ip4, &T), C.Expected) << C.What;
    EXPECT_EQ(T.Status, EFI_WARN_UNKNOWN_GLYPH) << C.What;
    // 50 ms of virtual time give a wrongly queued token the chance to signal before the count is
    // checked.
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(TxDone.Count, 0) << C.What;
  }
}

// An address without an ARP answer and a receive without traffic keep both tokens pending for as
// long as the test needs.
TEST_F(Ip4Child, PendingTokensAreRefusedTwiceAndCancelled) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS);
  // 192.0.2.77 never answers ARP: the datagram waits.
  std::vector<UINT8> Data(10, 0xAB);
  ASSERT_EQ(Send(Ip(192, 0, 2, 77), Data), EFI_SUCCESS);
  EXPECT_EQ(TxToken.Status, EFI_NOT_READY);
  EXPECT_EQ(Ip4->Transmit(Ip4, &TxToken), EFI_ACCESS_DENIED);
  // Another structure with the same event is refused as well, so comparing token addresses alone
  // would not be enough for Transmit.
  EFI_IP4_COMPLETION_TOKEN SameEvent = TxToken;
  EXPECT_EQ(Ip4->Transmit(Ip4, &SameEvent), EFI_ACCESS_DENIED);
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Receive(Ip4, &RxToken), EFI_ACCESS_DENIED);
  EFI_IP4_COMPLETION_TOKEN Stranger = {};
  // Cancel goes by the token itself: this one is unknown although its event belongs to the pending
  // receive.
  Stranger.Event = RxDone.Event;
  EXPECT_EQ(Ip4->Cancel(Ip4, &Stranger), EFI_NOT_FOUND);

  EXPECT_EQ(Ip4->Cancel(Ip4, &TxToken), EFI_SUCCESS);
  EXPECT_EQ(TxDone.Count, 1);
  EXPECT_EQ(TxToken.Status, EFI_ABORTED);
  EXPECT_EQ(Ip4->Cancel(Ip4, &TxToken), EFI_NOT_FOUND);
  // The transmit is already gone, so the null token, which stands for everything pending, ends the
  // receive that is left.
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(RxDone.Count, 1);
  EXPECT_EQ(RxToken.Status, EFI_ABORTED);
}

// The destination never resolves, so within the 1.4 s allowed only the transmit time-out can end
// the token.
TEST_F(Ip4Child, ATransmitPastItsTimeOutIsAborted) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  Cfg.TransmitTimeout = 1;  // a microsecond is a whole second of the timer
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  std::vector<UINT8> Data(10, 0xAB);
  ASSERT_EQ(Send(Ip(192, 0, 2, 77), Data), EFI_SUCCESS);
  // ARP gives up only after its retries; the second of the timer comes first.
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }, 1400));
  EXPECT_EQ(TxToken.Status, EFI_ABORTED);
}

// Two children with the same address and protocol both take one datagram, while a third with the
// same address but protocol 17 takes none.
TEST_F(Ip4Child, EachChildThatTakesADatagramGetsItsOwnCopy) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EFI_HANDLE OtherHandle = nullptr, UdpHandle = nullptr;
  EFI_IP4_PROTOCOL *Other = Another(&OtherHandle);
  EFI_IP4_PROTOCOL *Udp = Another(&UdpHandle);
  ASSERT_NE(Other, nullptr);
  ASSERT_NE(Udp, nullptr);
  ASSERT_EQ(Other->Configure(Other, &Cfg), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA UdpCfg = Config(17);
  ASSERT_EQ(Udp->Configure(Udp, &UdpCfg), EFI_SUCCESS);

  Signalled OtherDone, UdpDone;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &OtherDone, &OtherDone.Event), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &UdpDone, &UdpDone.Event), EFI_SUCCESS);
  EFI_IP4_COMPLETION_TOKEN OtherToken = {}, UdpToken = {};
  OtherToken.Event = OtherDone.Event;
  UdpToken.Event = UdpDone.Event;
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  ASSERT_EQ(Other->Receive(Other, &OtherToken), EFI_SUCCESS);
  ASSERT_EQ(Udp->Receive(Udp, &UdpToken), EFI_SUCCESS);

  std::vector<UINT8> Payload = {1, 2, 3, 4, 5, 6, 7, 8};
  ToUs(*Peer, Datagram(kPeer, kOurs, 253, Payload));
  // Only the first child is polled, and the second child's token still has to complete: delivery
  // is the work of the service they share.
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1 && OtherDone.Count == 1; }));
  EXPECT_EQ(UdpDone.Count, 0) << "a child of another protocol took it";
  EXPECT_EQ(Received(), Payload);
  auto *Mine = static_cast<UINT8 *>(RxToken.Packet.RxData->FragmentTable[0].FragmentBuffer);
  auto *Theirs = static_cast<UINT8 *>(OtherToken.Packet.RxData->FragmentTable[0].FragmentBuffer);
  EXPECT_NE(Mine, Theirs);
  // Different pointers could still overlap, so one copy is changed and recycled before the other
  // is compared with the original bytes.
  Mine[0] = 0x77;
  ASSERT_EQ(gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Theirs, Theirs + Payload.size()), Payload);
  // What a child handed out outlives the child until it is recycled.
  EFI_EVENT Late = OtherToken.Packet.RxData->RecycleSignal;
  ASSERT_EQ(Sb->DestroyChild(Sb, OtherHandle), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Theirs, Theirs + Payload.size()), Payload);
  // The child is gone, but its data stays allocated until this signal. Without it the pool count
  // in TearDown would find the block.
  ASSERT_EQ(gBS->SignalEvent(Late), EFI_SUCCESS);

  // A datagram to an address that is none of ours reaches no one.
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  ToUs(*Peer, Datagram(kPeer, Ip(192, 0, 2, 99), 253, Payload));
  RunUntil([] { return false; }, 100);
  // Still the 1 from the first datagram. The token from the last Listen stays pending and is left
  // to the unload.
  EXPECT_EQ(RxDone.Count, 1);
  // The UDP child is destroyed with its token pending; the image takes the
  // rest.
  EXPECT_EQ(Sb->DestroyChild(Sb, UdpHandle), EFI_SUCCESS);
  EXPECT_EQ(UdpToken.Status, EFI_ABORTED);
  // The local events are closed only after the tokens that use them have ended, since aborting the
  // UDP child's token signals its event.
  gBS->CloseEvent(OtherDone.Event);
  gBS->CloseEvent(UdpDone.Event);
}

TEST_F(Ip4Child, AChildWithoutTokensKeepsOnlyTheNewestDatagramsForALimitedTime) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  // Two seconds in microseconds. Filling the queue below takes 70 times 20 ms, 1.4 s, so nothing
  // grows too old before the first read.
  Cfg.ReceiveTimeout = 2 * 1000 * 1000;
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  for (int I = 0; I < 70; I++) {
    ToUs(*Peer, Datagram(kPeer, kOurs, 253, {UINT8(I), 0, 0, 0}));
    RunUntil([] { return false; }, 20);
  }
  // Datagrams are already queued, so the token completes within the call and the count is checked
  // without moving the clock.
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  ASSERT_EQ(RxDone.Count, 1);
  // The queue holds 64: of the datagrams 0 to 69 the first six were dropped, so the oldest one
  // left carries 6.
  EXPECT_EQ(Received()[0], 70 - 64) << "the oldest should have gone";
  gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);
  // The rest age out with the receive time-out.
  RunUntil([] { return false; }, 2500);
  RxDone.Count = 0;
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  // An empty queue leaves the token pending. A count of 1 here would mean that an old datagram
  // outlived its time-out.
  EXPECT_EQ(RxDone.Count, 0);
}

TEST_F(Ip4Child, APromiscuousChildTurnsTheLinkPromiscuousAndSeesOthersTraffic) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  Cfg.AcceptPromiscuous = TRUE;
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_CONFIG_DATA Mnp = {};
  ASSERT_EQ(Ip4->GetModeData(Ip4, nullptr, &Mnp, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mnp.EnablePromiscuousReceive);
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  // Neither the MAC nor the IPv4 address is ours, so both the link filter and the driver's address
  // check have to let the frame through. Its protocol is 17 although the child is set to 253:
  // promiscuous mode ignores that too.
  const UINT8 OtherMac[6] = {0x02, 0, 0, 0, 0, 0x99};
  auto ToOther = Datagram(kPeer, Ip(192, 0, 2, 99), 17, {1, 2, 3});
  Peer->Inject(Host::Network::EtherFrame(OtherMac, kPeerMac.data(), 0x0800, ToOther.data(), ToOther.size()));
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1; }));
  EXPECT_EQ(Received(), std::vector<UINT8>({1, 2, 3}));
  gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);
  // The last promiscuous child gone, the link is filtered again.
  ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Ip4->GetModeData(Ip4, nullptr, &Mnp, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Mnp.EnablePromiscuousReceive);
}

TEST_F(Ip4Child, IcmpErrorsReachChildrenOfTheQuotedProtocol) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  Cfg.AcceptIcmpErrors = TRUE;
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  // What an error quotes is a datagram we would have sent: our address as the source, the header,
  // and the first eight bytes of data.
  auto Quoted = Datagram(kOurs, Ip(198, 51, 100, 7), 253, {9, 9, 9, 9, 9, 9, 9, 9});
  std::vector<UINT8> Rest = {0, 0, 0, 0};
  Rest.insert(Rest.end(), Quoted.begin(), Quoted.end());
  // An error about another protocol is not for this child; then one about
  // its own is, with the ICMP error status.
  auto OtherQuoted = Quoted;
  // Only the protocol in the quoted header changes. Both errors are themselves ICMP, so this byte
  // alone decides which child gets them.
  OtherQuoted[9] = 17;
  std::vector<UINT8> OtherRest = {0, 0, 0, 0};
  OtherRest.insert(OtherRest.end(), OtherQuoted.begin(), OtherQuoted.end());
  ToUs(*Peer, Datagram(kPeer, kOurs, 1, Icmp(3, 1, OtherRest)));
  RunUntil([] { return false; }, 50);
  EXPECT_EQ(RxDone.Count, 0);
  ToUs(*Peer, Datagram(kPeer, kOurs, 1, Icmp(3, 1, Rest)));
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1; }));
  EXPECT_EQ(RxToken.Status, EFI_ICMP_ERROR);
  // The child gets the whole ICMP message, including the quoted datagram, and not only the quoted
  // data.
  EXPECT_EQ(Received(), Icmp(3, 1, Rest));
  gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);
  // An echo request is answered by the driver and reaches no child of 253.
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  ToUs(*Peer, Datagram(kPeer, kOurs, 1, Icmp(8, 0, {0, 1, 0, 1})));
  // Byte 9 is the protocol, ICMP, and byte 20, right behind a header without options, is the type:
  // 0 for an echo reply.
  ASSERT_TRUE(RunUntil([&] { return Saw([](auto &D) { return D[9] == 1 && D[20] == 0; }); }));
  EXPECT_EQ(RxDone.Count, 1);
}

TEST_F(Ip4Child, GroupsAreJoinedThroughTheFilterAndLeft) {
  EFI_IPv4_ADDRESS Group = V4(Ip(224, 1, 2, 3)), Unicast = V4(Ip(10, 0, 0, 1));
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_NOT_STARTED);
  // The address is checked before the configuration: the valid group gave not started, while a
  // unicast or null address is invalid even on a child that is not configured.
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, nullptr), EFI_INVALID_PARAMETER);
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  // Before the join the group's frames do not pass the filter.
  const UINT8 GroupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  auto ToGroup = Datagram(kPeer, Ip(224, 1, 2, 3), 253, {4, 3, 2, 1});
  Peer->Inject(Host::Network::EtherFrame(GroupMac, kPeerMac.data(), 0x0800, ToGroup.data(), ToGroup.size()));
  RunUntil([] { return false; }, 50);
  EXPECT_EQ(RxDone.Count, 0);

  // The report looked for below is IGMP, protocol 2, behind a 24-byte header: 20 bytes and a
  // 4-byte option. Byte 24 is therefore the type, 0x16 for a version 2 report and 0x17 for a
  // leave, and byte 31 the last octet of the group, 3.
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_ALREADY_STARTED);
  // The report goes out at once.
  EXPECT_TRUE(RunUntil([&] { return Saw([](auto &D) { return D[9] == 2 && D[24] == 0x16 && D[31] == 3; }); }));
  EFI_IP4_MODE_DATA Mode = {};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Mode.GroupCount, 1u);
  EXPECT_EQ(std::memcmp(Mode.GroupTable, &Group, 4), 0);
  Peer->Inject(Host::Network::EtherFrame(GroupMac, kPeerMac.data(), 0x0800, ToGroup.data(), ToGroup.size()));
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1; }));
  EXPECT_EQ(Received(), std::vector<UINT8>({4, 3, 2, 1}));
  gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);

  EFI_IPv4_ADDRESS Elsewhere = V4(Ip(224, 9, 9, 9));
  EXPECT_EQ(Ip4->Groups(Ip4, FALSE, &Elsewhere), EFI_NOT_FOUND);
  ASSERT_EQ(Ip4->Groups(Ip4, FALSE, &Group), EFI_SUCCESS);
  // The last member says goodbye to the routers.
  EXPECT_TRUE(RunUntil([&] { return Saw([](auto &D) { return D[9] == 2 && D[24] == 0x17; }); }));
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  Peer->Inject(Host::Network::EtherFrame(GroupMac, kPeerMac.data(), 0x0800, ToGroup.data(), ToGroup.size()));
  RunUntil([] { return false; }, 50);
  // The frame is the same one that arrived while the group was joined, so the unchanged count
  // shows that the filter was closed again.
  EXPECT_EQ(RxDone.Count, 1);
  // Joined again, the group is left by the reset.
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
}

TEST_F(Ip4Child, RoutesAreCheckedListedAndUsed) {
  const Host::Network::MacAddress RouterMac = {0x02, 0, 0, 0, 0, 0x03};
  // The router needs an ARP answer, or the datagram sent through it below would never leave.
  Peer->AddHost(Ip(192, 0, 2, 3), RouterMac);
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Net = V4(Ip(198, 51, 100, 0)), Mask = V4(Ip(255, 255, 255, 0)), Router = V4(Ip(192, 0, 2, 3));
  EFI_IPv4_ADDRESS Holey = V4(Ip(255, 0, 255, 0)), Away = V4(Ip(203, 0, 113, 1)), Bcast = V4(Ip(192, 0, 2, 255));
  // Each refusal has one thing wrong: a mask with a hole, a gateway off the subnet, the subnet's
  // broadcast address as gateway, no gateway, and the removal of a route not yet added.
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Net, &Holey, &Router), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Net, &Mask, &Away), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Net, &Mask, &Bcast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Net, &Mask, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->Routes(Ip4, TRUE, &Net, &Mask, &Router), EFI_NOT_FOUND);
  ASSERT_EQ(Ip4->Routes(Ip4, FALSE, &Net, &Mask, &Router), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, &Net, &Mask, &Router), EFI_ACCESS_DENIED);
  EFI_IPv4_ADDRESS Zero = V4(0);
  ASSERT_EQ(Ip4->Routes(Ip4, FALSE, &Zero, &Zero, &Router), EFI_SUCCESS);

  EFI_IP4_MODE_DATA Mode = {};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Mode.RouteCount, 3u);
  // Longest prefix first; the default route last.
  EXPECT_EQ(Mode.RouteTable[2].SubnetMask.Addr[0], 0);
  EXPECT_EQ(std::memcmp(&Mode.RouteTable[2].GatewayAddress, &Router, 4), 0);

  std::vector<UINT8> Data(12, 0x5A);
  ASSERT_EQ(Send(Ip(198, 51, 100, 7), Data), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
  EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
  bool ToRouter = false;
  for (const auto &F : Peer->Seen)
    if (F[12] == 0x08 && F[13] == 0 && std::equal(RouterMac.begin(), RouterMac.end(), F.begin())) ToRouter = true;
  EXPECT_TRUE(ToRouter);
  ASSERT_EQ(Ip4->Routes(Ip4, TRUE, &Net, &Mask, &Router), EFI_SUCCESS);
}

TEST_F(Ip4Child, ARedirectFromTheRouterMovesTheNextHop) {
  const Host::Network::MacAddress BetterMac = {0x02, 0, 0, 0, 0, 0x04};
  constexpr UINT32 kBetter = Ip(192, 0, 2, 4);
  Peer->AddHost(kBetter, BetterMac);
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Zero = V4(0), Router = V4(kPeer);
  ASSERT_EQ(Ip4->Routes(Ip4, FALSE, &Zero, &Zero, &Router), EFI_SUCCESS);
  constexpr UINT32 kFar = Ip(198, 51, 100, 7);
  // Counts the protocol 253 frames sent to one MAC since the test began. Nothing resets the count,
  // so the checks rely on the better router having received none until the valid redirect.
  auto SentTo = [&](const Host::Network::MacAddress &Mac) {
    size_t N = 0;
    for (const auto &F : Peer->Seen)
      if (F[12] == 0x08 && F[13] == 0 && F[14 + 9] == 253 && std::equal(Mac.begin(), Mac.end(), F.begin())) N++;
    return N;
  };
  std::vector<UINT8> Data(12, 0x5A);
  ASSERT_EQ(Send(kFar, Data), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
  ASSERT_EQ(SentTo(kPeerMac), 1u);

  // The redirect has to quote a datagram from us to the far host, because that names the
  // destination whose route is to change.
  auto Quoted = Datagram(kOurs, kFar, 253, std::vector<UINT8>(8, 0x5A));
  // Builds a host redirect, type 5 code 1, with the new gateway in the four bytes after the
  // checksum, and waits 50 ms for the driver to take it in.
  auto Redirect = [&](UINT32 From, UINT32 Gateway) {
    std::vector<UINT8> Rest = {UINT8(Gateway >> 24), UINT8(Gateway >> 16), UINT8(Gateway >> 8), UINT8(Gateway)};
    Rest.insert(Rest.end(), Quoted.begin(), Quoted.end());
    ToUs(*Peer, Datagram(From, kOurs, 1, Icmp(5, 1, Rest)));
    RunUntil([] { return false; }, 50);
  };
  struct Case {
    const char *What;
    UINT32 From, Gateway;
  } Ignored[] = {
      {"a gateway off our subnet", kPeer, Ip(203, 0, 113, 1)},
      {"a sender that is not our next hop", Ip(192, 0, 2, 9), kBetter},
  };
  for (const Case &C : Ignored) {
    // The forged redirect comes first and the datagram after it, so the MAC the datagram goes to
    // tells whether the redirect was believed.
    Redirect(C.From, C.Gateway);
    TxDone.Count = 0;
    ASSERT_EQ(Send(kFar, Data), EFI_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
    EXPECT_EQ(SentTo(BetterMac), 0u) << C.What;
  }
  // This one meets both conditions: it comes from the current next hop, and the new gateway is on
  // our subnet.
  Redirect(kPeer, kBetter);
  TxDone.Count = 0;
  ASSERT_EQ(Send(kFar, Data), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
  EXPECT_EQ(SentTo(BetterMac), 1u);
}

TEST_F(Ip4Child, ARawTransmitTakesTheCallersHeaderAndGivesTheTableBack) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  Cfg.RawData = TRUE;
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  auto Raw = Datagram(kOurs, kPeer, 253, {1, 2, 3, 4, 5, 6});
  Raw[8] = 17;  // its own time to live
  ASSERT_EQ(Send(kPeer, Raw), EFI_INVALID_PARAMETER) << "without don't-fragment";
  // The caller's fragment table has to read as before, after a refused send and after an accepted
  // one. The caller may use it again or free its buffer by it.
  EXPECT_EQ(TxData.FragmentTable[0].FragmentBuffer, Raw.data());
  // Sets the don't-fragment flag, the top usable bit of the flags-and-offset field, 0x4000.
  Raw[6] = 0x40;
  ASSERT_EQ(Send(kPeer, Raw), EFI_SUCCESS);
  EXPECT_EQ(TxData.FragmentTable[0].FragmentBuffer, Raw.data());
  EXPECT_EQ(TxData.FragmentTable[0].FragmentLength, Raw.size());
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
  // 26 bytes are the 20 of the header and 6 of data. The time to live is 17, the caller's, and not
  // the 64 of the configuration.
  EXPECT_TRUE(Saw([](auto &D) { return D[9] == 253 && D[8] == 17 && D.size() == 26 && D[25] == 6; }));
  // A header longer than the fragment that holds it is refused.
  std::vector<UINT8> Short(Raw.begin(), Raw.begin() + 20);
  // The header now claims six words, 24 bytes, while the fragment holds only 20.
  Short[0] = 0x46;
  EXPECT_EQ(Send(kPeer, Short), EFI_INVALID_PARAMETER);

  // Received, the datagram comes whole: the wire header, then the data.
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  auto In = Datagram(kPeer, kOurs, 253, {9, 8, 7});
  ToUs(*Peer, In);
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1; }));
  // In raw mode the header is part of the data, so the separate header pointer and length are
  // empty.
  EXPECT_EQ(RxToken.Packet.RxData->HeaderLength, 0u);
  EXPECT_EQ(RxToken.Packet.RxData->Header, nullptr);
  auto Got = Received();
  ASSERT_EQ(Got.size(), In.size());
  EXPECT_EQ(Got[0], 0x45);
  EXPECT_EQ(Got[9], 253);
  // Compared from byte 12, the addresses and the data. The checksum in the bytes before is tested
  // by its own sum below instead of against the original.
  EXPECT_EQ(std::vector<UINT8>(Got.begin() + 12, Got.end()), std::vector<UINT8>(In.begin() + 12, In.end()));
  EXPECT_EQ(Sum(Got.data(), 20), 0) << "the header's checksum holds";
  gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);
}

TEST_F(Ip4Child, UnloadWithConfiguredChildrenAndPendingTokensLeavesNothing) {
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Group = V4(Ip(224, 1, 2, 3));
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
  ASSERT_EQ(Listen(), EFI_SUCCESS);
  std::vector<UINT8> Data(10, 0xAB);
  ASSERT_EQ(Send(Ip(192, 0, 2, 77), Data), EFI_SUCCESS);
  EFI_HANDLE OtherHandle = nullptr;
  EFI_IP4_PROTOCOL *Other = Another(&OtherHandle);
  // Another station address on the same service, so the stop has more than one configured address
  // to take down.
  EFI_IP4_CONFIG_DATA OtherCfg = Config(253, Ip(192, 0, 2, 5));
  ASSERT_EQ(Other->Configure(Other, &OtherCfg), EFI_SUCCESS);
  // Datagrams queued and one handed out, not recycled.
  ToUs(*Peer, Datagram(kPeer, Ip(192, 0, 2, 5), 253, {1}));
  ToUs(*Peer, Datagram(kPeer, kOurs, 253, {2}));
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1; }));
  // Stopping the controller takes the children and the service; the
  // fixture's unload checks that nothing is left.
  EFI_HANDLE Mnp = nullptr;
  {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiManagedNetworkProtocolGuid), nullptr, &Count, &Handles),
              EFI_SUCCESS);
    Mnp = Handles[0];
    gBS->FreePool(Handles);
  }
  EXPECT_EQ(TxDone.Count, 0);
  gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);
  // Stops the service with a joined group, a waiting transmit and two configured children. The
  // unload in TearDown then finds a driver that manages nothing.
  ASSERT_EQ(gBS->DisconnectController(Mnp, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TxDone.Count, 1);
  EXPECT_EQ(TxToken.Status, EFI_ABORTED);
}

TEST_F(Ip4Child, TheDriverAndItsChildrenAreNamed) {
  // Both name protocols have the same layout and differ in the form of the language code, so one
  // pointer type serves for the two: "en" for the newer, "eng" for the older.
  EFI_COMPONENT_NAME2_PROTOCOL *Name2 = nullptr, *Name1 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiComponentName2ProtocolGuid), (VOID **)&Name2), EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiComponentNameProtocolGuid), (VOID **)&Name1), EFI_SUCCESS);
  CHAR16 *Text = nullptr;
  ASSERT_EQ(Name2->GetDriverName(Name2, (CHAR8 *)"en", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IP4 Network Service Driver");
  ASSERT_EQ(Name1->GetDriverName(Name1, (CHAR8 *)"eng", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IP4 Network Service Driver");
  EXPECT_EQ(Name2->GetDriverName(Name2, (CHAR8 *)"fr", &Text), EFI_UNSUPPORTED);

  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiManagedNetworkProtocolGuid), nullptr, &Count, &Handles),
            EFI_SUCCESS);
  EFI_HANDLE Mnp = Handles[0];
  gBS->FreePool(Handles);
  // Only children have names here: the service without a child is refused, and so is the NIC,
  // which is no child of it.
  EXPECT_EQ(Name2->GetControllerName(Name2, Mnp, nullptr, (CHAR8 *)"en", &Text), EFI_UNSUPPORTED);
  EXPECT_EQ(Name2->GetControllerName(Name2, Mnp, Nic, (CHAR8 *)"en", &Text), EFI_UNSUPPORTED);
  ASSERT_EQ(Name2->GetControllerName(Name2, Mnp, Child, (CHAR8 *)"en", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IPv4 (Not started)");
  // The name is made from the child's current state, so the same child is asked again once it has
  // an address.
  EFI_IP4_CONFIG_DATA C = Config(1, Ip(192, 0, 2, 200));
  ASSERT_EQ(Ip4->Configure(Ip4, &C), EFI_SUCCESS);
  ASSERT_EQ(Name1->GetControllerName(Name1, Mnp, Child, (CHAR8 *)"eng", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IPv4 (SrcIP=192.0.2.200)");
}

// An IPsec stand-in that scrambles the payload of protocol 253 (XOR 0x5A)
// in buffers of its own, both ways, and leaves everything else alone.
struct FakeIpSec {
  EFI_IPSEC2_PROTOCOL Protocol = {};
  int Out = 0, In = 0, Recycled = 0;
  EFI_EVENT Recycle = nullptr;
  // Deques, because adding at the end does not move the elements already there. The driver holds
  // pointers into both until it signals the recycle event, and a growing vector would move the
  // tables.
  std::deque<std::vector<UINT8>> Buffers;
  std::deque<EFI_IPSEC_FRAGMENT_DATA> Tables;
};
// The recycle notification gets no context, so the callbacks reach the current fake through this
// pointer. It must be set before the protocol is installed.
FakeIpSec *gFakeIpSec = nullptr;

EFI_STATUS EFIAPI FakeProcessExt(EFI_IPSEC2_PROTOCOL *, EFI_HANDLE, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead,
                                 VOID **, UINT32 *, EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                 EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal) {
  FakeIpSec &F = *gFakeIpSec;
  // Success with the fragment table untouched tells the driver to go on with the datagram as it
  // is.
  if (IpVer != 4 || *LastHead != 253 || static_cast<UINT8 *>(IpHead)[9] != 253) return EFI_SUCCESS;
  (Direction == EfiIPsecOutBound ? F.Out : F.In)++;
  std::vector<UINT8> Bytes;
  // Joins the fragments into one buffer while applying the XOR. The same step serves both
  // directions, since doing it twice gives the original back: 0x73 becomes 0x29 and then 0x73
  // again.
  for (UINT32 I = 0; I < *FragmentCount; I++) {
    auto *B = static_cast<UINT8 *>((*FragmentTable)[I].FragmentBuffer);
    for (UINT32 J = 0; J < (*FragmentTable)[I].FragmentLength; J++) Bytes.push_back(B[J] ^ 0x5A);
  }
  F.Buffers.push_back(Bytes);
  // Points at the copy inside the deque and not at the local vector, which is gone when the
  // function returns.
  F.Tables.push_back({UINT32(Bytes.size()), F.Buffers.back().data()});
  *FragmentTable = &F.Tables.back();
  *FragmentCount = 1;
  *RecycleSignal = F.Recycle;
  return EFI_SUCCESS;
}
// Only counts. The buffers themselves stay until the fake is destroyed at the end of the test.
VOID EFIAPI FakeRecycled(EFI_EVENT, VOID *) { gFakeIpSec->Recycled++; }

TEST_F(Ip4Child, WithIpsecPresentDatagramsGoThroughItBothWaysUntilItIsDisabled) {
  FakeIpSec Fake;
  gFakeIpSec = &Fake;
  Fake.Protocol.ProcessExt = FakeProcessExt;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FakeRecycled, nullptr, &Fake.Recycle), EFI_SUCCESS);
  EFI_HANDLE IpSecHandle = nullptr;
  // The service and the child already exist by now, so the driver has to notice a protocol that
  // arrives after its start.
  ASSERT_EQ(gBS->InstallProtocolInterface(&IpSecHandle, G(gEfiIpSec2ProtocolGuid), EFI_NATIVE_INTERFACE,
                                          &Fake.Protocol),
            EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Cfg = Config(253);
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);

  std::vector<UINT8> Plain = {'s', 'e', 'c', 'r', 'e', 't'};
  std::vector<UINT8> Scrambled;
  for (UINT8 B : Plain) Scrambled.push_back(B ^ 0x5A);
  ASSERT_EQ(Send(kPeer, Plain), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
  EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
  EXPECT_EQ(Fake.Out, 1);
  EXPECT_TRUE(Saw([&](auto &D) { return D[9] == 253 && std::vector<UINT8>(D.begin() + 20, D.end()) == Scrambled; }));
  EFI_IP4_MODE_DATA Mode = {};
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  // 1480 less 54 leaves 1426 bytes for the user while IPsec is enabled.
  EXPECT_EQ(Mode.MaxPacketSize, 1480u - 54u) << "IPsec's room is kept free";

  ASSERT_EQ(Listen(), EFI_SUCCESS);
  ToUs(*Peer, Datagram(kPeer, kOurs, 253, Scrambled));
  ASSERT_TRUE(RunUntil([&] { return RxDone.Count == 1; }));
  EXPECT_EQ(Fake.In, 1);
  EXPECT_EQ(Received(), Plain);
  EXPECT_EQ(RxToken.Packet.RxData->Header->Protocol, 253);
  EXPECT_EQ(std::memcmp(&RxToken.Packet.RxData->Header->SourceAddress, "\xC0\x00\x02\x01", 4), 0);
  ASSERT_EQ(gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal), EFI_SUCCESS);
  // One signal for the datagram sent and one for the datagram received.
  EXPECT_EQ(Fake.Recycled, 2) << "IPsec's buffers were given back";

  // Disabled: datagrams pass as they are, and the whole frame is ours again.
  Fake.Protocol.DisabledFlag = TRUE;
  TxDone.Count = 0;
  ASSERT_EQ(Send(kPeer, Plain), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return TxDone.Count == 1; }));
  // Unchanged since the first send: the flag was set on the installed protocol without any notice,
  // so the driver has to look at it again for each datagram.
  EXPECT_EQ(Fake.Out, 1);
  EXPECT_TRUE(Saw([&](auto &D) { return D[9] == 253 && std::vector<UINT8>(D.begin() + 20, D.end()) == Plain; }));
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode.MaxPacketSize, 1480u);

  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  // The interface and its event refer to the local Fake, so both go before it leaves scope. The
  // handle would also show up in TearDown's comparison.
  ASSERT_EQ(gBS->UninstallProtocolInterface(IpSecHandle, G(gEfiIpSec2ProtocolGuid), &Fake.Protocol), EFI_SUCCESS);
  gBS->CloseEvent(Fake.Recycle);
  gFakeIpSec = nullptr;
}

// The transaction ids of the DHCP discovers the peer saw.
std::vector<UINT32> Discovers(const Host::Network::ScriptedPeer &Peer) {
  // 268 bytes are the IPv4 header, the UDP header and 240 bytes of DHCP up to and including its
  // magic cookie. Bytes 22 and 23 are the destination port, 67, byte 28 is 1 for a client's
  // message, and the transaction id starts at byte 32. The DHCP message type is not looked at.
  std::vector<UINT32> Ids;
  for (const auto &D : Datagrams(Peer))
    if (D.size() >= 20 + 8 + 240 && D[9] == 17 && D[22] == 0 && D[23] == 67 && D[28] == 1)
      Ids.push_back(UINT32(D[32]) << 24 | D[33] << 16 | D[34] << 8 | D[35]);
  return Ids;
}

// The same cable pull is run under both policies, so that only the policy can explain the
// different outcome.
TEST_F(Ip4Child, TheCablesReturnRestartsDhcpOnlyUnderTheDhcpPolicy) {
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4Config2ProtocolGuid), (VOID **)&Config2), EFI_SUCCESS);
  auto Unplug = [&] {
    // The cable stays out for 1.2 s, longer than one period of a one-second timer, so that a
    // periodic check of the link can't miss it.
    Host::Network::SetMediaPresent(Nic, false);
    RunUntil([] { return false; }, 1200);
    Host::Network::SetMediaPresent(Nic, true);
    RunUntil([] { return false; }, 700);
  };
  // Static: nothing asks for an address when the cable comes back.
  Unplug();
  EXPECT_TRUE(Discovers(*Peer).empty());

  UINT32 Policy = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return !Discovers(*Peer).empty(); }));
  UINT32 First = Discovers(*Peer).front();
  size_t Before = Discovers(*Peer).size();
  Unplug();
  auto After = Discovers(*Peer);
  ASSERT_GT(After.size(), Before);
  // More messages alone could be resends of the old exchange. A different transaction id at the
  // end shows a new one.
  EXPECT_NE(After.back(), First) << "the exchange should have begun again";
  Policy = Ip4Config2PolicyStatic;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
}

TEST_F(Ip4Child, StoppingTheDefaultInterfacesArpLeavesTheServiceWithAFreshInterface) {
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4Config2ProtocolGuid), (VOID **)&Config2), EFI_SUCCESS);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {V4(kOurs), V4(Ip(255, 255, 255, 0))};
  // The manual address gives the default interface an address, so the configuration below succeeds
  // where an earlier test got no mapping.
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Cfg = Config(1, 0);
  Cfg.SubnetMask = V4(0);
  Cfg.UseDefaultAddress = TRUE;
  ASSERT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);

  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiArpProtocolGuid), nullptr, &Count, &Handles), EFI_SUCCESS);
  // The default interface's ARP child has to be the only one, or the first handle might belong to
  // another interface.
  ASSERT_EQ(Count, 1u);
  EFI_HANDLE Arp = Handles[0];
  gBS->FreePool(Handles);
  // The handle disconnected here is the ARP child, not the managed-network one, so only the
  // interface is to go and not the service.
  ASSERT_EQ(gBS->DisconnectController(Arp, Image, nullptr), EFI_SUCCESS);
  // The service is still there; its default interface has no address yet.
  EFI_SERVICE_BINDING_PROTOCOL *Still = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Still), EFI_SUCCESS);
  // The same configuration that succeeded above now finds no address, which shows that the
  // interface was replaced and the old address did not carry over.
  EXPECT_EQ(Ip4->Configure(Ip4, &Cfg), EFI_NO_MAPPING);
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
}

}  // namespace

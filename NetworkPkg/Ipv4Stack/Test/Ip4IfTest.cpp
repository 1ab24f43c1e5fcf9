// The interface layer over the host platform's managed network and ARP,
// with the scripted peer on the virtual clock: ARP sharing and ordering,
// unresolved hops, broadcast and multicast, the re-route of an interface
// without a subnet, cancels by packet, reception and recycling, faults on
// the link, and the media probe over the virtual NIC.
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ip4If.h"
#include "Ip4Receive.h"
#include "Ip4TestAddress.h"

namespace {

using Host::Network::Fault;
using Host::Network::Frame;
using Host::Network::MacAddress;
using Host::Network::ScriptedPeer;

constexpr IP4_ADDR kOurs = Ip(192, 0, 2, 10);
constexpr IP4_ADDR kGateway = Ip(192, 0, 2, 1);
constexpr IP4_ADDR kNeighbour = Ip(192, 0, 2, 20);
constexpr IP4_ADDR kNobody = Ip(192, 0, 2, 99);
constexpr IP4_ADDR kMask24 = Ip(255, 255, 255, 0);
// The first octet 0x02 marks both addresses as locally administered and unicast, so they cannot be
// taken for broadcast or group addresses.
const MacAddress kGatewayMac = {0x02, 0, 0, 0, 0, 0x01};
const MacAddress kNeighbourMac = {0x02, 0, 0, 0, 0, 0x20};
// The clock is advanced in nanoseconds, so one millisecond is 1000 * 1000 and Run(50 * kMs) moves
// it 50,000,000 ns.
constexpr UINT64 kMs = 1000 * 1000;

// One record for each callback call, appended in call order. Sends and receives share the list,
// which lets a test check the order of completions and that there were no extra ones.
struct Completion {
  std::string Name;
  EFI_STATUS Status;
  UINT32 Flags;
};
// The layer calls back plain functions that have no fixture at hand, so SetUp points this at the
// current test's list. It must stay set until the link is freed, because freeing it completes
// pending requests through the same callbacks.
std::vector<Completion> *gDone = nullptr;

// A packet together with the test's own reference to it. Its address doubles as the callback
// context, so it has to outlive every send that names it; TearDown deletes it after the link has
// gone.
struct Sent {
  std::string Name;
  NET_BUFFER *Packet;
};

// The name comes from the context and not from the packet: pieces sent under a shared context are
// all recorded under that context's name. Context must point to a Sent, as it is read without a
// check.
VOID OnFrame(IP4_CHILD *IpInstance, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags, VOID *Context) {
  gDone->push_back({static_cast<Sent *>(Context)->Name, IoStatus, LinkFlags});
}

std::vector<NET_BUFFER *> *gReceived = nullptr;
// Keeps each delivered packet without releasing it, so the test can inspect it; TearDown gives up
// the references. An ended receive arrives with a null packet and leaves just its status.
VOID OnReceive(IP4_CHILD *, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags, VOID *) {
  gDone->push_back({"rx", IoStatus, LinkFlags});
  if (Packet != nullptr) gReceived->push_back(Packet);
}

// The EtherType stands in bytes 12 and 13, high byte first: 0x08, 0x06 gives 0x0806 for ARP. The
// frame must hold at least the 14-byte Ethernet header.
UINT16 TypeOf(const Frame &F) { return (UINT16)((F[12] << 8) | F[13]); }

// The fixture puts a real interface on a virtual NIC whose far end is a scripted peer. A test
// sends or injects frames, moves the clock with Run, then compares what the peer saw in Seen with
// what the callbacks left in Done. Nothing is expected on the wire until the clock has moved.
class Ip4If : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // On the virtual clock three seconds of ARP retries cost no real waiting, and the timing is
    // the same in each run.
    Host::Clock::SetVirtual(true);
    gDone = &Done;
    gReceived = &Received;
    auto Made = std::make_unique<ScriptedPeer>();
    // The raw pointer has to be taken before the move below, which leaves Made empty. It is
    // borrowed: the NIC owns the peer from then on.
    Peer = Made.get();
    Peer->AddHost(kGateway, kGatewayMac);
    Peer->AddHost(kNeighbour, kNeighbourMac);
    Nic = Host::Network::AddNic(std::move(Made));
    ASSERT_EQ(DpcLibConstructor(nullptr, gST), EFI_SUCCESS);
    // Static, because the handle database keeps this address after SetUp has returned. Image is
    // still null here, so installing the protocol creates a new handle to act as the driver's
    // image.
    static UINT8 Marker;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&kImageGuid, EFI_NATIVE_INTERFACE, &Marker),
              EFI_SUCCESS);
    ASSERT_EQ(NetCreateChild(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &MnpChild), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(MnpChild, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp),
              EFI_SUCCESS);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
    // Only IPv4 frames are to reach this child, so an ARP reply is not delivered to the interface
    // as a received packet.
    Config.ProtocolTypeFilter = 0x0800;
    Config.EnableUnicastReceive = Config.EnableMulticastReceive = Config.EnableBroadcastReceive = TRUE;
    Config.FlushQueuesOnReset = TRUE;
    ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
    Interface = Ip4LinkCreate(Mnp, Nic, Image);
    ASSERT_NE(Interface, nullptr);
    Service.Signature = IP4_SERVICE_SIGNATURE;
    Service.DefaultRoutes = Ip4RouteSetCreate();
  }
  void TearDown() override {
    // The link goes first: its pending frames complete during the free, and their callbacks still
    // read the Sent contexts and gDone. The pointer is null when a test has freed the link itself.
    if (Interface != nullptr) Ip4LinkFree(Interface, nullptr);
    for (NET_BUFFER *P : Received) NetBufRelease(P);
    for (Sent *S : Packets) {
      NetBufRelease(S->Packet);
      delete S;
    }
    Host::Network::Poll();  // lets recycled receive data go
    Ip4RouteSetFree(Service.DefaultRoutes);
    NetDestroyChild(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, MnpChild);
    // Checked after the cleanup, so that an assertion raised while freeing fails the test as well.
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    gDone = nullptr;
    gReceived = nullptr;
    LibraryTest::TearDown();
  }

  // A packet whose bytes are its name.
  Sent *Packet(const std::string &Name, UINT32 Size = 0) {
    // Size 0 means the length of the name. A larger size pads with dots, so Packet("ab", 4) holds
    // "ab.."; there is no IP header, as these tests look just at the link layer.
    NET_BUFFER *P = NetBufNew(Size ? Size : (UINT32)Name.size());
    std::string Bytes = Name;
    Bytes.resize(Size ? Size : Name.size(), '.');
    std::memcpy(NetBufClaimSpace(P, (UINT32)Bytes.size(), NET_BUF_TAIL), Bytes.data(), Bytes.size());
    Packets.push_back(new Sent{Name, P});
    return Packets.back();
  }
  // As the driver calls the layer: at TPL_CALLBACK.
  EFI_STATUS Send(Sent *S, IP4_ADDR NextHop, VOID *Context = nullptr) {
    EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
    // Without a Context the Sent itself is used, and the completion then carries the packet's own
    // name. A Context passed in must also be a Sent, since OnFrame reads it as one.
    EFI_STATUS Status = Ip4LinkSend(Interface, nullptr, S->Packet, NextHop, OnFrame, Context ? Context : S, &Service);
    gBS->RestoreTPL(Old);
    return Status;
  }
  void Cancel(VOID *Context, EFI_STATUS Status = EFI_ABORTED) {
    EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
    // Ip4FrameOfPacket selects the frames by the context they were sent with, so Context is the
    // value given to Send and not the NET_BUFFER.
    Ip4LinkCancel(Interface, Status, Ip4FrameOfPacket, Context);
    gBS->RestoreTPL(Old);
  }
  void Run(UINT64 Ns) { Host::Clock::Advance(Ns); }
  // The interface, addressed, as the one link of a service with reassembly
  // and multicast state, for the tests that take frames up the stack.
  void ServeOnInterface() {
    // A failed ASSERT in a helper returns from the helper alone. Callers therefore wrap this call
    // in ASSERT_NO_FATAL_FAILURE, or they would go on with a half-built service.
    ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
    InitEmptyList(&Service.Interfaces);
    InitEmptyList(&Service.Children);
    LinkAtListBack(&Service.Interfaces, &Interface->Link);
    Service.DefaultLink = Interface;
    Service.MaxPacketSize = 1480;
    Ip4AssemblyTableInit(&Service.Reassembly);
    Ip4IgmpInit(&Service.McastState);
  }
  void EndService() {
    // Set before the two cleanups, so that the service is already marked as going away while they
    // run. Tests that called ServeOnInterface call this before TearDown frees the interface the
    // service refers to.
    Service.Destroying = TRUE;
    Ip4AssemblyTableClean(&Service.Reassembly);
    Ip4IgmpClean(&Service.McastState);
  }
  std::vector<const Frame *> OfType(UINT16 Type) {
    std::vector<const Frame *> Out;
    // The result points into the peer's own record and counts from the start of the test. Fetch it
    // again after more frames have gone out instead of keeping it across a Run.
    for (const Frame &F : Peer->Seen)
      if (TypeOf(F) == Type) Out.push_back(&F);
    return Out;
  }
  std::string Payload(const Frame &F, size_t Length) { return std::string(F.begin() + 14, F.begin() + 14 + Length); }
  UINTN Count(LIST_LINK *Head) {
    UINTN N = 0;
    // The list is circular and the head is no entry: an empty list's head links to itself, which
    // ends the loop at 0.
    for (LIST_LINK *E = Head->ForwardLink; E != Head; E = E->ForwardLink) N++;
    return N;
  }

  static constexpr EFI_GUID kImageGuid = {0x31313131, 0x3131, 0x3131, {1, 2, 3, 4, 5, 6, 7, 8}};
  ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE MnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  IP4_LINK_IF *Interface = nullptr;
  IP4_NIC_SERVICE Service = {};
  std::vector<Completion> Done;
  std::vector<NET_BUFFER *> Received;
  std::vector<Sent *> Packets;
};

// Neither frame can leave before the hop's MAC is known, so both wait in one record in ArpQues and
// are sent from it in the order they were queued.
TEST_F(Ip4If, TwoFramesToOneUnresolvedHopShareOneArpRequestAndGoInOrder) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("first"), kNeighbour), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("second"), kNeighbour), EFI_SUCCESS);
  EXPECT_EQ(Count(&Interface->ArpQues), 1u);
  Run(50 * kMs);
  auto Arp = OfType(0x0806);
  ASSERT_EQ(Arp.size(), 1u);
  const Frame &Request = *Arp[0];
  EXPECT_EQ(Request[0], 0xFF);                         // broadcast
  EXPECT_EQ(Request[14 + 7], 1);                       // a request
  EXPECT_EQ(Request[14 + 24], 192);                    // for the neighbour
  EXPECT_EQ(Request[14 + 27], 20);
  EXPECT_EQ(Request[14 + 17], 10);                     // from our address
  auto Ipv4 = OfType(0x0800);
  ASSERT_EQ(Ipv4.size(), 2u);
  EXPECT_EQ(Payload(*Ipv4[0], 5), "first");
  EXPECT_EQ(Payload(*Ipv4[1], 6), "second");
  EXPECT_EQ(std::memcmp(Ipv4[0]->data(), kNeighbourMac.data(), 6), 0);
  ASSERT_EQ(Done.size(), 2u);
  EXPECT_EQ(Done[0].Name, "first");
  EXPECT_EQ(Done[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Done[1].Name, "second");
  // Both lists must be empty: the first shows that the wait record went once its frames moved on,
  // the second that their transmits were finished and taken off.
  EXPECT_TRUE(IsListEmpty(&Interface->ArpQues));
  EXPECT_TRUE(IsListEmpty(&Interface->SentFrames));

  // Resolved now: the next frame goes without asking again.
  ASSERT_EQ(Send(Packet("third"), kNeighbour), EFI_SUCCESS);
  Run(20 * kMs);
  EXPECT_EQ(OfType(0x0806).size(), 1u);
  EXPECT_EQ(OfType(0x0800).size(), 3u);
}

TEST_F(Ip4If, AnUnresolvedHopCompletesWithNoMappingAfterTheRetries) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("lost"), kNobody), EFI_SUCCESS);
  // After 100 ms the request is still being retried, so nothing may be reported yet. The next step
  // brings the total to 3100 ms, past the last retry.
  Run(100 * kMs);
  EXPECT_TRUE(Done.empty());
  Run(3000 * kMs);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Status, EFI_NO_MAPPING);
  EXPECT_EQ(OfType(0x0806).size(), Host::Network::kArpRetries);
  EXPECT_TRUE(OfType(0x0800).empty());
  EXPECT_TRUE(IsListEmpty(&Interface->ArpQues));
}

TEST_F(Ip4If, BroadcastAndMulticastNeedNoArpAndAnInterfaceWithoutArpHasNoMapping) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Interface->Arp, nullptr);
  ASSERT_EQ(Send(Packet("everyone"), IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("group"), Ip(239, 1, 2, 3)), EFI_SUCCESS);
  // Refused in the return value, with no callback to follow. That is why two completions are
  // expected below for three sends.
  EXPECT_EQ(Send(Packet("unicast"), kNeighbour), EFI_NO_MAPPING);
  Run(20 * kMs);
  auto Ipv4 = OfType(0x0800);
  ASSERT_EQ(Ipv4.size(), 2u);
  const UINT8 Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const UINT8 Group[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::memcmp(Ipv4[0]->data(), Broadcast, 6), 0);
  EXPECT_EQ(std::memcmp(Ipv4[1]->data(), Group, 6), 0);
  EXPECT_TRUE(OfType(0x0806).empty());
  ASSERT_EQ(Done.size(), 2u);  // the refused send reports nothing later
}

// An interface without an on-link subnet: the packet's route cache entry
// leads to the gateway when the destination does not answer ARP.
TEST_F(Ip4If, AHostMaskInterfaceReRoutesAnUnresolvedHopToTheGateway) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Service.DefaultRoutes, 0, 0, kGateway), EFI_SUCCESS);
  IP4_ADDR Far = Ip(198, 51, 100, 7);
  // Looked up before the send so that the route cache holds an entry for Far when ARP gives up on
  // it; the re-route starts from that entry. The caller holds a reference to the hint and must
  // free it.
  IP4_ROUTE_HINT *Hint = Ip4RouteLookup(Service.DefaultRoutes, Far, kOurs, IP4_ALLONE_ADDRESS, TRUE);
  ASSERT_NE(Hint, nullptr);
  EXPECT_EQ(Hint->NextHop, Far);  // a host mask sends to the destination first
  Ip4RouteHintFree(Hint);

  ASSERT_EQ(Send(Packet("far"), Far), EFI_SUCCESS);
  // Long enough for two rounds of ARP: the retries for Far that go unanswered, then the request
  // for the gateway that the peer answers.
  Run(3000 * kMs);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Status, EFI_SUCCESS);
  auto Ipv4 = OfType(0x0800);
  ASSERT_EQ(Ipv4.size(), 1u);
  EXPECT_EQ(std::memcmp(Ipv4[0]->data(), kGatewayMac.data(), 6), 0);
  Hint = Ip4RouteCacheFind(Service.DefaultRoutes, Far, kOurs);
  ASSERT_NE(Hint, nullptr);
  EXPECT_EQ(Hint->NextHop, kGateway);  // later packets go straight there
  Ip4RouteHintFree(Hint);

  // The gateway itself unresolved: nowhere else to go.
  Done.clear();
  IP4_ADDR DeadGateway = Ip(192, 0, 2, 250);
  ASSERT_EQ(Ip4RouteDelete(Service.DefaultRoutes, 0, 0, kGateway), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Service.DefaultRoutes, 0, 0, DeadGateway), EFI_SUCCESS);
  Hint = Ip4RouteLookup(Service.DefaultRoutes, DeadGateway, kOurs, IP4_ALLONE_ADDRESS, TRUE);
  ASSERT_NE(Hint, nullptr);
  Ip4RouteHintFree(Hint);
  ASSERT_EQ(Send(Packet("dead"), DeadGateway), EFI_SUCCESS);
  Run(3000 * kMs);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Status, EFI_NO_MAPPING);
}

// A fragmented packet's pieces share the packet as their context: one
// cancel takes those waiting for ARP and those in flight, and no others.
TEST_F(Ip4If, CancelByPacketTakesEveryPieceQueuedOrInFlight) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  Sent *Whole = Packet("whole");
  ASSERT_EQ(Send(Packet("piece1"), kNobody, Whole), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("piece2"), kNobody, Whole), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("piece3"), IP4_ALLONE_ADDRESS, Whole), EFI_SUCCESS);  // handed to the managed network
  ASSERT_EQ(Send(Packet("other"), kNobody), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("alone"), Ip(192, 0, 2, 98), Whole), EFI_SUCCESS);
  EXPECT_EQ(Count(&Interface->ArpQues), 2u);
  EXPECT_EQ(Count(&Interface->SentFrames), 1u);
  Cancel(Whole);
  // The four are piece1, piece2, piece3 and alone, all recorded as "whole" because they share that
  // context. The frame called other waits in the same record as two of them and must stay there.
  ASSERT_EQ(Done.size(), 4u);
  for (const Completion &C : Done) {
    EXPECT_NE(C.Name, "other");
    EXPECT_EQ(C.Status, EFI_ABORTED) << C.Name;
  }
  EXPECT_EQ(Count(&Interface->ArpQues), 1u);  // the emptied record went with its ARP request
  EXPECT_TRUE(IsListEmpty(&Interface->SentFrames));
  Run(3000 * kMs);
  ASSERT_EQ(Done.size(), 5u);
  EXPECT_EQ(Done[4].Name, "other");
  EXPECT_EQ(Done[4].Status, EFI_NO_MAPPING);
}

TEST_F(Ip4If, ReceivedFramesAreWrappedWithoutCopyAndRecycledOnRelease) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Ip4LinkStartReceive(Interface, OnReceive, nullptr), EFI_SUCCESS);
  // One receive at a time: a second post is refused while RxRequest is set, and delivery clears it
  // before the next one.
  EXPECT_EQ(Ip4LinkStartReceive(Interface, OnReceive, nullptr), EFI_ALREADY_STARTED);
  const UINT8 Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const char Body[] = "hello from the peer";
  // sizeof counts the terminating zero, so 20 bytes travel for 19 characters and the copy can be
  // compared as a string below.
  Frame In = Host::Network::EtherFrame(Broadcast, kNeighbourMac.data(), 0x0800,
                                              reinterpret_cast<const UINT8 *>(Body), sizeof(Body));
  Peer->Inject(In);
  Run(20 * kMs);
  ASSERT_EQ(Received.size(), 1u);
  EXPECT_EQ(Done.back().Flags, (UINT32)IP4_LINK_BROADCAST);
  EXPECT_EQ(Interface->RxRequest, nullptr);
  NET_BUFFER *P = Received[0];
  EXPECT_EQ(P->TotalSize, sizeof(Body));
  char Out[64] = {};
  NetBufCopyOut(P, 0, P->TotalSize, reinterpret_cast<UINT8 *>(Out));
  EXPECT_STREQ(Out, Body);
  // The next receive is the receiver's to post; frames meanwhile are held.
  ASSERT_EQ(Ip4LinkStartReceive(Interface, OnReceive, nullptr), EFI_SUCCESS);
  Ip4LinkStopReceive(Interface);
  EXPECT_EQ(Done.back().Status, EFI_ABORTED);
}

TEST_F(Ip4If, FaultsOnTheLinkAreRiddenOutByArpRetries) {
  // The first reply towards us is lost and the second one comes twice.
  Peer->Injector = [](bool ToNic, UINT64 Index) {
    // The index counts each direction separately: the first reply has index 0 although our request
    // went out before it. The second request's reply, index 1, then comes twice, and the extra
    // copy must not send the frame again.
    if (!ToNic) return Fault::None;
    return Index == 0 ? Fault::Drop : Index == 1 ? Fault::Duplicate : Fault::None;
  };
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("patient"), kNeighbour), EFI_SUCCESS);
  Run(2000 * kMs);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Status, EFI_SUCCESS);
  EXPECT_EQ(OfType(0x0806).size(), 2u);  // asked again after the loss
  EXPECT_EQ(OfType(0x0800).size(), 1u);
}

TEST_F(Ip4If, OutgoingFramesReorderedOnTheWireStillAllArrive) {
  // Index 1 is "b", which the peer sees after the frame that follows it, hence "acb". All three
  // are broadcasts, so no ARP request takes up an index.
  Peer->Injector = [](bool ToNic, UINT64 Index) { return !ToNic && Index == 1 ? Fault::Reorder : Fault::None; };
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("a"), IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("b"), IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("c"), IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  Run(20 * kMs);
  auto Ipv4 = OfType(0x0800);
  ASSERT_EQ(Ipv4.size(), 3u);
  EXPECT_EQ(Payload(*Ipv4[0], 1) + Payload(*Ipv4[1], 1) + Payload(*Ipv4[2], 1), "acb");
  EXPECT_EQ(Done.size(), 3u);
}

TEST_F(Ip4If, FreeingTheInterfaceCompletesWhatIsPending) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Ip4LinkStartReceive(Interface, OnReceive, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("waiting"), kNobody), EFI_SUCCESS);
  ASSERT_EQ(Send(Packet("flying"), IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  // Three things are pending: the posted receive, a frame waiting for ARP and a frame handed to
  // the managed network. Each must be reported once, as aborted, before the free returns.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  Ip4LinkFree(Interface, nullptr);
  gBS->RestoreTPL(Old);
  // Keeps TearDown from freeing the link a second time.
  Interface = nullptr;
  ASSERT_EQ(Done.size(), 3u);
  for (const Completion &C : Done) EXPECT_EQ(C.Status, EFI_ABORTED) << C.Name;
}

// --- The media probe over the virtual NIC -----------------------------------

TEST_F(Ip4If, MediaProbeOverTheVirtualNicInEachState) {
  for (bool Aip : {true, false}) {
    Host::Network::NicOptions Options;
    Options.AdapterInfo = Aip;
    Options.Mac[5] = Aip ? 0x41 : 0x42;
    EFI_HANDLE Other = Host::Network::AddNic(std::make_unique<ScriptedPeer>(), Options);
    for (bool Cable : {true, false}) {
      Host::Network::SetMediaPresent(Other, Cable);
      // Preset to a value neither case expects, so a probe that returns success without writing
      // the state fails the comparison.
      EFI_STATUS Media = EFI_DEVICE_ERROR;
      // The return value tells whether the probe worked, not whether there is a link: it is
      // success with the cable out too, and the answer is in Media.
      EXPECT_EQ(NetQueryMediaState(Other, 0, &Media), EFI_SUCCESS);
      EXPECT_EQ(Media, Cable ? EFI_SUCCESS : EFI_NO_MEDIA) << Aip << Cable;
      EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
      ASSERT_EQ(NetFindSnp(Other, &Snp), Other);
      EXPECT_EQ(Snp->Mode->State, (UINT32)EfiSimpleNetworkInitialized);
    }
  }
}

}  // namespace

// --- Against a managed network that misbehaves ------------------------------

namespace {

// Read by OddGetModeData at the time of the call. It is shared by the tests, so one that changes
// it puts 6 back.
UINT32 gHwSize = 6;
// The token last given to OddReceive, which completes nothing itself: the test fills it in and
// signals its event when it wants the receive to end.
EFI_MANAGED_NETWORK_COMPLETION_TOKEN *gPosted = nullptr;

EFI_STATUS EFIAPI OddGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                 EFI_SIMPLE_NETWORK_MODE *Mode) {
  std::memset(Mode, 0, sizeof(*Mode));
  Mode->HwAddressSize = gHwSize;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OddReceive(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  gPosted = Token;
  return EFI_SUCCESS;
}

// The interface over a hand-made managed network, for answers the real one does not give. Only
// GetModeData and Receive are filled in and the other members are null, so a test here must stay
// on paths that call no others.
class Ip4IfOddLink : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // No NIC is added in this fixture, so the DPC service is installed explicitly, ahead of the
    // library constructor that depends on it.
    Host::Network::InstallDpc();
    ASSERT_EQ(DpcLibConstructor(nullptr, gST), EFI_SUCCESS);
    Mnp.GetModeData = OddGetModeData;
    Mnp.Receive = OddReceive;
    gDone = &Done;
    gReceived = &Received;
  }
  void TearDown() override {
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    gDone = nullptr;
    gReceived = nullptr;
    LibraryTest::TearDown();
  }
  EFI_MANAGED_NETWORK_PROTOCOL Mnp = {};
  std::vector<Completion> Done;
  std::vector<NET_BUFFER *> Received;
};

TEST_F(Ip4IfOddLink, AnAddressSizeNoMacRecordHoldsIsRefused) {
  // The two sizes just outside the range: no address at all, and one byte more than the 32 an
  // EFI_MAC_ADDRESS holds.
  for (UINT32 Size : {0u, 33u}) {
    gHwSize = Size;
    EXPECT_EQ(Ip4LinkCreate(&Mnp, nullptr, nullptr), nullptr) << Size;
  }
  gHwSize = 6;
}

// A receive that completes with success but carries no data is an ended
// receive to the receiver, never a success without a packet.
TEST_F(Ip4IfOddLink, ASuccessfulReceiveWithoutDataIsReportedAsAborted) {
  gHwSize = 6;
  IP4_LINK_IF *Interface = Ip4LinkCreate(&Mnp, nullptr, nullptr);
  ASSERT_NE(Interface, nullptr);
  ASSERT_EQ(Ip4LinkStartReceive(Interface, OnReceive, nullptr), EFI_SUCCESS);
  ASSERT_NE(gPosted, nullptr);
  gPosted->Status = EFI_SUCCESS;
  gPosted->Packet.RxData = nullptr;
  // Completes the receive as a managed network would. The callback must have run by the time this
  // returns, as no poll or clock step follows.
  gBS->SignalEvent(gPosted->Event);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Status, EFI_ABORTED);
  EXPECT_TRUE(Received.empty());
  EXPECT_EQ(Interface->RxRequest, nullptr);
  Ip4LinkFree(Interface, nullptr);
}

}  // namespace

TEST_F(Ip4If, APacketOfMoreViewsThanATransmitCarriesIsRefusedAtOnce) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  // 0x10000 is one more than the 16-bit FragmentCount of a transmit can hold; cut to 16 bits it
  // would read as 0.
  NET_BUFFER *Wide = InternalNetBufNew(0, 0x10000);
  ASSERT_NE(Wide, nullptr);
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  // The context is null because the callback must not run: OnFrame would read through it. The
  // refused packet stays the caller's and is freed below.
  EXPECT_NE(Ip4LinkSend(Interface, nullptr, Wide, IP4_ALLONE_ADDRESS, OnFrame, nullptr, &Service), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_TRUE(Done.empty());
  EXPECT_TRUE(IsListEmpty(&Interface->SentFrames));
  PoolFree(Wide);
}

namespace {

// An IPv4 datagram piece from the gateway to us, carrying Bytes at Offset
// of the whole payload.
Frame Piece(const std::vector<UINT8> &Whole, size_t Offset, size_t Length, bool More, const UINT8 *To) {
  // A 20-byte header without options, then the data; the zero fill also leaves the checksum field
  // at 0, as the sum below requires.
  std::vector<UINT8> P(20 + Length, 0);
  P[0] = 0x45;
  P[2] = (UINT8)(P.size() >> 8);
  P[3] = (UINT8)P.size();
  // The pieces of one datagram must share their identification, source, destination and protocol
  // to be joined, so these are the same in each call.
  P[4] = 0x77;
  // The offset is stored in units of 8 bytes, so Offset must be a multiple of 8; 0x2000 says that
  // more follow. Offset 24 with More gives 3 | 0x2000 = 0x2003.
  UINT16 Fragment = (UINT16)((Offset / 8) | (More ? 0x2000 : 0));
  P[6] = (UINT8)(Fragment >> 8);
  P[7] = (UINT8)Fragment;
  P[8] = 64;
  P[9] = 1;
  for (int I = 0; I < 4; I++) {
    P[12 + I] = (UINT8)(kGateway >> (24 - 8 * I));
    P[16 + I] = (UINT8)(kOurs >> (24 - 8 * I));
  }
  UINT16 Sum = (UINT16)~NetBlockSum16(P.data(), 20);
  std::memcpy(&P[10], &Sum, 2);
  std::memcpy(&P[20], Whole.data() + Offset, Length);
  return Host::Network::EtherFrame(To, kGatewayMac.data(), 0x0800, P.data(), P.size());
}

}  // namespace

// The scripted peer sends an echo request in pieces, out of order, with a
// duplicate, an overlap, a corrupted copy and a frame of another version:
// one answer comes back, whole.
TEST_F(Ip4If, AnEchoInMessyPiecesIsAnsweredOnce) {
  ASSERT_NO_FATAL_FAILURE(ServeOnInterface());
  ASSERT_EQ(Ip4RouteAdd(Service.DefaultRoutes, kOurs & kMask24, kMask24, 0), EFI_SUCCESS);
  // Posted once for seven frames: Ip4FrameAccept has to keep the receive going by itself, unlike
  // OnReceive in the tests above.
  ASSERT_EQ(Ip4LinkStartReceive(Interface, Ip4FrameAccept, &Service), EFI_SUCCESS);

  std::vector<UINT8> Icmp(64);
  // An odd step makes the 64 values differ from one another, so a piece put at the wrong offset
  // shows in the final comparison.
  for (size_t I = 0; I < Icmp.size(); I++) Icmp[I] = (UINT8)(I * 5 + 1);
  Icmp[0] = 8;
  Icmp[1] = 0;
  Icmp[2] = Icmp[3] = 0;
  UINT16 Sum = (UINT16)~NetBlockSum16(Icmp.data(), (UINT32)Icmp.size());
  std::memcpy(&Icmp[2], &Sum, 2);
  const UINT8 *To = Interface->Mac.Addr;
  Frame Corrupt = Piece(Icmp, 0, 24, true, To);
  // Byte 8 of the IP header is the time to live. Flipping a bit turns 64 into 65 and the header
  // checksum no longer fits, so this piece must not count.
  Corrupt[14 + 8] ^= 1;
  Frame OtherVersion = Piece(Icmp, 0, 24, true, To);
  OtherVersion[14] = 0x65;
  // The pieces cover bytes 48 to 63, 24 to 47 twice, then 8 to 31, which overlaps 24 to 31. Bytes
  // 0 to 7 are missing until the last frame, so an answer before it would mean that one of the two
  // bad copies was accepted.
  for (const Frame &F : {Piece(Icmp, 48, 16, false, To), Piece(Icmp, 24, 24, true, To), Piece(Icmp, 24, 24, true, To),
                         Corrupt, OtherVersion, Piece(Icmp, 8, 24, true, To), Piece(Icmp, 0, 24, true, To)}) {
    Peer->Inject(F);
    Run(5 * kMs);
  }
  Run(50 * kMs);
  std::vector<const Frame *> Answers = OfType(0x0800);
  ASSERT_EQ(Answers.size(), 1u);
  const Frame &A = *Answers[0];
  ASSERT_EQ(A.size(), 14u + 20 + 64);
  EXPECT_EQ(std::vector<UINT8>(A.begin(), A.begin() + 6), std::vector<UINT8>(kGatewayMac.begin(), kGatewayMac.end()));
  // Summing a block together with its correct checksum gives 0xFFFF, so the check needs no
  // expected checksum value.
  EXPECT_EQ(NetBlockSum16(&A[14], 20), 0xFFFF);
  EXPECT_EQ(A[14 + 9], 1);
  EXPECT_EQ(A[34], 0) << "echo reply";
  EXPECT_EQ(NetBlockSum16(&A[34], 64), 0xFFFF);
  // Offset 38 is 14 + 20 + 4: past the type, code and checksum, which differ in a reply.
  // Identifier, sequence and data must come back unchanged.
  EXPECT_EQ(std::vector<UINT8>(A.begin() + 38, A.end()), std::vector<UINT8>(Icmp.begin() + 4, Icmp.end()));
  EXPECT_EQ(Service.Reassembly.Records, 0u);
  EndService();
}

// A join reports at once and ten seconds later, on the wire: to the
// group's MAC, time to live 1, Router Alert, a checksum that verifies.
TEST_F(Ip4If, IgmpReportsGoOutWithRouterAlert) {
  ASSERT_NO_FATAL_FAILURE(ServeOnInterface());
  constexpr IP4_ADDR kGroup = Ip(224, 0, 2, 5);
  EFI_MAC_ADDRESS Mac = {};
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Ip4IgmpJoin(&Service.McastState, kGroup, Mac, Ip4IgmpSend, &Service), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  Run(20 * kMs);
  // The report delay is counted in calls of the tick, not on the clock: ten ticks stand for ten
  // seconds while the clock moves 200 ms. Each Run lets a frame queued by the tick reach the peer.
  for (int Second = 0; Second < 10; Second++) {
    Old = gBS->RaiseTPL(TPL_CALLBACK);
    Ip4ServiceSecondTick(&Service);
    gBS->RestoreTPL(Old);
    Run(20 * kMs);
  }
  std::vector<const Frame *> Reports = OfType(0x0800);
  ASSERT_EQ(Reports.size(), 2u);
  for (const Frame *R : Reports) {
    const Frame &F = *R;
    ASSERT_GE(F.size(), 14u + 24 + 8);
    EXPECT_EQ((F[16] << 8) | F[17], 24 + 8);
    EXPECT_EQ(std::vector<UINT8>(F.begin(), F.begin() + 6), (std::vector<UINT8>{0x01, 0x00, 0x5E, 0x00, 0x02, 0x05}));
    // Version 4 with a header of 6 words: 24 bytes, the usual 20 plus the 4-byte Router Alert
    // option at offset 34. The IGMP message therefore starts at 14 + 24 = 38.
    EXPECT_EQ(F[14], 0x46);
    EXPECT_EQ(F[14 + 8], 1) << "time to live";
    EXPECT_EQ(F[14 + 9], 2);
    EXPECT_EQ(NetBlockSum16(&F[14], 24), 0xFFFF);
    EXPECT_EQ(std::vector<UINT8>(F.begin() + 14 + 12, F.begin() + 14 + 16), (std::vector<UINT8>{192, 0, 2, 10}));
    EXPECT_EQ(std::vector<UINT8>(F.begin() + 34, F.begin() + 38), (std::vector<UINT8>{0x94, 0x04, 0x00, 0x00}));
    EXPECT_EQ(F[38], IGMP_V2_MEMBERSHIP_REPORT);
    EXPECT_EQ(NetBlockSum16(&F[38], 8), 0xFFFF);
  }
  EndService();
}

// What the IPv4 layer relies on from the network below it: ARP's answers,
// failures and cancels each signal the waiter; the managed network's
// filters, checks and completions; deferred calls at their level.
#include <Host/Core.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/Dpc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host;

// Clock times are in nanoseconds, so this is one millisecond and 20 * kMs is 20,000,000.
constexpr UINT64 kMs = 1000 * 1000;
// One counter serves every use of the fixture's event, whether for ARP, receive or transmit. Tests
// therefore compare running totals, not counts per request.
int gSignals = 0;
VOID EFIAPI Count(EFI_EVENT, VOID *) { gSignals++; }

class Network_ : public ::testing::Test {
 protected:
  // The platform is reset and started before the clock turns virtual, and the NIC is added after
  // that. From then on time passes only when a test advances it, so timeouts need no real waiting.
  void SetUp() override {
    ResetPlatform();
    StartPlatform();
    Clock::SetVirtual(true);
    auto Made = std::make_unique<Network::ScriptedPeer>();
    // The raw pointer is taken before ownership moves to the NIC. It is good only until the
    // platform is reset.
    Peer = Made.get();
    Peer->AddHost(0xC0000214, {2, 0, 0, 0, 0, 0x20});  // 192.0.2.20
    Nic = Network::AddNic(std::move(Made));
    EFI_GUID ArpSb = gEfiArpServiceBindingProtocolGuid, ArpGuid = gEfiArpProtocolGuid;
    EFI_GUID MnpSb = gEfiManagedNetworkServiceBindingProtocolGuid, MnpGuid = gEfiManagedNetworkProtocolGuid;
    EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
    ASSERT_EQ(Bs::HandleProtocol(Nic, &ArpSb, (VOID **)&Service), EFI_SUCCESS);
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(Service->CreateChild(Service, &Child), EFI_SUCCESS);
    ASSERT_EQ(Bs::HandleProtocol(Child, &ArpGuid, (VOID **)&Arp), EFI_SUCCESS);
    // The configuration carries a pointer to this address, and static storage keeps it valid after
    // SetUp returns.
    static UINT8 Station[4] = {192, 0, 2, 10};
    // This sets IPv4 as the protocol, with four-byte addresses. The three zeros leave the entry
    // timeout, retry count and retry interval at their defaults.
    EFI_ARP_CONFIG_DATA Config = {0x0800, 4, Station, 0, 0, 0};
    ASSERT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
    ASSERT_EQ(Bs::HandleProtocol(Nic, &MnpSb, (VOID **)&Service), EFI_SUCCESS);
    // A null handle asks for a new child. With the old value left in, the managed network protocol
    // would be put on the ARP child's handle.
    Child = nullptr;
    ASSERT_EQ(Service->CreateChild(Service, &Child), EFI_SUCCESS);
    ASSERT_EQ(Bs::HandleProtocol(Child, &MnpGuid, (VOID **)&Mnp), EFI_SUCCESS);
    ASSERT_EQ(Bs::CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, nullptr, &Event), EFI_SUCCESS);
    gSignals = 0;
  }
  void TearDown() override { ResetPlatform(); }

  Network::ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_ARP_PROTOCOL *Arp = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_EVENT Event = nullptr;
};

TEST_F(Network_, ArpSignalsTheWaiterOnAnswerFailureAndCancel) {
  UINT8 Known[4] = {192, 0, 2, 20}, Unknown[4] = {192, 0, 2, 99};
  UINT8 Mac[6] = {};
  // EFI_NOT_READY means the question is on its way. The address is written to Mac later, so the
  // buffer must outlive the wait.
  EXPECT_EQ(Arp->Request(Arp, Known, Event, Mac), EFI_NOT_READY);
  Clock::Advance(20 * kMs);
  EXPECT_EQ(gSignals, 1);
  EXPECT_EQ(Mac[5], 0x20);
  UINT8 Again[6] = {};
  EXPECT_EQ(Arp->Request(Arp, Known, Event, Again), EFI_SUCCESS);  // from the cache, and signalled
  EXPECT_EQ(Again[5], 0x20);
  EXPECT_EQ(gSignals, 2);

  UINT8 None[6] = {};
  EXPECT_EQ(Arp->Request(Arp, Unknown, Event, None), EFI_NOT_READY);
  // This spans the first request and all its retries, after which the lookup gives up and signals.
  Clock::Advance(Network::kArpRetryNs * (Network::kArpRetries + 1));
  EXPECT_EQ(gSignals, 3);
  // The waiter gets the same signal for success and failure, so the zero address is what tells it
  // that nobody answered.
  EXPECT_EQ(std::vector<UINT8>(None, None + 6), std::vector<UINT8>(6, 0));  // left zero

  EXPECT_EQ(Arp->Request(Arp, Unknown, Event, None), EFI_NOT_READY);
  EXPECT_EQ(Arp->Cancel(Arp, Unknown, Event), EFI_SUCCESS);
  // Cancelling signals the waiter as well. The request is then gone, so a second cancel finds
  // nothing and adds no signal.
  EXPECT_EQ(gSignals, 4);
  EXPECT_EQ(Arp->Cancel(Arp, Unknown, Event), EFI_NOT_FOUND);
}

TEST_F(Network_, UnaskedArpRepliesTeachNothing) {
  // 192.0.2.77 at 02:..:77 tells us so without being asked.
  UINT8 Body[28] = {0, 1, 8, 0, 6, 4, 0, 2, 2, 0, 0, 0, 0, 0x77, 192, 0, 2, 77, 2, 0, 0, 0x5E, 0, 1, 192, 0, 2, 10};
  const UINT8 Ours[6] = {2, 0, 0, 0x5E, 0, 1};
  // Offset 8 of the ARP body is the sender's hardware address, used here as the Ethernet source
  // too. The packet is a consistent reply, and being unasked is all that counts against it.
  Peer->Inject(Network::EtherFrame(Ours, Body + 8, 0x0806, Body, sizeof(Body)));
  Clock::Advance(20 * kMs);
  UINT8 Ip[4] = {192, 0, 2, 77}, Mac[6] = {};
  // A learned entry would have answered from the cache with EFI_SUCCESS, so EFI_NOT_READY shows
  // that the address is still unknown.
  EXPECT_EQ(Arp->Request(Arp, Ip, nullptr, Mac), EFI_NOT_READY);
}

TEST_F(Network_, ManagedNetworkChecksFiltersAndCompletes) {
  EFI_SIMPLE_NETWORK_MODE Mode;
  // The child is not configured yet, which the status reports, but the mode of the NIC is filled
  // in all the same.
  EXPECT_EQ(Mnp->GetModeData(Mnp, nullptr, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.HwAddressSize, 6u);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.ProtocolTypeFilter = 0x0800;
  Config.EnableUnicastReceive = Config.EnableMulticastReceive = TRUE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);

  EFI_MAC_ADDRESS Group = {{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}};
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_ALREADY_STARTED);
  EFI_MAC_ADDRESS Unicast = {{0x02, 0, 0, 0, 0, 9}};
  // A group address has the lowest bit of its first byte set. 0x01 has it, while 0x02 does not and
  // is refused.
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Unicast), EFI_INVALID_PARAMETER);

  // Only IPv4 to us or to the joined group reaches the child.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Rx = {Event, 0, {nullptr}};
  ASSERT_EQ(Mnp->Receive(Mnp, &Rx), EFI_SUCCESS);
  const UINT8 Ours[6] = {2, 0, 0, 0x5E, 0, 1}, Other[6] = {2, 0, 0, 0, 0, 7}, From[6] = {2, 0, 0, 0, 0, 0x20};
  UINT8 Payload[20] = {0x45};
  // These two frames break one condition each: the first has the right type but another station's
  // address, the second our address but the ARP type. The token stays posted and takes the group
  // frame sent after them.
  Peer->Inject(Network::EtherFrame(Other, From, 0x0800, Payload, sizeof(Payload)));
  Peer->Inject(Network::EtherFrame(Ours, From, 0x0806, Payload, sizeof(Payload)));
  Clock::Advance(20 * kMs);
  EXPECT_EQ(gSignals, 0);
  Peer->Inject(Network::EtherFrame(Group.Addr, From, 0x0800, Payload, sizeof(Payload)));
  Clock::Advance(20 * kMs);
  ASSERT_EQ(gSignals, 1);
  EXPECT_TRUE(Rx.Packet.RxData->MulticastFlag);
  EXPECT_EQ(Rx.Packet.RxData->DataLength, sizeof(Payload));
  // Signalling the recycle event gives the buffer back to the driver, so RxData must not be read
  // after this.
  Bs::SignalEvent(Rx.Packet.RxData->RecycleEvent);

  // Lengths that do not add up are refused; a good transmit completes at
  // the next poll, or with EFI_ABORTED when cancelled first.
  UINT8 Data[40] = {};
  EFI_MAC_ADDRESS Dest = {{2, 0, 0, 0, 0, 0x20}};
  struct {
    // The data length says 41 while the one fragment holds 40 bytes, so the sum fails. The zero
    // header length asks the driver to build the Ethernet header from the destination and type.
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx;
  } Wrap = {{&Dest, nullptr, 0x0800, 41, 0, 1, {{40, Data}}}};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Tx = {Event, 0, {nullptr}};
  Tx.Packet.TxData = &Wrap.Tx;
  EXPECT_EQ(Mnp->Transmit(Mnp, &Tx), EFI_INVALID_PARAMETER);
  Wrap.Tx.DataLength = 40;
  ASSERT_EQ(Mnp->Transmit(Mnp, &Tx), EFI_SUCCESS);
  // Transmit only queues the frame, which leaves room to cancel it before the poll. Once
  // completed, the same token can be used again.
  EXPECT_EQ(Tx.Status, EFI_NOT_READY);
  EXPECT_EQ(Mnp->Cancel(Mnp, &Tx), EFI_SUCCESS);
  EXPECT_EQ(Tx.Status, EFI_ABORTED);
  EXPECT_EQ(Mnp->Cancel(Mnp, &Tx), EFI_NOT_FOUND);
  ASSERT_EQ(Mnp->Transmit(Mnp, &Tx), EFI_SUCCESS);
  Network::Poll();
  EXPECT_EQ(Tx.Status, EFI_SUCCESS);
  ASSERT_FALSE(Peer->Seen.empty());
  // The header's 14 bytes and 40 of data make 54, so six bytes of padding are added.
  EXPECT_EQ(Peer->Seen.back().size(), 60u);  // padded to the wire's minimum
}

// Each fault on the way to the peer, over two frames "A" and "B" (the
// fault hits "A"), and a corruption on the way back.
TEST_F(Network_, TheFaultInjectorDropsDuplicatesReordersAndCorrupts) {
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.EnableUnicastReceive = TRUE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  // Seen spells the order in which frames should reach the peer, one letter each, with a small "a"
  // for a damaged "A".
  struct {
    Network::Fault Fault;
    std::string Seen;
  } Cases[] = {{Network::Fault::None, "AB"},      {Network::Fault::Drop, "B"},
               {Network::Fault::Duplicate, "AAB"}, {Network::Fault::Reorder, "BA"},
               {Network::Fault::Corrupt, "aB"}};
  for (const auto &C : Cases) {
    Peer->Seen.clear();
    UINT64 First = 0;
    bool Set = false;
    // The lambda refers to locals of this round, so it must not be called after the round ends.
    // The next round, or the assignment after the loop, replaces it first. Noting the first index
    // seen avoids relying on where the NIC's count stands.
    Peer->Injector = [&](bool ToNic, UINT64 Index) {
      if (ToNic) return Network::Fault::None;
      // The comma puts both assignments under the condition, so later frames do not move First.
      if (!Set) First = Index, Set = true;
      return Index == First ? C.Fault : Network::Fault::None;
    };
    for (char Name : {'A', 'B'}) {
      // Sixty bytes of data need no padding, so the last byte of the frame is still the letter.
      UINT8 Data[60];
      std::memset(Data, Name, sizeof(Data));
      EFI_MAC_ADDRESS Dest = {{2, 0, 0, 0, 0, 0x20}};
      EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {&Dest, nullptr, 0x0800, 60, 0, 1, {{60, Data}}};
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {Event, 0, {nullptr}};
      Token.Packet.TxData = &Tx;
      ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
      // Polling after each frame sends "A" before "B" is queued. In the reorder case "A" is held
      // until "B" has passed.
      Network::Poll();
    }
    std::string Seen;
    for (const Network::Frame &F : Peer->Seen) {
      // Corruption inverts the last byte, so 'A' (0x41) arrives as 0xBE and is shown as 'a'.
      Seen += F.back() == (UINT8)~'A' ? 'a' : (char)F.back();
    }
    EXPECT_EQ(Seen, C.Seen) << (int)C.Fault;
  }
  Peer->Injector = [](bool ToNic, UINT64) { return ToNic ? Network::Fault::Corrupt : Network::Fault::None; };
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Rx = {Event, 0, {nullptr}};
  ASSERT_EQ(Mnp->Receive(Mnp, &Rx), EFI_SUCCESS);
  const UINT8 Ours[6] = {2, 0, 0, 0x5E, 0, 1}, From[6] = {2, 0, 0, 0, 0, 0x20};
  UINT8 Payload[4] = {1, 2, 3, 4};
  Peer->Inject(Network::EtherFrame(Ours, From, 0x0800, Payload, sizeof(Payload)));
  Clock::Advance(20 * kMs);
  ASSERT_EQ(Rx.Status, EFI_SUCCESS);
  // The payload's fourth byte ends the frame, so it is the one inverted: 4 becomes 0xFB. The
  // receive itself still succeeds, leaving the damage for the client to find.
  EXPECT_EQ(static_cast<UINT8 *>(Rx.Packet.RxData->PacketData)[3], (UINT8)~4);
  Bs::SignalEvent(Rx.Packet.RxData->RecycleEvent);
}

std::vector<int> gRan;
// The context is a plain number cast to a pointer, so gRan records which calls ran and in what
// order.
VOID EFIAPI Deferred(VOID *Context) { gRan.push_back((int)(UINTN)Context); }
VOID EFIAPI QueueFromNotify(EFI_EVENT, VOID *Context) {
  static_cast<EFI_DPC_PROTOCOL *>(Context)->QueueDpc(static_cast<EFI_DPC_PROTOCOL *>(Context), TPL_CALLBACK,
                                                     Deferred, (VOID *)2);
}

TEST_F(Network_, DeferredCallsRunWhenDispatchedOrWhenTheLevelDrops) {
  EFI_GUID DpcGuid = gEfiDpcProtocolGuid;
  EFI_DPC_PROTOCOL *Dpc = nullptr;
  ASSERT_EQ(Bs::LocateProtocol(&DpcGuid, nullptr, (VOID **)&Dpc), EFI_SUCCESS);
  gRan.clear();
  // Holding the level at TPL_CALLBACK keeps a call queued for that level from running by itself,
  // so DispatchDpc can be seen to run it.
  EFI_TPL Old = Bs::RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Dpc->QueueDpc(Dpc, TPL_CALLBACK, Deferred, (VOID *)1), EFI_SUCCESS);
  EXPECT_TRUE(gRan.empty());
  EXPECT_EQ(Dpc->DispatchDpc(Dpc), EFI_SUCCESS);
  EXPECT_EQ(gRan, std::vector<int>{1});
  EXPECT_EQ(Dpc->DispatchDpc(Dpc), EFI_NOT_FOUND);
  // Queued from a notify function at TPL_NOTIFY: runs once the level is
  // back below TPL_CALLBACK.
  EFI_EVENT Notify = nullptr;
  ASSERT_EQ(Bs::CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueFromNotify, Dpc, &Notify), EFI_SUCCESS);
  // TPL_NOTIFY is above the current level, so the notify function runs at once and queues call 2.
  // That call waits until RestoreTPL lowers the level.
  Bs::SignalEvent(Notify);
  Bs::RestoreTPL(Old);
  EXPECT_EQ(gRan, (std::vector<int>{1, 2}));
  EXPECT_EQ(Dpc->QueueDpc(Dpc, TPL_CALLBACK, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace

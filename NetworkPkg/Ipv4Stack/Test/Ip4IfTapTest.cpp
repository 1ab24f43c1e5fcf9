// The interface layer over a TAP device with the Linux kernel as the peer,
// on the real clock. Each test makes its own network namespace with the
// device and the kernel's address 192.0.2.1/24 in it, captures the link
// with tcpdump, and deletes the namespace again; nothing leaves it. Making
// namespaces needs root: without it the tests are skipped.
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include "Ip4TapNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Ip4If.h"
#include "Ip4Receive.h"
#include "Ip4TestAddress.h"

namespace {

constexpr IP4_ADDR kKernel = Ip(192, 0, 2, 1);
constexpr IP4_ADDR kOurs = Ip(192, 0, 2, 10);
constexpr IP4_ADDR kNobody = Ip(192, 0, 2, 99);
constexpr IP4_ADDR kMask24 = Ip(255, 255, 255, 0);
constexpr const char *kTap = "tsl0";

using Ip4TapTest::Shell;

std::string Why() {
  if (geteuid() != 0) return "needs root to make a network namespace and a TAP device";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  if (Shell("command -v ip") != 0) return "needs ip (iproute2)";
  if (Shell("command -v tcpdump") != 0) return "needs tcpdump";
  return "";
}

struct Completion {
  std::string Name;
  EFI_STATUS Status;
};
std::vector<Completion> *gDone = nullptr;
std::vector<std::vector<UINT8>> *gRx = nullptr;

VOID OnFrame(IP4_CHILD *, NET_BUFFER *, EFI_STATUS IoStatus, UINT32, VOID *Context) {
  gDone->push_back({static_cast<const char *>(Context), IoStatus});
}
VOID OnReceive(IP4_CHILD *, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32, VOID *) {
  if (Packet == nullptr) return;
  std::vector<UINT8> Bytes(Packet->TotalSize);
  NetBufCopyOut(Packet, 0, Packet->TotalSize, Bytes.data());
  gRx->push_back(Bytes);
  NetBufRelease(Packet);
}

void Put16(UINT8 *At, UINT16 Value) {
  At[0] = (UINT8)(Value >> 8);
  At[1] = (UINT8)Value;
}
void Put32(UINT8 *At, UINT32 Value) {
  Put16(At, (UINT16)(Value >> 16));
  Put16(At + 2, (UINT16)Value);
}
// The complement of the ones'-complement sum, stored in memory order: the
// sum is the same in either byte order.
void PutChecksum(UINT8 *At, const UINT8 *From, UINT32 Length) {
  UINT16 Sum = (UINT16)~NetBlockSum16(From, Length);
  std::memcpy(At, &Sum, 2);
}

// An ICMP echo request from us to Dest.
std::vector<UINT8> Echo(IP4_ADDR Dest, UINT16 Sequence) {
  std::vector<UINT8> P(20 + 8 + 16, 0);
  P[0] = 0x45;
  Put16(&P[2], (UINT16)P.size());
  Put16(&P[4], Sequence);
  P[8] = 64;
  P[9] = 1;
  Put32(&P[12], kOurs);
  Put32(&P[16], Dest);
  PutChecksum(&P[10], P.data(), 20);
  P[20] = 8;
  Put16(&P[24], 0x3131);
  Put16(&P[26], Sequence);
  std::memcpy(&P[28], "tessel-echo-0123", 16);
  PutChecksum(&P[22], &P[20], (UINT32)P.size() - 20);
  return P;
}

class Ip4IfTap : public LibraryTest {
 protected:
  void SetUp() override {
    std::string Missing = Why();
    if (!Missing.empty()) {
      GTEST_SKIP() << Missing;
    }
    LibraryTest::SetUp();
    gDone = &Done;
    gRx = &Rx;
    Namespace = "tessel-net-" + std::to_string(getpid());
    Ip4TapTest::RemoveStaleNamespaces({"tessel-net-"});
    ASSERT_TRUE(Ns.Enter(Namespace));
    // From here on this thread and what it starts live in the namespace.
    // No IPv6 chatter from the kernel: the captures show only what is ours.
    Shell("sysctl -w net.ipv6.conf.default.disable_ipv6=1");
    ASSERT_EQ(Shell(std::string("ip tuntap add dev ") + kTap + " mode tap"), 0);
    ASSERT_EQ(Shell(std::string("ip addr add 192.0.2.1/24 dev ") + kTap), 0);
    ASSERT_EQ(Shell(std::string("ip link set ") + kTap + " up"), 0);
    Capture = "/tmp/" + Namespace + ".pcap";
    std::string Log = Capture + ".log";
    std::string Start = "tcpdump -i " + std::string(kTap) + " --immediate-mode -U -nn -Z root -w " + Capture + " 2>" + Log +
                        " & echo $!";
    FILE *Pipe = popen(Start.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    ASSERT_EQ(std::fscanf(Pipe, "%d", &Dump), 1);
    pclose(Pipe);
    // Traffic starts only once tcpdump says it listens.
    bool Listening = false;
    for (int I = 0; I < 500 && !Listening; I++) {
      std::ifstream In(Log);
      std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      Listening = Text.find("listening on") != std::string::npos;
      if (!Listening) Sleep(10);
    }
    std::remove(Log.c_str());
    ASSERT_TRUE(Listening) << "tcpdump did not start";

    std::string Problem;
    Nic = Host::Network::AddTapNic(kTap, Problem);
    ASSERT_NE(Nic, nullptr) << Problem;
    // The kernel's side comes up once the device has a reader; frames sent
    // before that are lost.
    ASSERT_TRUE(Ip4TapTest::LinkComesUp(kTap)) << "the TAP device did not come up";
    ASSERT_EQ(DpcLibConstructor(nullptr, gST), EFI_SUCCESS);
    static UINT8 Marker;
    static EFI_GUID ImageGuid = {0x31313132, 0x3131, 0x3131, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &ImageGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
    ASSERT_EQ(NetCreateChild(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &MnpChild), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(MnpChild, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
    Config.ProtocolTypeFilter = 0x0800;
    Config.EnableUnicastReceive = Config.EnableBroadcastReceive = TRUE;
    ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
    Interface = Ip4LinkCreate(Mnp, Nic, Image);
    ASSERT_NE(Interface, nullptr);
    Service.DefaultRoutes = Ip4RouteSetCreate();
    InitEmptyList(&Service.Interfaces);
    InitEmptyList(&Service.Children);
    LinkAtListBack(&Service.Interfaces, &Interface->Link);
    Ip4AssemblyTableInit(&Service.Reassembly);
    Ip4IgmpInit(&Service.McastState);
  }

  void TearDown() override {
    if (!Ns.Made()) {
      return;
    }
    Service.Destroying = TRUE;
    Ip4AssemblyTableClean(&Service.Reassembly);
    Ip4IgmpClean(&Service.McastState);
    if (Interface != nullptr) Ip4LinkFree(Interface, nullptr);
    for (NET_BUFFER *P : Packets) NetBufRelease(P);
    if (Service.DefaultRoutes != nullptr) Ip4RouteSetFree(Service.DefaultRoutes);
    if (MnpChild != nullptr) NetDestroyChild(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, MnpChild);
    Host::Network::Poll();
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    StopCapture();
    LibraryTest::TearDown();  // closes the TAP device with the NIC
    EXPECT_EQ(Ns.Leave(), 0);
    std::remove(Capture.c_str());
    gDone = nullptr;
    gRx = nullptr;
  }


  static void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

  // Polls the NIC on the real clock until Done says so or the time is up.
  bool Pump(const std::function<bool()> &Ready, int TimeoutMs = 5000) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
      Host::Network::Poll();
      if (Receiving && Interface->RxRequest == nullptr) {
        Ip4LinkStartReceive(Interface, RxCallBack, RxContext);
      }
      if (Ready()) return true;
      Sleep(2);
    }
    return false;
  }
  EFI_STATUS Send(const std::vector<UINT8> &Bytes, IP4_ADDR NextHop, const char *Name, VOID *Context = nullptr) {
    NET_BUFFER *P = NetBufNew((UINT32)Bytes.size());
    std::memcpy(NetBufClaimSpace(P, (UINT32)Bytes.size(), NET_BUF_TAIL), Bytes.data(), Bytes.size());
    Packets.push_back(P);
    EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS Status = Ip4LinkSend(Interface, nullptr, P, NextHop, OnFrame, Context ? Context : (VOID *)Name, &Service);
    gBS->RestoreTPL(Old);
    return Status;
  }
  void StopCapture() { Ip4TapTest::StopCapture(Dump); }
  // The capture as tcpdump prints it.
  std::string Decoded() {
    StopCapture();
    std::string Text;
    FILE *Pipe = popen(("tcpdump -r " + Capture + " -nn -e 2>/dev/null").c_str(), "r");
    char Line[512];
    while (Pipe != nullptr && std::fgets(Line, sizeof(Line), Pipe) != nullptr) Text += Line;
    if (Pipe != nullptr) pclose(Pipe);
    return Text;
  }
  // Seconds of the day of every line holding Word.
  static std::vector<double> TimesOf(const std::string &Text, const std::string &Word) {
    std::vector<double> Times;
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
      int H = 0, M = 0;
      double S = 0;
      if (Line.find(Word) != std::string::npos && std::sscanf(Line.c_str(), "%d:%d:%lf", &H, &M, &S) == 3) {
        Times.push_back(H * 3600 + M * 60 + S);
      }
    }
    return Times;
  }
  static size_t Occurrences(const std::string &Text, const std::string &Word) {
    size_t N = 0;
    for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + 1)) N++;
    return N;
  }

  std::string Namespace;
  std::string Capture;
  Ip4TapTest::NetNamespace Ns;
  bool Receiving = false;
  IP4_FRAME_CALLBACK RxCallBack = OnReceive;
  VOID *RxContext = nullptr;
  int Dump = 0;
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE MnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  IP4_LINK_IF *Interface = nullptr;
  IP4_NIC_SERVICE Service = {};
  std::vector<NET_BUFFER *> Packets;
  std::vector<Completion> Done;
  std::vector<std::vector<UINT8>> Rx;
};

// The kernel pings us: plain, with 4,000 bytes (its fragments reassembled
// here, our answer fragmented for it), and with the record-route option.
TEST_F(Ip4IfTap, TheKernelsPingsAreAnsweredWholeAndInPieces) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  // The service's own receive path answers.
  Service.DefaultLink = Interface;
  Service.MaxPacketSize = 1480;
  ASSERT_EQ(Ip4RouteAdd(Service.DefaultRoutes, Ip(192, 0, 2, 0), kMask24, 0), EFI_SUCCESS);
  RxCallBack = Ip4FrameAccept;
  RxContext = &Service;
  Receiving = true;
  struct Case {
    const char *Name;
    const char *Options;
    size_t Frames;  // frames of each answer
  };
  const Case Cases[] = {{"plain", "-s 56", 1}, {"4000 bytes", "-s 4000", 3}, {"record route", "-R -s 56", 1}};
  for (const Case &C : Cases) {
    std::string Out = Capture + ".ping";
    Shell(std::string("ping -n -c 3 -i 0.2 -W 2 ") + C.Options + " 192.0.2.10 >" + Out + " 2>&1 & echo $! >" + Out +
          ".pid");
    std::string Text;
    ASSERT_TRUE(Pump(
        [&] {
          std::ifstream In(Out);
          Text.assign((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
          return Text.find("packet loss") != std::string::npos;
        },
        15000))
        << C.Name << "\n" << Text;
    EXPECT_NE(Text.find("3 packets transmitted, 3 received"), std::string::npos) << C.Name << "\n" << Text;
    std::remove(Out.c_str());
    std::remove((Out + ".pid").c_str());
  }
  EXPECT_EQ(Service.Reassembly.Records, 0u);
  // Echoes to the subnet broadcast are not answered: no amplifier.
  std::string Out = Capture + ".ping";
  Shell("ping -n -b -c 2 -i 0.2 -W 1 192.0.2.255 >" + Out + " 2>&1 &");
  std::string Broadcast;
  ASSERT_TRUE(Pump(
      [&] {
        std::ifstream In(Out);
        Broadcast.assign((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        return Broadcast.find("packet loss") != std::string::npos;
      },
      15000))
      << Broadcast;
  EXPECT_NE(Broadcast.find("2 packets transmitted, 0 received"), std::string::npos) << Broadcast;
  std::remove(Out.c_str());
  std::string Text = Decoded();
  // Our 4000-byte answers: the last piece first, then the middle one, then
  // the first (its ICMP header in it).
  EXPECT_EQ(Occurrences(Text, "192.0.2.10 > 192.0.2.1: ip-proto-1"), 6u) << Text;
  EXPECT_EQ(Occurrences(Text, "192.0.2.10 > 192.0.2.1: ICMP echo reply"), 9u) << Text;
}

TEST_F(Ip4IfTap, EchoesReachTheKernelAndItsRepliesComeBack) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  Receiving = true;
  ASSERT_EQ(Send(Echo(kKernel, 1), kKernel, "one"), EFI_SUCCESS);
  ASSERT_EQ(Send(Echo(kKernel, 2), kKernel, "two"), EFI_SUCCESS);
  // Two frames to one unresolved hop: one wait record, one request.
  EXPECT_EQ(Interface->ArpQues.ForwardLink->ForwardLink, &Interface->ArpQues);
  ASSERT_TRUE(Pump([&] { return Rx.size() >= 2 && Done.size() >= 2; }));
  EXPECT_EQ(Done[0].Name, "one");
  EXPECT_EQ(Done[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Done[1].Name, "two");
  for (const auto &Reply : Rx) {
    ASSERT_GE(Reply.size(), 28u);
    EXPECT_EQ(Reply[9], 1);   // ICMP
    EXPECT_EQ(Reply[20], 0);  // echo reply
    EXPECT_EQ(std::vector<UINT8>(Reply.begin() + 12, Reply.begin() + 16), (std::vector<UINT8>{192, 0, 2, 1}));
  }
  std::string Text = Decoded();
  // One request for both frames: any further one is a retry, a retry
  // interval later (the kernel may miss the first while it comes up).
  std::vector<double> Requests = TimesOf(Text, "Request who-has 192.0.2.1 tell 192.0.2.10");
  ASSERT_GE(Requests.size(), 1u) << Text;
  for (size_t I = 1; I < Requests.size(); I++) {
    EXPECT_GE(Requests[I] - Requests[I - 1], 0.4) << Text;
  }
  EXPECT_GE(Occurrences(Text, "Reply 192.0.2.1 is-at"), 1u) << Text;
  EXPECT_EQ(Occurrences(Text, "192.0.2.10 > 192.0.2.1: ICMP echo request"), 2u) << Text;
  EXPECT_EQ(Occurrences(Text, "192.0.2.1 > 192.0.2.10: ICMP echo reply"), 2u) << Text;
  EXPECT_NE(Text.find("02:00:00:5e:00:01 > ff:ff:ff:ff:ff:ff, ethertype ARP"), std::string::npos) << Text;
}

TEST_F(Ip4IfTap, AHopTheKernelDoesNotAnswerGivesNoMapping) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  ASSERT_EQ(Send(Echo(kNobody, 3), kNobody, "nobody"), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return !Done.empty(); }));
  EXPECT_EQ(Done[0].Status, EFI_NO_MAPPING);
  std::string Text = Decoded();
  EXPECT_EQ(Occurrences(Text, "Request who-has 192.0.2.99 tell 192.0.2.10"), Host::Network::kArpRetries) << Text;
  EXPECT_EQ(Occurrences(Text, "ICMP echo"), 0u) << Text;
}

// A host-mask interface sends to the destination first; when that does not
// answer ARP, the route's gateway (the kernel) gets the frame.
TEST_F(Ip4IfTap, AHostMaskReRoutesToTheGateway) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, IP4_ALLONE_ADDRESS), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Service.DefaultRoutes, 0, 0, kKernel), EFI_SUCCESS);
  IP4_ADDR Far = Ip(198, 51, 100, 7);
  IP4_ROUTE_HINT *Hint = Ip4RouteLookup(Service.DefaultRoutes, Far, kOurs, IP4_ALLONE_ADDRESS, TRUE);
  ASSERT_NE(Hint, nullptr);
  Ip4RouteHintFree(Hint);
  ASSERT_EQ(Send(Echo(Far, 4), Far, "far"), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return !Done.empty(); }));
  EXPECT_EQ(Done[0].Status, EFI_SUCCESS);
  std::string Text = Decoded();
  EXPECT_GE(Occurrences(Text, "Request who-has 198.51.100.7 tell 192.0.2.10"), 1u) << Text;
  EXPECT_EQ(Occurrences(Text, "192.0.2.10 > 198.51.100.7: ICMP echo request"), 1u) << Text;
}

TEST_F(Ip4IfTap, CancelByPacketAbortsItsPiecesOnly) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  static char Whole[] = "whole";
  ASSERT_EQ(Send(Echo(kNobody, 5), kNobody, "piece1", Whole), EFI_SUCCESS);
  ASSERT_EQ(Send(Echo(kNobody, 6), kNobody, "piece2", Whole), EFI_SUCCESS);
  ASSERT_EQ(Send(Echo(kKernel, 7), kKernel, "other"), EFI_SUCCESS);
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  Ip4LinkCancel(Interface, EFI_ABORTED, Ip4FrameOfPacket, Whole);
  gBS->RestoreTPL(Old);
  ASSERT_EQ(Done.size(), 2u);
  EXPECT_EQ(Done[0].Status, EFI_ABORTED);
  EXPECT_EQ(Done[1].Status, EFI_ABORTED);
  ASSERT_TRUE(Pump([&] { return Done.size() == 3; }));
  EXPECT_STREQ(Done[2].Name.c_str(), "other");
  EXPECT_EQ(Done[2].Status, EFI_SUCCESS);
  std::string Text = Decoded();
  EXPECT_EQ(Occurrences(Text, "ICMP echo request"), 1u) << Text;
}

}  // namespace

namespace {

// IGMP as the kernel's capture decodes it: a join's two reports and the
// leave to all routers.
TEST_F(Ip4IfTap, IgmpReportsAndLeavesAreSeenByTcpdump) {
  ASSERT_EQ(Ip4LinkSetAddress(Interface, kOurs, kMask24), EFI_SUCCESS);
  Service.DefaultLink = Interface;
  Service.MaxPacketSize = 1480;
  constexpr IP4_ADDR kGroup = Ip(224, 0, 2, 5);
  EFI_MAC_ADDRESS Mac = {};
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(Ip4IgmpJoin(&Service.McastState, kGroup, Mac, Ip4IgmpSend, &Service), EFI_SUCCESS);
  for (int Second = 0; Second < 10; Second++) Ip4ServiceSecondTick(&Service);
  BOOLEAN Gone = FALSE;
  ASSERT_EQ(Ip4IgmpLeave(&Service.McastState, kGroup, Ip4IgmpSend, &Service, &Gone), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_TRUE(Gone);
  Pump([] { return false; }, 300);
  std::string Text = Decoded();
  EXPECT_EQ(Occurrences(Text, "192.0.2.10 > 224.0.2.5: igmp v2 report 224.0.2.5"), 2u) << Text;
  EXPECT_EQ(Occurrences(Text, "192.0.2.10 > 224.0.0.2: igmp leave 224.0.2.5"), 1u) << Text;
  EXPECT_NE(Text.find("01:00:5e:00:02:05"), std::string::npos) << Text;
}

}  // namespace

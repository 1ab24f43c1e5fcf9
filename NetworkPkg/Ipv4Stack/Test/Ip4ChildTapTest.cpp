// IPv4 children of the driver image over a TAP device, with the Linux
// kernel as the peer on the real clock: datagrams of the experiment protocol
// 253 both ways through a kernel raw socket, and a redirect from a kernel
// router that moves the next hop. Each test makes its own network
// namespaces (documentation addresses only) and deletes them; nothing leaves
// them. Without root the tests are skipped.
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/LoadedImage.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include "Ip4ChildIo.h"
#include "Ip4TapNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

constexpr const char *kTap = "tsl1";
constexpr UINT8 kProtocol = 253;

using Ip4TapTest::Shell;

std::string Output(const std::string &Command) {
  std::string Text;
  FILE *Pipe = popen((Command + " 2>/dev/null").c_str(), "r");
  char Line[512];
  while (Pipe != nullptr && std::fgets(Line, sizeof(Line), Pipe) != nullptr) Text += Line;
  if (Pipe != nullptr) pclose(Pipe);
  return Text;
}

std::string Why() {
  if (geteuid() != 0) return "needs root to make network namespaces and a TAP device";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  if (Shell("command -v ip") != 0) return "needs ip (iproute2)";
  if (Shell("command -v tcpdump") != 0) return "needs tcpdump";
  return "";
}

EFI_IPv4_ADDRESS V4(const char *Text) {
  EFI_IPv4_ADDRESS A = {};
  inet_pton(AF_INET, Text, A.Addr);
  return A;
}

// The firmware's own image, made by the first load; it is no trace of ours.
EFI_HANDLE gFirmware = nullptr;

// Every handle with its protocols' first words, to compare before and after.
std::vector<std::pair<EFI_HANDLE, std::vector<UINT32>>> Database() {
  std::vector<std::pair<EFI_HANDLE, std::vector<UINT32>>> Out;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) != EFI_SUCCESS) return Out;
  for (UINTN I = 0; I < Count; I++) {
    if (Handles[I] == gFirmware) continue;
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    std::vector<UINT32> List;
    if (gBS->ProtocolsPerHandle(Handles[I], &Guids, &GuidCount) == EFI_SUCCESS) {
      for (UINTN J = 0; J < GuidCount; J++) List.push_back(Guids[J]->Data1);
      gBS->FreePool(Guids);
    }
    Out.emplace_back(Handles[I], List);
  }
  gBS->FreePool(Handles);
  return Out;
}

using Ip4ChildTest::CountSignal;
using Ip4ChildTest::Signalled;

class Ip4ChildTap : public LibraryTest, protected Ip4ChildTest::ChildIo {
 protected:
  void SetUp() override {
    std::string Missing = Why();
    if (!Missing.empty()) GTEST_SKIP() << Missing;
    LibraryTest::SetUp();
    Namespace = "tessel-ip4c-" + std::to_string(getpid());
    Router = "tessel-ip4r-" + std::to_string(getpid());
    Ip4TapTest::RemoveStaleNamespaces({"tessel-ip4c-", "tessel-ip4r-"});
    ASSERT_TRUE(Ns.Enter(Namespace));
    Shell("sysctl -w net.ipv6.conf.default.disable_ipv6=1");
    ASSERT_EQ(Shell(std::string("ip tuntap add dev ") + kTap + " mode tap"), 0);
    ASSERT_EQ(Shell("ip link set lo up"), 0);
  }

  void TearDown() override {
    if (!Ns.Made()) return;
    for (Signalled *S : {&TxDone, &RxDone})
      if (S->Event != nullptr) gBS->CloseEvent(S->Event);
    if (Image != nullptr) {
      // The child is configured, may hold tokens, and the service runs:
      // the unload takes all of it.
      EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
      Host::Network::Poll();
      EXPECT_EQ(Database(), Before) << "a handle or protocol was left behind";
      EXPECT_EQ(Host::Memory::Outstanding().size(), PoolBefore) << "pool left behind";
    }
    if (Raw >= 0) close(Raw);
    StopCapture();
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
    EXPECT_EQ(Ns.Leave(), 0);
    Shell("ip netns del " + Router);
    if (!Capture.empty()) std::remove(Capture.c_str());
  }

  static void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

  void StartCapture(const std::string &Device) {
    Capture = "/tmp/" + Namespace + ".pcap";
    std::string Log = Capture + ".log";
    FILE *Pipe = popen(("tcpdump -i " + Device + " --immediate-mode -U -nn -Z root -w " + Capture + " 2>" + Log +
                        " & echo $!")
                           .c_str(),
                       "r");
    ASSERT_NE(Pipe, nullptr);
    ASSERT_EQ(std::fscanf(Pipe, "%d", &Dump), 1);
    pclose(Pipe);
    bool Listening = false;
    for (int I = 0; I < 500 && !Listening; I++) {
      Listening = Output("cat " + Log).find("listening on") != std::string::npos;
      if (!Listening) Sleep(10);
    }
    std::remove(Log.c_str());
    ASSERT_TRUE(Listening) << "tcpdump did not start";
  }
  void StopCapture() { Ip4TapTest::StopCapture(Dump); }
  std::string Decoded() {
    StopCapture();
    return Output("tcpdump -r " + Capture + " -nn -e");
  }

  // The NIC on the TAP device, the driver image started on it, one child.
  void StartDriver() {
    std::string Problem;
    Nic = Host::Network::AddTapNic(kTap, Problem);
    ASSERT_NE(Nic, nullptr) << Problem;
    ASSERT_TRUE(Ip4TapTest::LinkComesUp(kTap)) << "the TAP device did not come up";
    Before = Database();
    PoolBefore = Host::Memory::Outstanding().size();
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS) << Host::Images::LastLoadProblem();
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded), EFI_SUCCESS);
    gFirmware = Loaded->ParentHandle;
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Sb), EFI_SUCCESS);
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Child, G(gEfiIp4ProtocolGuid), (VOID **)&Ip4), EFI_SUCCESS);
    for (Signalled *S : {&TxDone, &RxDone})
      ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, S, &S->Event), EFI_SUCCESS);
  }
  void Configure(UINT8 Protocol) {
    EFI_IP4_CONFIG_DATA C = {};
    C.DefaultProtocol = Protocol;
    C.StationAddress = V4("192.0.2.2");
    C.SubnetMask = V4("255.255.255.0");
    C.TimeToLive = 64;
    ASSERT_EQ(Ip4->Configure(Ip4, &C), EFI_SUCCESS);
  }

  bool Pump(const std::function<bool()> &Ready, int TimeoutMs = 5000) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
      Host::Network::Poll();
      Ip4->Poll(Ip4);
      if (Ready()) return true;
      Sleep(2);
    }
    return Ready();
  }
  EFI_STATUS Send(const char *Dst, std::vector<UINT8> &Payload, EFI_IP4_OVERRIDE_DATA *Override = nullptr) {
    return ChildIo::Send(V4(Dst), Payload, Override);
  }

  std::string Namespace, Router, Capture;
  Ip4TapTest::NetNamespace Ns;
  int Dump = 0, Raw = -1;
  EFI_HANDLE Nic = nullptr, Image = nullptr;
  std::vector<std::pair<EFI_HANDLE, std::vector<UINT32>>> Before;
  size_t PoolBefore = 0;
};

std::vector<UINT8> Pattern(size_t Size, UINT8 Seed) {
  std::vector<UINT8> P(Size);
  for (size_t I = 0; I < Size; I++) P[I] = UINT8(Seed + I * 7);
  return P;
}

// Small and fragmented datagrams of protocol 253, from the kernel's raw
// socket to our child and from our child to the socket.
TEST_F(Ip4ChildTap, RawDatagramsOfAnUnassignedProtocolGoBothWays) {
  ASSERT_EQ(Shell(std::string("ip addr add 192.0.2.1/24 dev ") + kTap), 0);
  ASSERT_EQ(Shell(std::string("ip link set ") + kTap + " up"), 0);
  StartDriver();
  Configure(kProtocol);
  Raw = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, kProtocol);
  ASSERT_GE(Raw, 0);
  sockaddr_in Ours = {};
  Ours.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.2", &Ours.sin_addr);

  for (size_t Size : {size_t(16), size_t(3000)}) {
    SCOPED_TRACE(Size);
    // Kernel to us.
    RxDone.Count = 0;
    ASSERT_EQ(Listen(), EFI_SUCCESS);
    std::vector<UINT8> Down = Pattern(Size, 1);
    ssize_t Put = -1;
    // The first send may wait for the kernel's ARP; it queues the datagram.
    Put = sendto(Raw, Down.data(), Down.size(), 0, reinterpret_cast<sockaddr *>(&Ours), sizeof(Ours));
    ASSERT_EQ(Put, ssize_t(Down.size())) << std::strerror(errno);
    ASSERT_TRUE(Pump([&] { return RxDone.Count == 1; }));
    ASSERT_EQ(RxToken.Status, EFI_SUCCESS);
    EXPECT_EQ(RxToken.Packet.RxData->Header->Protocol, kProtocol);
    EXPECT_EQ(std::memcmp(&RxToken.Packet.RxData->Header->SourceAddress, V4("192.0.2.1").Addr, 4), 0);
    EXPECT_EQ(Received(), Down);
    gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);

    // Us to the kernel, with our own time to live.
    std::vector<UINT8> Up = Pattern(Size, 2);
    EFI_IP4_OVERRIDE_DATA Override = {};
    Override.SourceAddress = V4("192.0.2.2");
    Override.Protocol = kProtocol;
    Override.TimeToLive = 33;
    TxDone.Count = 0;
    ASSERT_EQ(Send("192.0.2.1", Up, &Override), EFI_SUCCESS);
    std::vector<UINT8> Got(70000);
    ssize_t Length = -1;
    ASSERT_TRUE(Pump([&] {
      Length = recv(Raw, Got.data(), Got.size(), 0);
      return Length > 0;
    }));
    ASSERT_TRUE(Pump([&] { return TxDone.Count == 1; }));
    EXPECT_EQ(TxToken.Status, EFI_SUCCESS);
    ASSERT_GE(Length, 20);
    size_t HeadLen = (Got[0] & 0x0F) * 4;
    EXPECT_EQ(Got[8], 33);
    EXPECT_EQ(Got[9], kProtocol);
    EXPECT_EQ(std::memcmp(&Got[12], V4("192.0.2.2").Addr, 4), 0);
    EXPECT_EQ(std::vector<UINT8>(Got.begin() + HeadLen, Got.begin() + Length), Up);
  }
}

// A router that forwards our datagram back out of the link it came in on
// tells us of the better hop; the next datagram goes to that hop directly.
TEST_F(Ip4ChildTap, ARedirectFromAKernelRouterMovesTheNextHop) {
  // Namespace A: the TAP device and a veth end on one bridge, the router
  // 192.0.2.1 that sends redirects. Namespace B: the better hop 192.0.2.3,
  // which owns 198.51.100.7.
  for (const std::string &Step : {
           std::string("ip link add br0 type bridge"),
           std::string("ip link set ") + kTap + " master br0",
           std::string("ip link set ") + kTap + " up",
           std::string("ip addr add 192.0.2.1/24 dev br0"),
           std::string("ip link set br0 up"),
           "ip netns add " + Router,
           std::string("ip link add va type veth peer name vb"),
           "ip link set vb netns " + Router,
           std::string("ip link set va master br0"),
           std::string("ip link set va up"),
           "nsenter --net=/run/netns/" + Router + " ip addr add 192.0.2.3/24 dev vb",
           "nsenter --net=/run/netns/" + Router + " ip link set vb up",
           "nsenter --net=/run/netns/" + Router + " ip link set lo up",
           "nsenter --net=/run/netns/" + Router + " ip addr add 198.51.100.7/32 dev lo",
           std::string("sysctl -w net.ipv4.ip_forward=1"),
           std::string("sysctl -w net.ipv4.conf.all.send_redirects=1"),
           std::string("sysctl -w net.ipv4.conf.br0.send_redirects=1"),
           std::string("ip route add 198.51.100.0/24 via 192.0.2.3"),
       })
    ASSERT_EQ(Shell(Step), 0) << Step;
  // Through nsenter and ip rather than "ip netns exec", "ip -n" or sysfs:
  // those remount /sys for the namespace, which a container's root may not
  // be allowed to do.
  std::string BetterMac = Output("nsenter --net=/run/netns/" + Router + " ip -o link show vb");
  size_t At = BetterMac.find("link/ether ");
  BetterMac = At == std::string::npos ? std::string() : BetterMac.substr(At + 11, 17);
  ASSERT_FALSE(BetterMac.empty());
  StartCapture(kTap);
  StartDriver();
  Configure(1);
  EFI_IPv4_ADDRESS Zero = V4("0.0.0.0"), Gateway = V4("192.0.2.1");
  ASSERT_EQ(Ip4->Routes(Ip4, FALSE, &Zero, &Zero, &Gateway), EFI_SUCCESS);

  // Two echoes to the far address, one after the other, each answered.
  for (UINT8 Sequence = 1; Sequence <= 2; Sequence++) {
    SCOPED_TRACE(int(Sequence));
    std::vector<UINT8> Echo = {8, 0, 0, 0, 0x42, 0x42, 0, Sequence, 'r', 'e', 'd', 'i'};
    UINT32 Sum = 0;
    for (size_t I = 0; I < Echo.size(); I += 2) Sum += (Echo[I] << 8) | Echo[I + 1];
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    Echo[2] = UINT8(~Sum >> 8);
    Echo[3] = UINT8(~Sum);
    RxDone.Count = TxDone.Count = 0;
    ASSERT_EQ(Listen(), EFI_SUCCESS);
    ASSERT_EQ(Send("198.51.100.7", Echo), EFI_SUCCESS);
    // The redirect arrives beside the reply; the reply is what we wait for.
    bool Replied = false;
    ASSERT_TRUE(Pump([&] {
      while (RxDone.Count > 0 && !Replied) {
        auto Got = Received();
        Replied = Got.size() >= 8 && Got[0] == 0 && Got[7] == Sequence;
        gBS->SignalEvent(RxToken.Packet.RxData->RecycleSignal);
        RxDone.Count = 0;
        if (!Replied) Listen();
      }
      return Replied && TxDone.Count == 1;
    }));
    Pump([] { return false; }, 200);
  }
  std::string Text = Decoded();
  // The first request went to the router, the second straight to the hop
  // that the redirect named.
  size_t Redirect = Text.find("redirect");
  ASSERT_NE(Redirect, std::string::npos) << Text;
  size_t Second = Text.find("ICMP echo request, id 16962, seq 2");
  ASSERT_NE(Second, std::string::npos) << Text;
  size_t LineStart = Text.rfind('\n', Second);
  std::string Line = Text.substr(LineStart + 1, Second - LineStart);
  EXPECT_NE(Line.find("> " + BetterMac), std::string::npos) << Line;
}

}  // namespace

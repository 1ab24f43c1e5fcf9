// The configuration of the Ipv4Stack image over a TAP device, with the Linux
// kernel as the peer in a network namespace of the test's own (the kernel
// at 192.0.2.1/24): a static address the kernel then pings, and a lease
// from dnsmasq, run in the namespace with a configuration of its own, that
// the kernel's ping confirms. Nothing leaves the namespace. Needs root;
// without it (or without dnsmasq) the tests are skipped.
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4Config2.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include "Ip4TapNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

constexpr const char *kTap = "tsl1";

using Ip4TapTest::Shell;

std::string Why() {
  if (geteuid() != 0) return "needs root to make a network namespace and a TAP device";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  if (Shell("command -v ip") != 0) return "needs ip (iproute2)";
  if (Shell("command -v ping") != 0) return "needs ping (iputils-ping)";
  if (Shell("command -v dnsmasq") != 0) return "needs dnsmasq (dnsmasq-base)";
  return "";
}

void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

class Ip4Config2Tap : public LibraryTest {
 protected:
  void SetUp() override {
    std::string Missing = Why();
    if (!Missing.empty()) GTEST_SKIP() << Missing;
    LibraryTest::SetUp();
    Namespace = "tessel-cfg-" + std::to_string(getpid());
    Ip4TapTest::RemoveStaleNamespaces({"tessel-cfg-"});
    ASSERT_TRUE(Ns.Enter(Namespace));
    // From here this thread, and what it starts, live in the namespace.
    Shell("sysctl -w net.ipv6.conf.default.disable_ipv6=1");
    ASSERT_EQ(Shell(std::string("ip tuntap add dev ") + kTap + " mode tap"), 0);
    ASSERT_EQ(Shell(std::string("ip addr add 192.0.2.1/24 dev ") + kTap), 0);
    ASSERT_EQ(Shell(std::string("ip link set ") + kTap + " up"), 0);
    std::string Problem;
    Nic = Host::Network::AddTapNic(kTap, Problem);
    ASSERT_NE(Nic, nullptr) << Problem;
    ASSERT_TRUE(Ip4TapTest::LinkComesUp(kTap)) << "the TAP device did not come up";
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS) << Host::Images::LastLoadProblem();
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4Config2ProtocolGuid), (VOID **)&Cfg), EFI_SUCCESS);
  }
  void TearDown() override {
    if (!Ns.Made()) return;
    if (Dnsmasq > 0) {
      kill(Dnsmasq, SIGTERM);
      Sleep(50);
    }
    if (Image != nullptr) EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
    Host::Network::Poll();
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
    EXPECT_EQ(Ns.Leave(), 0);
    std::remove(Leases.c_str());
  }

  // Polls the NIC on the real clock until Ready or the time is up.
  bool Pump(const std::function<bool()> &Ready, int TimeoutMs) {
    auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
      Host::Network::Poll();
      if (Ready()) return true;
      Sleep(2);
    }
    return false;
  }
  // The kernel pings Address three times while we answer; its exit status.
  int KernelPings(const std::string &Address) {
    std::atomic<int> Status{-1};
    std::thread Ping([&] { Status = Shell("ping -n -c 3 -i 0.2 -W 2 " + Address); });
    Pump([&] { return Status.load() != -1; }, 10000);
    Ping.join();
    return Status;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info() {
    UINTN Size = 0;
    if (Cfg->GetData(Cfg, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
    InfoStore.assign(Size, 0);
    if (Cfg->GetData(Cfg, Ip4Config2DataTypeInterfaceInfo, &Size, InfoStore.data()) != EFI_SUCCESS) return nullptr;
    return reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(InfoStore.data());
  }
  static std::string Text(const EFI_IPv4_ADDRESS &A) {
    return std::to_string(A.Addr[0]) + "." + std::to_string(A.Addr[1]) + "." + std::to_string(A.Addr[2]) + "." +
           std::to_string(A.Addr[3]);
  }

  std::string Namespace;
  std::string Leases;
  Ip4TapTest::NetNamespace Ns;
  int Dnsmasq = 0;
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Cfg = nullptr;
  std::vector<UINT8> InfoStore;
};

TEST_F(Ip4Config2Tap, AStaticAddressIsAnsweredOnTheLink) {
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {{{192, 0, 2, 2}}, {{255, 255, 255, 0}}};
  EFI_IPv4_ADDRESS Gateway = {{192, 0, 2, 1}};
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway), EFI_SUCCESS);
  EXPECT_EQ(KernelPings("192.0.2.2"), 0);
  // An address nobody holds stays unanswered: the answers above are ours.
  EXPECT_NE(KernelPings("192.0.2.3"), 0);
}

TEST_F(Ip4Config2Tap, ALeaseFromDnsmasqIsApplied) {
  Leases = "/tmp/" + Namespace + ".leases";
  std::string Command = std::string("dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --user=root") +
                        " --interface=" + kTap + " --bind-interfaces --dhcp-authoritative --no-ping" +
                        " --dhcp-range=192.0.2.50,192.0.2.59,255.255.255.0,1h --dhcp-option=3,192.0.2.1" +
                        " --dhcp-option=6,192.0.2.53,192.0.2.54 --dhcp-leasefile=" + Leases +
                        " --pid-file= >/dev/null 2>&1 & echo $!";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  ASSERT_EQ(std::fscanf(Pipe, "%d", &Dnsmasq), 1);
  pclose(Pipe);
  // dnsmasq listens once its socket is bound.
  ASSERT_TRUE(Pump([] { return Shell("grep -q ':0043 ' /proc/net/udp") == 0; }, 5000)) << "dnsmasq did not start";

  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return Info() != nullptr && Info()->StationAddress.Addr[0] != 0; }, 10000))
      << "no lease was applied";
  EFI_IP4_CONFIG2_INTERFACE_INFO *I = Info();
  std::string Leased = Text(I->StationAddress);
  EXPECT_EQ(Leased.rfind("192.0.2.5", 0), 0u) << Leased;
  EXPECT_EQ(Text(I->SubnetMask), "255.255.255.0");
  ASSERT_EQ(I->RouteTableSize, 2u);
  EXPECT_EQ(Text(I->RouteTable[1].GatewayAddress), "192.0.2.1");
  EFI_IPv4_ADDRESS Dns[4] = {};
  UINTN Size = sizeof(Dns);
  ASSERT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeDnsServer, &Size, Dns), EFI_SUCCESS);
  ASSERT_EQ(Size, 8u);
  EXPECT_EQ(Text(Dns[0]), "192.0.2.53");
  EXPECT_EQ(Text(Dns[1]), "192.0.2.54");
  // The exchange is over: the DHCP child is gone again.
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiDhcp4ProtocolGuid), nullptr, &Count, &Handles), EFI_NOT_FOUND);

  EXPECT_EQ(KernelPings(Leased), 0);
  // dnsmasq recorded the lease for our MAC.
  std::ifstream In(Leases);
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_NE(Text.find(Leased), std::string::npos) << Text;
  EXPECT_NE(Text.find("02:00:00:5e:00:01"), std::string::npos) << Text;
}

}  // namespace

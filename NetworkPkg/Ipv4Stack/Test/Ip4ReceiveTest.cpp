// Cast classes over hand-built interfaces: our address, the broadcasts of
// each interface, the limited broadcast from a neighbour or a stranger,
// joined and unjoined groups, promiscuous mode, and sources that are
// broadcasts.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include "Ip4Receive.h"
#include "Ip4TestAddress.h"

namespace {


// Builds a service with two configured interfaces and asks Ip4HostCast how it would class a
// destination and source pair. SetUp prepares the interface list and the multicast state before
// Add links the interfaces, and TearDown cleans the multicast state and expects no assertion to
// have been raised. The interfaces are fixture members linked through their own Link fields, so
// the list owns no memory. The test joins one group first, then runs a table with promiscuous mode
// off, and ends with promiscuous receive and the subnet lookup.
class Ip4Receive : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    InitEmptyList(&Service.Interfaces);
    Ip4IgmpInit(&Service.McastState);
    Add(A, Ip(192, 0, 2, 10), Ip(255, 255, 255, 0), Ip(192, 0, 2, 255), Ip(192, 0, 2, 255));
    // The 25-bit mask makes the subnet broadcast (127) differ from the network broadcast (255), so
    // the two classes can be told apart here; on the first interface they coincide.
    Add(B, Ip(198, 51, 100, 10), Ip(255, 255, 255, 128), Ip(198, 51, 100, 127), Ip(198, 51, 100, 255));
  }
  void TearDown() override {
    Ip4IgmpClean(&Service.McastState);
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  void Add(IP4_LINK_IF &If, IP4_ADDR Address, IP4_ADDR Mask, IP4_ADDR Subnet, IP4_ADDR Net) {
    If.Address = Address;
    If.SubnetMask = Mask;
    If.SubnetBroadcast = Subnet;
    If.NetBroadcast = Net;
    If.Configured = TRUE;
    LinkAtListBack(&Service.Interfaces, &If.Link);
  }
  IP4_NIC_SERVICE Service = {};
  IP4_LINK_IF A = {};
  IP4_LINK_IF B = {};
};

TEST_F(Ip4Receive, CastClasses) {
  EFI_MAC_ADDRESS Mac = {};
  // The callback reports success without sending anything, so the join depends on no network.
  ASSERT_EQ(Ip4IgmpJoin(&Service.McastState, Ip(224, 0, 2, 5), Mac,
                        [](VOID *, IP4_ADDR, UINT8, IP4_ADDR) -> EFI_STATUS { return EFI_SUCCESS; }, nullptr),
            EFI_SUCCESS);
  struct Case {
    const char *Name;
    IP4_ADDR Dst;
    IP4_ADDR Src;
    INTN Cast;
  };
  const Case Cases[] = {
      {"ours", Ip(192, 0, 2, 10), Ip(192, 0, 2, 1), IP4_LOCAL_HOST},
      {"ours on the second", Ip(198, 51, 100, 10), Ip(198, 51, 100, 1), IP4_LOCAL_HOST},
      {"subnet broadcast", Ip(198, 51, 100, 127), Ip(198, 51, 100, 1), IP4_SUBNET_BROADCAST},
      {"net broadcast", Ip(198, 51, 100, 255), Ip(198, 51, 100, 1), IP4_NET_BROADCAST},
      {"limited broadcast from a neighbour", IP4_ALLONE_ADDRESS, Ip(192, 0, 2, 1), IP4_LOCAL_BROADCAST},
      {"limited broadcast from a stranger", IP4_ALLONE_ADDRESS, Ip(203, 0, 113, 1), IP4_NOT_FOR_US},
      {"limited broadcast from a broadcast", IP4_ALLONE_ADDRESS, Ip(192, 0, 2, 255), IP4_NOT_FOR_US},
      {"joined group", Ip(224, 0, 2, 5), Ip(192, 0, 2, 1), IP4_MULTICAST},
      {"other group", Ip(224, 0, 2, 6), Ip(192, 0, 2, 1), IP4_NOT_FOR_US},
      {"someone else", Ip(192, 0, 2, 11), Ip(192, 0, 2, 1), IP4_NOT_FOR_US},
      {"from a broadcast", Ip(192, 0, 2, 10), Ip(192, 0, 2, 255), IP4_NOT_FOR_US},
  };
  for (const Case &C : Cases) EXPECT_EQ(Ip4HostCast(&Service, C.Dst, C.Src), C.Cast) << C.Name;
  Service.MnpConfig.EnablePromiscuousReceive = TRUE;
  // The same pair was IP4_NOT_FOR_US in the table; the mode alone changes the answer.
  EXPECT_EQ(Ip4HostCast(&Service, Ip(192, 0, 2, 11), Ip(192, 0, 2, 1)), IP4_PROMISCUOUS);
  // Under the 25-bit mask host 100 falls in the lower half with the interface's 10, while 200
  // falls in the upper half and matches neither interface.
  EXPECT_EQ(Ip4LinkOfSubnet(&Service, Ip(198, 51, 100, 100)), &B);
  EXPECT_EQ(Ip4LinkOfSubnet(&Service, Ip(198, 51, 100, 200)), nullptr);
}

}  // namespace

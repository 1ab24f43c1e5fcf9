// The pointer map, list and address helpers, the MAC text of a controller
// and the media probe, over handles of the host platform's protocol database.
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks network helpers against fixed inputs and, where they need a controller, against a
// scripted one. The pure helpers run under NetUtil, which fails a test that leaves a recorded
// assertion behind unless the test set ExpectAssertions. NetNic puts the protocols of a FakeNic on
// a handle; the library finds them there and calls back into functions such as SnpInit and AipGet,
// which ignore their protocol argument, log their name in Calls and work on the card through the
// global gNic. A test therefore calls Install before it uses Nic.Handle, then compares the
// returned status, the call log and the final Mode.
class NetUtil : public LibraryTest {
 protected:
  void TearDown() override {
    if (!ExpectAssertions) EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Set by a test that provokes an assertion on purpose; such a test has to check the recorded
  // assertions itself, since TearDown then skips them.
  bool ExpectAssertions = false;
};

// Counts the entries of a circular list by walking until the walk is back at Head, which is not
// counted. Head must be initialized: an empty list points to itself and gives 0.
UINTN ListLength(LIST_LINK *Head) {
  UINTN N = 0;
  for (LIST_LINK *E = Head->ForwardLink; E != Head; E = E->ForwardLink) N++;
  return N;
}

TEST_F(NetUtil, MapKeysArePointersAndItemsAreRecycled) {
  NET_MAP_TABLE Map;
  NetMapSetUp(&Map);
  int A = 7, B = 7;  // equal contents, distinct keys
  ASSERT_EQ(NetMapAppend(&Map, &A, (VOID *)1), EFI_SUCCESS);
  ASSERT_EQ(NetMapAppend(&Map, &B, (VOID *)2), EFI_SUCCESS);
  EXPECT_EQ(Map.Count, 2u);
  // The first append allocates a whole batch and the second takes its item from it, so two of the
  // batch are in use and the rest wait in Recycled.
  EXPECT_EQ(ListLength(&Map.Recycled), NET_MAP_INCREAMENT - 2u);
  EXPECT_EQ(NetMapLookup(&Map, &B)->Value, (VOID *)2);
  EXPECT_EQ(NetMapLookup(&Map, &A)->Value, (VOID *)1);
  int C = 7;
  EXPECT_EQ(NetMapLookup(&Map, &C), nullptr);

  // Taking the head moves the item of A to Recycled, so the following append has to find it there
  // and leave the allocation count where it was.
  UINT64 Before = Host::Memory::AllocationCount();
  EXPECT_EQ(NetMapTakeHead(&Map), &A);
  ASSERT_EQ(NetMapAppend(&Map, &C, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Host::Memory::AllocationCount(), Before);  // reused, not allocated
  EXPECT_EQ(NetMapDropItem(&Map, NetMapLookup(&Map, &B)), &B);
  EXPECT_FALSE(NetMapIsVacant(&Map));
  EXPECT_EQ(NetMapTakeHead(&Map), &C);
  EXPECT_TRUE(NetMapIsVacant(&Map));
  NetMapTearDown(&Map);
}

TEST_F(NetUtil, MapBatchStillServesWhenOnlyTheFirstAllocationWorks) {
  NET_MAP_TABLE Map;
  NetMapSetUp(&Map);
  int Keys[3];
  // Makes the second allocation from here fail. The append asks for a batch, gets one item and
  // must succeed with it, which leaves Recycled empty.
  Host::Memory::FailAllocation(2);
  ASSERT_EQ(NetMapAppend(&Map, &Keys[0], nullptr), EFI_SUCCESS);
  Host::Memory::FailAllocation(0);
  EXPECT_TRUE(IsListEmpty(&Map.Recycled));
  // With nothing recycled the append needs new memory, and its very first allocation fails now.
  // The error must leave Count at 1; passing 0 afterwards turns the failing off again.
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(NetMapAppend(&Map, &Keys[1], nullptr), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(Map.Count, 1u);
  ASSERT_EQ(NetMapAppend(&Map, &Keys[2], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Map.Count, 2u);
  NetMapTearDown(&Map);  // frees items still in use, too
}

// Visitor for NetMapForEach that logs each key, drops the odd ones and aborts at 100. The key is
// read before the drop, because a dropped item goes back to the map and its fields are no longer
// the visitor's to read.
EFI_STATUS EFIAPI DropOddKeys(NET_MAP_TABLE *Map, NET_MAP_ENTRY *Item, VOID *Arg) {
  auto *Seen = static_cast<std::vector<int> *>(Arg);
  int Key = *static_cast<int *>(Item->Key);
  Seen->push_back(Key);
  if (Key % 2 == 1) {
    NetMapDropItem(Map, Item);
  }
  return Key == 100 ? EFI_ABORTED : EFI_SUCCESS;
}

TEST_F(NetUtil, MapForEachToleratesDroppingTheCurrentItemAndStopsAtAnError) {
  NET_MAP_TABLE Map;
  NetMapSetUp(&Map);
  int Keys[] = {1, 2, 3, 4, 5, 100, 6};
  for (int &K : Keys) ASSERT_EQ(NetMapAppend(&Map, &K, nullptr), EFI_SUCCESS);
  std::vector<int> Seen;
  EXPECT_EQ(NetMapForEach(&Map, DropOddKeys, &Seen), EFI_ABORTED);
  // The 6 after 100 is missing because the walk ends at the first error. Each odd key is followed
  // by its neighbour, so dropping the current item did not lose the walk's place.
  EXPECT_EQ(Seen, (std::vector<int>{1, 2, 3, 4, 5, 100}));
  // Seven keys less the dropped 1, 3 and 5 leave 2, 4, 100 and 6; the abort does not undo earlier
  // drops.
  EXPECT_EQ(Map.Count, 4u);
  while (!NetMapIsVacant(&Map)) NetMapTakeHead(&Map);
  Seen.clear();
  EXPECT_EQ(NetMapForEach(&Map, DropOddKeys, &Seen), EFI_SUCCESS);
  EXPECT_TRUE(Seen.empty());
  NetMapTearDown(&Map);
}

TEST_F(NetUtil, DroppingAnItemOfAnotherMapAssertsAndLeavesBothMaps) {
  NET_MAP_TABLE One, Two;
  NetMapSetUp(&One);
  NetMapSetUp(&Two);
  // Left without values, since the map uses only their addresses as keys.
  int K1, K2;
  NetMapAppend(&One, &K1, nullptr);
  NetMapAppend(&Two, &K2, nullptr);
  ExpectAssertions = true;
  // The item is valid but linked in Two, so One must refuse it by returning NULL. Unlinking it
  // anyway would put the Count of both maps out of step with their lists.
  EXPECT_EQ(NetMapDropItem(&One, NetMapLookup(&Two, &K2)), nullptr);
  EXPECT_FALSE(Host::Machine::Assertions().empty());
  EXPECT_EQ(One.Count, 1u);
  EXPECT_EQ(NetMapLookup(&Two, &K2)->Key, &K2);
  NetMapTearDown(&One);
  NetMapTearDown(&Two);
}

TEST_F(NetUtil, ListPopHeadAndLinkBefore) {
  LIST_LINK Head, A, B, C;
  InitEmptyList(&Head);
  EXPECT_EQ(NetListPopHead(&Head), nullptr);
  NetListLinkBefore(&Head, &A);  // before the head: at the tail
  NetListLinkBefore(&Head, &C);
  // Linking before C rather than before the head puts B in the middle, so the pops below must give
  // A, B, C although C was linked before B.
  NetListLinkBefore(&C, &B);
  EXPECT_EQ(NetListPopHead(&Head), &A);
  // A popped entry has both links cleared, so it no longer points into the list it left.
  EXPECT_EQ(A.ForwardLink, nullptr);
  EXPECT_EQ(A.BackLink, nullptr);
  EXPECT_EQ(NetListPopHead(&Head), &B);
  EXPECT_EQ(NetListPopHead(&Head), &C);
  EXPECT_TRUE(IsListEmpty(&Head));
}

// Builds an address with the first octet in the top byte, the host order these helpers take:
// Ip(10, 0, 0, 1) is 0x0A000001.
constexpr IP4_ADDR Ip(int A, int B, int C, int D) {
  return ((IP4_ADDR)A << 24) | ((IP4_ADDR)B << 16) | ((IP4_ADDR)C << 8) | (IP4_ADDR)D;
}

TEST_F(NetUtil, Ip4AddressTables) {
  struct {
    IP4_ADDR Address, Mask;
    BOOLEAN Unicast;
  } Unicast[] = {
      {Ip(10, 0, 0, 1), Ip(255, 255, 255, 254), TRUE},  {Ip(10, 0, 0, 255), Ip(255, 255, 255, 0), FALSE},
      {Ip(10, 0, 0, 0), Ip(255, 255, 255, 0), FALSE},   {Ip(192, 0, 2, 7), Ip(255, 255, 255, 0), TRUE},
      {0, Ip(255, 0, 0, 0), FALSE},                    {0xFFFFFFFF, Ip(255, 255, 255, 255), FALSE},
      {Ip(198, 51, 100, 0), Ip(255, 255, 0, 255), TRUE},  // not contiguous: counted as above 30
      {Ip(192, 0, 2, 3), Ip(255, 255, 255, 252), FALSE},
  };
  for (auto &C : Unicast) {
    EXPECT_EQ(Ip4AddrIsUnicast(C.Address, C.Mask), C.Unicast) << std::hex << C.Address << "/" << C.Mask;
  }
  // 33, one more than the longest real prefix, reports a mask whose one bits are not contiguous.
  // Callers comparing with 30 or 32 must allow for it.
  EXPECT_EQ(Ip4MaskPrefixLen(Ip(255, 255, 0, 255)), 33);
  EXPECT_EQ(Ip4MaskPrefixLen(0), 0);
  EXPECT_EQ(Ip4MaskPrefixLen(Ip(255, 255, 255, 255)), 32);
  EXPECT_EQ(Ip4MaskPrefixLen(Ip(255, 255, 254, 0)), 23);
  EXPECT_EQ(Ip4AddrClass(Ip(10, 1, 1, 1)), IP4_ADDR_CLASSA);
  EXPECT_EQ(Ip4AddrClass(Ip(172, 16, 0, 1)), IP4_ADDR_CLASSB);
  EXPECT_EQ(Ip4AddrClass(Ip(192, 0, 2, 1)), IP4_ADDR_CLASSC);
  EXPECT_EQ(Ip4AddrClass(Ip(239, 1, 2, 3)), IP4_ADDR_CLASSD);
  EXPECT_EQ(Ip4AddrClass(Ip(240, 0, 0, 1)), IP4_ADDR_CLASSE);
}

TEST_F(NetUtil, RandomIsTheSpecifiedCongruentialStep) {
  EXPECT_EQ(NetRandom(0), 12345u);
  EXPECT_EQ(NetRandom(1), 1103527590u);
  // (x * 1103515245 + 12345) mod 2^32 = 0xFFFFFFFF for this seed; mod 2^32 - 1 it is 0.
  UINT32 Inverse = 1103515245u;  // odd, so invertible modulo 2^32 (Newton's iteration)
  // An odd number is its own inverse modulo 8, so the start value is right in 3 bits. Each round
  // doubles that: 6, 12, 24, 48, so the rounds more than cover 32 bits.
  for (int Round = 0; Round < 5; Round++) Inverse *= 2 - 1103515245u * Inverse;
  // Solves Seed * 1103515245 + 12345 = 0xFFFFFFFF for Seed. This is the one sum where reducing
  // modulo 2^32 - 1 differs from plain 32-bit wrapping, so it tells the two apart.
  UINT32 Seed = (0xFFFFFFFFu - 12345u) * Inverse;
  ASSERT_EQ(Seed * 1103515245u + 12345u, 0xFFFFFFFFu);
  EXPECT_EQ(NetRandom(Seed), 0u);
  EXPECT_NE(NetRandomSeed(), NetRandomSeed());  // the monotonic count moves
}

// --- A controller with a simple network, a device path and adapter info ----

struct FakeNic {
  EFI_SIMPLE_NETWORK_PROTOCOL Snp = {};
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip = {};
  // Names of the protocol calls in the order they came, including those that were refused.
  std::vector<std::string> Calls;
  // The state of the cable. Mode.MediaPresent takes it over only when the interface is
  // initialized, so the two can differ.
  bool LinkUp = false;
  EFI_STATUS AipStatus = EFI_UNSUPPORTED;
  EFI_STATUS AipMedia = EFI_SUCCESS;
  // The block size AipGet reports, independent of what it allocates, so that a test can claim a
  // block that is too short.
  UINTN AipSize = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  // The bytes of the installed device path. The protocol database holds a pointer to them, so
  // after Install they may be changed in place but the vector must not grow.
  std::vector<UINT8> Path;
  EFI_HANDLE Handle = nullptr;
};
// The card the callbacks work on, set by NetNic::SetUp and cleared by its TearDown; one card at a
// time.
FakeNic *gNic = nullptr;

// Moves the card from state From to To; 0 is stopped, 1 started and 2 initialized. The name is
// logged before the state is checked, so a call out of order shows up in Calls as well as failing.
EFI_STATUS Step(const char *Name, UINT32 From, UINT32 To) {
  gNic->Calls.push_back(Name);
  if (gNic->Mode.State != From) return EFI_NOT_STARTED;
  gNic->Mode.State = To;
  // The link is read when the interface comes up; shutting down forgets it.
  gNic->Mode.MediaPresent = To == EfiSimpleNetworkInitialized ? gNic->LinkUp : FALSE;
  // Leaving the initialized state loses the receive filters, so a probe that restarts a running
  // card has to put them back itself.
  if (To != EfiSimpleNetworkInitialized) {
    gNic->Mode.ReceiveFilterSetting = 0;
    gNic->Mode.MCastFilterCount = 0;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *) { return Step("Start", 0, 1); }
EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *) { return Step("Stop", 1, 0); }
EFI_STATUS EFIAPI SnpInit(EFI_SIMPLE_NETWORK_PROTOCOL *, UINTN, UINTN) { return Step("Initialize", 1, 2); }
EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *) { return Step("Shutdown", 2, 1); }
// Does not refresh Mode.MediaPresent, so a stale FALSE can be corrected only by initializing the
// card again.
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *, UINT32 *Irq, VOID **) {
  gNic->Calls.push_back("GetStatus");
  if (Irq) *Irq = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpFilters(EFI_SIMPLE_NETWORK_PROTOCOL *, UINT32 Enable, UINT32 Disable, BOOLEAN Reset,
                             UINTN Count, EFI_MAC_ADDRESS *List) {
  gNic->Calls.push_back("ReceiveFilters");
  // Disable is applied last, so a bit given in both masks ends up off.
  gNic->Mode.ReceiveFilterSetting = (gNic->Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (Reset) {
    gNic->Mode.MCastFilterCount = 0;
  } else {
    gNic->Mode.MCastFilterCount = (UINT32)Count;
    std::memcpy(gNic->Mode.MCastFilter, List, Count * sizeof(EFI_MAC_ADDRESS));
  }
  return EFI_SUCCESS;
}
// Hands out a pool block that the caller has to free. With an error set in AipStatus it allocates
// nothing and leaves Block and Size untouched.
EFI_STATUS EFIAPI AipGet(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID *Type, VOID **Block, UINTN *Size) {
  gNic->Calls.push_back("GetInformation");
  if (gNic->AipStatus != EFI_SUCCESS) return gNic->AipStatus;
  auto *State = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(PoolAllocZero(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)));
  State->MediaState = gNic->AipMedia;
  *Block = State;
  *Size = gNic->AipSize;
  return EFI_SUCCESS;
}

class NetNic : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gNic = &Nic;
    Nic.Snp.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
    Nic.Snp.Start = SnpStart;
    Nic.Snp.Stop = SnpStop;
    Nic.Snp.Initialize = SnpInit;
    Nic.Snp.Shutdown = SnpShutdown;
    Nic.Snp.GetStatus = SnpGetStatus;
    Nic.Snp.ReceiveFilters = SnpFilters;
    Nic.Snp.Mode = &Nic.Mode;
    Nic.Mode.HwAddressSize = 6;
    Nic.Mode.MediaPresentSupported = TRUE;
    Nic.Mode.ReceiveFilterMask = 0x1F;
    const UINT8 Mac[6] = {0x02, 0x00, 0x5E, 0x0A, 0xBC, 0x01};
    std::memcpy(Nic.Mode.CurrentAddress.Addr, Mac, 6);
    Nic.Aip.GetInformation = AipGet;
  }
  void TearDown() override {
    // Handle is still NULL when a test did not call Install, and then there is nothing to
    // uninstall. The interfaces lie inside the fixture, so they must leave the database before it
    // is destroyed.
    if (Nic.Handle != nullptr) {
      gBS->UninstallProtocolInterface(Nic.Handle, (EFI_GUID *)&gEfiSimpleNetworkProtocolGuid, &Nic.Snp);
      if (WithAip) gBS->UninstallProtocolInterface(Nic.Handle, (EFI_GUID *)&gEfiAdapterInformationProtocolGuid, &Nic.Aip);
      if (!Nic.Path.empty())
        gBS->UninstallProtocolInterface(Nic.Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, Nic.Path.data());
    }
    gNic = nullptr;
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Puts the card's protocols on a new handle, with a VLAN node for a non-zero Vlan and adapter
  // information if Aip is set. The path is complete before it is installed, because only its
  // address is handed over.
  void Install(UINT16 Vlan, bool Aip) {
    // PCI node, MAC node, VLAN node (when Vlan), end.
    Nic.Path = {1, 1, 6, 0, 0, 3};
    std::vector<UINT8> MacNode(37, 0);
    MacNode[0] = 3, MacNode[1] = 11, MacNode[2] = 37;
    Nic.Path.insert(Nic.Path.end(), MacNode.begin(), MacNode.end());
    // The VLAN id is stored low byte first: 5 becomes the bytes 5, 0.
    if (Vlan != 0) Nic.Path.insert(Nic.Path.end(), {3, 20, 6, 0, (UINT8)Vlan, (UINT8)(Vlan >> 8)});
    Nic.Path.insert(Nic.Path.end(), {0x7F, 0xFF, 4, 0});
    // Handle is NULL here, so this call creates it; the later ones add their protocol to the same
    // handle.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Nic.Handle, (EFI_GUID *)&gEfiSimpleNetworkProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Nic.Snp), EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Nic.Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid,
                                            EFI_NATIVE_INTERFACE, Nic.Path.data()), EFI_SUCCESS);
    if (Aip) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&Nic.Handle, (EFI_GUID *)&gEfiAdapterInformationProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &Nic.Aip), EFI_SUCCESS);
    }
    WithAip = Aip;
  }
  // Gives the MAC text as a narrow string and frees the pool string that NetMacText returned.
  // Narrowing loses nothing, as the text is hex digits and a backslash.
  std::string MacText() {
    CHAR16 *Text = nullptr;
    EXPECT_EQ(NetMacText(Nic.Handle, &Text), EFI_SUCCESS);
    std::string Out;
    for (CHAR16 *C = Text; C && *C; C++) Out += (char)*C;
    PoolFree(Text);
    return Out;
  }

  FakeNic Nic;
  bool WithAip = false;
};

TEST_F(NetNic, MacTextCarriesTheVlanId) {
  Install(5, false);
  EXPECT_EQ(MacText(), "02005E0ABC01\\0005");
  EXPECT_EQ(NetVlanIdOfHandle(Nic.Handle), 5);
}

TEST_F(NetNic, MacTextWithoutVlanAndAMalformedPathEndsTheWalk) {
  Install(0, false);
  EXPECT_EQ(MacText(), "02005E0ABC01");
  // An address size beyond what a MAC record holds is the adapter's error.
  Nic.Mode.HwAddressSize = 33;
  CHAR16 *Text = nullptr;
  EXPECT_EQ(NetMacText(Nic.Handle, &Text), EFI_DEVICE_ERROR);
  EXPECT_EQ(Text, nullptr);
  Nic.Mode.HwAddressSize = 6;
  // A node cannot be shorter than its own 4-byte header, and a length of 0 would keep a walk in
  // place forever. Ending the walk gives id 0, meaning no VLAN.
  Nic.Path[3] = 0, Nic.Path[2] = 2;  // first node claims 2 bytes: the walk stops there
  EXPECT_EQ(NetVlanIdOfHandle(Nic.Handle), 0);
}

TEST_F(NetNic, ProbeLeavesEachStateAsFound) {
  Install(0, false);
  struct Case {
    UINT32 State;
    bool Link;
    std::vector<std::string> Calls;
  } Cases[] = {
      {0, true, {"GetStatus", "Start", "Initialize", "Shutdown", "Stop"}},
      {1, false, {"GetStatus", "Initialize", "Shutdown"}},
      {2, true, {"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}},
  };
  for (const Case &C : Cases) {
    Nic.Calls.clear();
    Nic.Mode.State = C.State;
    Nic.LinkUp = C.Link;
    // A stale FALSE forces the probe to restart the card, since TRUE would be believed at once.
    Nic.Mode.MediaPresent = FALSE;
    Nic.Mode.ReceiveFilterSetting = C.State == 2 ? 0x07 : 0;
    Nic.Mode.MCastFilterCount = C.State == 2 ? 2 : 0;
    Nic.Mode.MCastFilter[1].Addr[0] = 0x01;
    // Neither of the expected answers, so a result that was never written is noticed.
    EFI_STATUS Media = EFI_DEVICE_ERROR;
    EXPECT_EQ(NetQueryMediaState(Nic.Handle, 0, &Media), EFI_SUCCESS) << C.State;
    // Shutdown clears MediaPresent again, so a stopped card with a link reports EFI_SUCCESS only
    // if the probe reads the flag between Initialize and Shutdown.
    EXPECT_EQ(Media, C.Link ? EFI_SUCCESS : EFI_NO_MEDIA) << C.State;
    EXPECT_EQ(Nic.Calls, C.Calls) << C.State;
    EXPECT_EQ(Nic.Mode.State, C.State);
    if (C.State == 2) {
      EXPECT_EQ(Nic.Mode.ReceiveFilterSetting, 0x07u);
      EXPECT_EQ(Nic.Mode.MCastFilterCount, 2u);
      EXPECT_EQ(Nic.Mode.MCastFilter[1].Addr[0], 0x01);
    }
  }
  // A multicast count beyond the filter's 16 entries is not copied past them.
  Nic.Calls.clear();
  Nic.Mode.State = 2;
  Nic.Mode.MediaPresent = FALSE;
  Nic.Mode.MCastFilterCount = 200;
  EFI_STATUS Media = EFI_DEVICE_ERROR;
  EXPECT_EQ(NetQueryMediaState(Nic.Handle, 0, &Media), EFI_SUCCESS);
  // The restart zeroed the count, so this value comes from the restoring ReceiveFilters call, with
  // 200 cut down to the size of the filter array.
  EXPECT_EQ(Nic.Mode.MCastFilterCount, (UINT32)MAX_MCAST_FILTER_CNT);
  // Present already: nothing is restarted.
  Nic.Calls.clear();
  Nic.Mode.MediaPresent = TRUE;
  BOOLEAN Present = FALSE;
  EXPECT_EQ(NetProbeMediaBySnp(Nic.Handle, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  EXPECT_EQ(Nic.Calls, std::vector<std::string>{"GetStatus"});
  Nic.Mode.MediaPresentSupported = FALSE;
  EXPECT_EQ(NetProbeMediaBySnp(Nic.Handle, &Present), EFI_UNSUPPORTED);
  Nic.Mode.MediaPresentSupported = TRUE;
  Nic.Mode.MediaPresent = FALSE;
  // One past the initialized state: the probe knows no way back to it and must refuse.
  Nic.Mode.State = 3;
  EXPECT_EQ(NetProbeMediaBySnp(Nic.Handle, &Present), EFI_DEVICE_ERROR);
}

TEST_F(NetNic, AdapterInformationAnswersWithoutARestart) {
  Install(0, true);
  Nic.Mode.State = 2;
  // One answer of the adapter information protocol and what must come of it. Only EFI_UNSUPPORTED
  // falls back to the simple network probe, which finds no link here because LinkUp stays false;
  // another error is returned as it is.
  struct Case {
    EFI_STATUS AipStatus, AipMedia;
    UINTN Size;
    EFI_STATUS Result, Media;
    bool Probed;
  } Cases[] = {
      {EFI_SUCCESS, EFI_SUCCESS, sizeof(EFI_STATUS), EFI_SUCCESS, EFI_SUCCESS, false},
      {EFI_SUCCESS, EFI_NO_MEDIA, sizeof(EFI_STATUS), EFI_SUCCESS, EFI_NO_MEDIA, false},
      {EFI_DEVICE_ERROR, 0, 0, EFI_DEVICE_ERROR, EFI_SUCCESS, false},
      {EFI_UNSUPPORTED, 0, 0, EFI_SUCCESS, EFI_NO_MEDIA, true},
      // A block too short to hold its one field is not read.
      {EFI_SUCCESS, EFI_NO_MEDIA, 2, EFI_DEVICE_ERROR, EFI_SUCCESS, false},
  };
  for (const Case &C : Cases) {
    Nic.Calls.clear();
    Nic.AipStatus = C.AipStatus;
    Nic.AipMedia = C.AipMedia;
    Nic.AipSize = C.Size;
    // A value no row expects. The failing rows want EFI_SUCCESS, so the query has to set Media
    // before it asks the adapter.
    EFI_STATUS Media = 0x55;
    EXPECT_EQ(NetQueryMediaState(Nic.Handle, 0, &Media), C.Result);
    EXPECT_EQ(Media, C.Media);
    // The simple network probe begins with GetStatus, so that name in the log tells whether it
    // ran.
    bool Probed = std::find(Nic.Calls.begin(), Nic.Calls.end(), "GetStatus") != Nic.Calls.end();
    EXPECT_EQ(Probed, C.Probed);
  }
}

TEST_F(NetNic, NoSimpleNetworkIsAnInvalidParameter) {
  EFI_HANDLE Other = nullptr;
  // A single byte stands in for the adapter protocol. The query must reject the handle for its
  // missing simple network before it calls through this interface.
  static UINT8 Marker;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Other, (EFI_GUID *)&gEfiAdapterInformationProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EFI_STATUS Media = EFI_NO_MEDIA;
  EXPECT_EQ(NetQueryMediaState(Other, 0, &Media), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Media, EFI_SUCCESS);
  gBS->UninstallProtocolInterface(Other, (EFI_GUID *)&gEfiAdapterInformationProtocolGuid, &Marker);
}

TEST_F(NetUtil, Ip6Predicates) {
  EFI_IPv6_ADDRESS A = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_TRUE(Ip6AddrIsLinkLocal(&A));
  // Link-local needs the 54 bits after the FE80::/10 prefix to be zero, and this sets one of them.
  A.Addr[7] = 1;  // FE80:0:0:1::1
  EXPECT_FALSE(Ip6AddrIsLinkLocal(&A));
  // 0xC0 and 0x80 differ in their second bit, which lies within the 10-bit prefix, so this is not
  // link-local.
  EFI_IPv6_ADDRESS B = {{0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_FALSE(Ip6AddrIsLinkLocal(&B));
  EFI_IPv6_ADDRESS Zero = {};
  EXPECT_TRUE(Ip6AddrIsUnspecified(&Zero));
  EXPECT_FALSE(Ip6AddrIsUnspecified(&B));
}

}  // namespace

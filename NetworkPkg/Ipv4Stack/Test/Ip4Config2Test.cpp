// The configuration protocol of the Ipv4Stack image on virtual NICs: the
// interface names across starts and stops, the variable byte for byte and
// what start does with a damaged one, the items' statuses, and the stored
// settings applied again at the next start.
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Ip4.h>
#include <Protocol/Arp.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4Config2.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The UEFI services take a GUID through a non-const pointer, while the protocol GUIDs are handed
// in here as const, so the const is cast away for the call.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

using Bytes = std::vector<UINT8>;

EFI_IPv4_ADDRESS V4(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return {{A, B, C, D}}; }

// The ones'-complement sum of little-endian 16-bit words, written here
// again so that the driver's checksum is checked against another sum.
UINT16 Sum16(const Bytes &Data) {
  // Each addition is folded at once: the largest value, 0xFFFF + 0xFFFF = 0x1FFFE, folds to
  // 0xFFFF, so a single fold per word is enough. With an odd length the last byte counts as the
  // low half of a word whose high half is zero.
  UINT32 Sum = 0;
  for (size_t I = 0; I < Data.size(); I += 2) {
    Sum += Data[I] | (I + 1 < Data.size() ? Data[I + 1] << 8 : 0);
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}
void SetChecksum(Bytes &Var) {
  // The field must be zero while the sum is taken, or the old checksum would go into the new one.
  // With the complement stored, Sum16 over the finished variable gives 0xFFFF, since a value plus
  // its complement has every bit set.
  Var[0] = Var[1] = 0;
  UINT16 Check = (UINT16)~Sum16(Var);
  Var[0] = (UINT8)Check;
  Var[1] = (UINT8)(Check >> 8);
}
void Put16(Bytes &At, size_t Offset, UINT16 Value) {
  At[Offset] = (UINT8)Value;
  At[Offset + 1] = (UINT8)(Value >> 8);
}
// Both halves go out low half first, so the value is little-endian like the 16-bit fields.
void Put32(Bytes &At, size_t Offset, UINT32 Value) {
  Put16(At, Offset, (UINT16)Value);
  Put16(At, Offset + 2, (UINT16)(Value >> 16));
}

// A variable made by hand from (type, data) in record order.
Bytes MakeVariable(const std::vector<std::pair<UINT32, Bytes>> &Items) {
  // Layout: a 4-byte header (checksum, record count), then 12 bytes per record (data offset at 0,
  // data size at 4, type at 8), then the data. Bytes 2 and 3 of a record stay zero.
  size_t Size = 4;
  for (auto &Each : Items) Size += 12 + Each.second.size();
  Bytes Var(Size, 0);
  Put16(Var, 2, (UINT16)Items.size());
  // Records grow from the front and data from the back, so the first record's data ends the
  // variable. For a policy and an 8-byte address the size is 4 + 24 + 12 = 40: Heap drops to 36
  // for the policy, then to 28 for the address, just where the records end.
  size_t Heap = Size;
  for (size_t I = 0; I < Items.size(); I++) {
    Heap -= Items[I].second.size();
    std::memcpy(Var.data() + Heap, Items[I].second.data(), Items[I].second.size());
    Put16(Var, 4 + 12 * I, (UINT16)Heap);
    Put32(Var, 4 + 12 * I + 4, (UINT32)Items[I].second.size());
    Put32(Var, 4 + 12 * I + 8, Items[I].first);
  }
  // The checksum comes last because it covers the header, the records and the data.
  SetChecksum(Var);
  return Var;
}

// The MakeVariable layout spelled out as bytes, so that the expected default does not depend on
// that helper. One record of type 1 points to 4 zero bytes at offset 16. The words after the
// checksum add up to 1 + 16 + 4 + 1 = 22, and the complement of 22 is 0xFFE9, stored low byte
// first.
const Bytes kStaticDefault = {0xE9, 0xFF, 1, 0, 16, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

class Ip4Config2 : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Time is virtual before the image starts, so the tests decide through RunFor how much of it
    // passes, and a DHCP exchange costs no real waiting.
    Host::Clock::SetVirtual(true);
    // The image finds the deferred-call protocol at its start.
    Host::Network::InstallDpc();
    ASSERT_EQ(Host::Images::LoadFromFile(IPV4_STACK_IMAGE, &Image), EFI_SUCCESS)
        << Host::Images::LastLoadProblem();
    ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->HandleProtocol(Image, G(gEfiDriverBindingProtocolGuid), (VOID **)&Binding), EFI_SUCCESS);
  }
  void TearDown() override {
    // The image is still null if SetUp failed before or while loading it. Expecting success here
    // also makes each test check that the driver can be unloaded from whatever state the test
    // left.
    if (Image != nullptr) EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
    // Polled after the unload but before the assertions are read, so an assertion raised by this
    // last poll still fails the test.
    Host::Network::Poll();
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  EFI_HANDLE AddNic(UINT8 Last = 1, Host::Network::ScriptedPeer **Peer = nullptr) {
    Host::Network::NicOptions Options;
    // Last sets both the last MAC byte and the PCI device number, so NICs in one test need
    // different values to be told apart.
    Options.Mac[5] = Last;
    Options.PciDevice = (UINT8)(3 + Last);
    auto Link = std::make_unique<Host::Network::ScriptedPeer>();
    // The pointer is taken before the link is moved into the NIC. The caller borrows it and must
    // not free it.
    if (Peer != nullptr) *Peer = Link.get();
    return Host::Network::AddNic(std::move(Link), Options);
  }
  // Moves the virtual clock on in 10 ms steps, polling the NICs.
  void RunFor(UINT64 Ms) {
    // Ms is divided by the step, so a remainder under 10 ms is dropped: RunFor(500) makes 50
    // steps, RunFor(5) none. The clock moves before the poll, so a poll sees the time its step has
    // reached.
    for (UINT64 I = 0; I < Ms / 10; I++) {
      Host::Clock::Advance(10ULL * 1000 * 1000);
      Host::Network::Poll();
    }
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config(EFI_HANDLE Nic) {
    // Stays null when the protocol is not on the NIC, which is how Stop and Start tell whether the
    // driver is running there.
    EFI_IP4_CONFIG2_PROTOCOL *Cfg = nullptr;
    gBS->HandleProtocol(Nic, G(gEfiIp4Config2ProtocolGuid), (VOID **)&Cfg);
    return Cfg;
  }
  // The service's managed-network child: stopping it stops the controller.
  EFI_HANDLE ManagedChild(EFI_HANDLE Nic) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EFI_HANDLE Found = nullptr;
    // This first query just checks that the NIC carries the managed-network service; its entries
    // are freed unread and Count is used again below.
    if (gBS->OpenProtocolInformation(Nic, G(gEfiManagedNetworkServiceBindingProtocolGuid), &Entries, &Count) !=
        EFI_SUCCESS)
      return nullptr;
    gBS->FreePool(Entries);
    EFI_HANDLE *Handles = nullptr;
    if (gBS->LocateHandleBuffer(ByProtocol, G(gEfiManagedNetworkProtocolGuid), nullptr, &Count, &Handles) !=
        EFI_SUCCESS)
      return nullptr;
    // Other managed-network children may exist, on this NIC or another, so the match is the one
    // opened by a driver on behalf of this NIC's handle. Found ends the outer loop; the openers
    // are freed for each handle before that.
    for (UINTN I = 0; I < Count && Found == nullptr; I++) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Openers = nullptr;
      UINTN N = 0;
      gBS->OpenProtocolInformation(Handles[I], G(gEfiManagedNetworkProtocolGuid), &Openers, &N);
      for (UINTN J = 0; J < N; J++)
        if (Openers[J].ControllerHandle == Nic && (Openers[J].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) Found = Handles[I];
      gBS->FreePool(Openers);
    }
    gBS->FreePool(Handles);
    return Found;
  }
  void Stop(EFI_HANDLE Nic) {
    EFI_HANDLE Child = ManagedChild(Nic);
    ASSERT_NE(Child, nullptr);
    // Naming Image limits the disconnect to this driver, so the drivers below it stay on the NIC
    // and Start can connect again. The protocol gone from the NIC is the proof that the service
    // really stopped.
    ASSERT_EQ(gBS->DisconnectController(Child, Image, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Config(Nic), nullptr);
  }
  void Start(EFI_HANDLE Nic) {
    ASSERT_EQ(gBS->ConnectController(Nic, nullptr, nullptr, FALSE), EFI_SUCCESS);
    ASSERT_NE(Config(Nic), nullptr);
  }
  // The returned pointer points into Store, so it is good until Store is changed or destroyed. The
  // NIC must be started, since Config's result is used unchecked.
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info(EFI_HANDLE Nic, Bytes &Store) {
    UINTN Size = 0;
    EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
    // A size of zero with no buffer asks for the length. It has to be asked because the route
    // table follows the structure and its length varies: two routes of 12 bytes add 24.
    if (Cfg->GetData(Cfg, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
    Store.assign(Size, 0);
    if (Cfg->GetData(Cfg, Ip4Config2DataTypeInterfaceInfo, &Size, Store.data()) != EFI_SUCCESS) return nullptr;
    return reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Store.data());
  }
  std::u16string Name(EFI_HANDLE Nic) {
    Bytes Store;
    EFI_IP4_CONFIG2_INTERFACE_INFO *I = Info(Nic, Store);
    // The name is copied into a string of its own because Store, which holds the original, ends
    // with this function.
    return I == nullptr ? u"" : std::u16string(I->Name);
  }
  bool Variable(const char16_t *Name, Bytes &Out) {
    UINTN Size = 0;
    UINT32 Attributes = 0;
    // The same size query as for the protocol: a variable that does not exist gives another
    // status, and the function returns false with Out untouched.
    if (gRT->GetVariable((CHAR16 *)Name, G(gEfiIp4Config2ProtocolGuid), &Attributes, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
      return false;
    Out.assign(Size, 0);
    EXPECT_EQ(gRT->GetVariable((CHAR16 *)Name, G(gEfiIp4Config2ProtocolGuid), &Attributes, &Size, Out.data()),
              EFI_SUCCESS);
    // Checked at each read, so every test that looks at the variable also checks that it is
    // non-volatile and not open to runtime access.
    EXPECT_EQ(Attributes, (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
    return true;
  }
  void PutVariable(const char16_t *Name, const Bytes &Data) {
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name, G(gEfiIp4Config2ProtocolGuid),
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Data.size(),
                               (VOID *)Data.data()),
              EFI_SUCCESS);
  }
  void DeleteVariable(const char16_t *Name) {
    // A SetVariable call with no data and no attributes is the UEFI way to delete a variable.
    gRT->SetVariable((CHAR16 *)Name, G(gEfiIp4Config2ProtocolGuid), 0, 0, nullptr);
  }
  EFI_STATUS SetStatic(EFI_IP4_CONFIG2_PROTOCOL *Cfg) {
    UINT32 Policy = Ip4Config2PolicyStatic;
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {V4(192, 0, 2, 2), V4(255, 255, 255, 0)};
    EFI_IPv4_ADDRESS Gateway = V4(192, 0, 2, 1);
    EFI_IPv4_ADDRESS Dns[2] = {V4(192, 0, 2, 53), V4(192, 0, 2, 54)};
    // The order matters. The policy goes first because address, gateway and DNS server are
    // write-protected under DHCP, and the address goes before the gateway because a gateway is
    // judged against the subnet. The first refusal stops the sequence and is the status returned.
    EFI_STATUS Status = Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Policy);
    if (Status == EFI_SUCCESS) Status = Cfg->SetData(Cfg, Ip4Config2DataTypeManualAddress, 8, &Manual);
    if (Status == EFI_SUCCESS) Status = Cfg->SetData(Cfg, Ip4Config2DataTypeGateway, 4, &Gateway);
    if (Status == EFI_SUCCESS) Status = Cfg->SetData(Cfg, Ip4Config2DataTypeDnsServer, 8, Dns);
    return Status;
  }

  EFI_HANDLE Image = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
};

TEST_F(Ip4Config2, InterfacesTakeTheSmallestFreeNumber) {
  // Numbers are given at start, not when a NIC is added, and do not belong to a NIC. A begins as
  // eth0, loses that number to D while stopped, and comes back as eth1 in the gap B left. With 0,
  // 1 and 2 then taken, E gets eth3.
  EFI_HANDLE A = AddNic(1), B = AddNic(2), C = AddNic(3);
  Start(A);
  Start(B);
  Start(C);
  EXPECT_EQ(Name(A), u"eth0");
  EXPECT_EQ(Name(B), u"eth1");
  EXPECT_EQ(Name(C), u"eth2");
  // The first gap is taken, then the number after the last.
  Stop(A);
  EFI_HANDLE D = AddNic(4);
  Start(D);
  EXPECT_EQ(Name(D), u"eth0");
  Stop(B);
  Start(A);
  EXPECT_EQ(Name(A), u"eth1");
  EFI_HANDLE E = AddNic(5);
  Start(E);
  EXPECT_EQ(Name(E), u"eth3");
  // Each has its variable, named after it.
  Bytes Var;
  for (const char16_t *Each : {u"eth0", u"eth1", u"eth2", u"eth3"}) EXPECT_TRUE(Variable(Each, Var));
}

TEST_F(Ip4Config2, TheVariableHoldsTheKeptItemsByteForByte) {
  EFI_HANDLE Nic = AddNic();
  Start(Nic);
  Bytes Var;
  ASSERT_TRUE(Variable(u"eth0", Var));
  // Starting with no stored variable already writes one, holding the static policy alone.
  EXPECT_EQ(Var, kStaticDefault);

  EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
  ASSERT_EQ(SetStatic(Cfg), EFI_SUCCESS);
  ASSERT_TRUE(Variable(u"eth0", Var));
  // Records in type order, the data packed from the end: the policy's last.
  Bytes Expected(4 + 4 * 12 + 4 + 8 + 4 + 8, 0);
  // The size is 4 + 48 + 24 = 76, with the data starting at 52.
  Put16(Expected, 2, 4);
  // Counted down from 76: policy 76 - 4 = 72, address 72 - 8 = 64, gateway 64 - 4 = 60, DNS
  // servers 60 - 8 = 52. The types run from 1 to 4 in the same order, hence I + 1 below.
  const UINT32 Offsets[4] = {72, 64, 60, 52}, Sizes[4] = {4, 8, 4, 8};
  for (UINT32 I = 0; I < 4; I++) {
    Put16(Expected, 4 + 12 * I, (UINT16)Offsets[I]);
    Put32(Expected, 4 + 12 * I + 4, Sizes[I]);
    Put32(Expected, 4 + 12 * I + 8, I + 1);
  }
  // In memory order, which is the reverse of the record order: DNS servers, gateway, address with
  // mask, policy.
  const UINT8 Data[] = {192, 0, 2, 53, 192, 0, 2, 54, 192, 0, 2, 1, 192, 0, 2, 2, 255, 255, 255, 0, 0, 0, 0, 0};
  std::memcpy(Expected.data() + 52, Data, sizeof(Data));
  SetChecksum(Expected);
  EXPECT_EQ(Var, Expected);
  // The comparison above relies on SetChecksum; this checks the driver's own bytes without it.
  EXPECT_EQ(Sum16(Var), 0xFFFF);

  // Under DHCP the policy alone is kept: the items were emptied, and the
  // servers a lease brings are not saved.
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  ASSERT_TRUE(Variable(u"eth0", Var));
  Bytes DhcpOnly = MakeVariable({{1, {1, 0, 0, 0}}});
  EXPECT_EQ(Var, DhcpOnly);
}

TEST_F(Ip4Config2, TheStoredSettingsComeBackAtTheNextStart) {
  EFI_HANDLE Nic = AddNic();
  Start(Nic);
  ASSERT_EQ(SetStatic(Config(Nic)), EFI_SUCCESS);
  Bytes Before;
  ASSERT_TRUE(Variable(u"eth0", Before));
  // The controller is stopped and started while the variable stays, so what is read from here on
  // can come only from the store.
  Stop(Nic);
  Start(Nic);
  Bytes Store;
  EFI_IP4_CONFIG2_INTERFACE_INFO *I = Info(Nic, Store);
  ASSERT_NE(I, nullptr);
  // These literals hold zero bytes, so they are compared by an explicit length and not as strings.
  EXPECT_EQ(std::memcmp(&I->StationAddress, "\xC0\x00\x02\x02", 4), 0);
  EXPECT_EQ(std::memcmp(&I->SubnetMask, "\xFF\xFF\xFF\x00", 4), 0);
  // The subnet's route and the default route, longest prefix first.
  ASSERT_EQ(I->RouteTableSize, 2u);
  EXPECT_EQ(std::memcmp(&I->RouteTable[0], "\xC0\x00\x02\x00\xFF\xFF\xFF\x00\x00\x00\x00\x00", 12), 0);
  EXPECT_EQ(std::memcmp(&I->RouteTable[1], "\x00\x00\x00\x00\x00\x00\x00\x00\xC0\x00\x02\x01", 12), 0);
  // The table lies directly behind the structure in the caller's buffer, so the pointer must lead
  // into Store and not into the driver's memory.
  EXPECT_EQ((UINT8 *)I->RouteTable, Store.data() + sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  EXPECT_EQ(I->HwAddressSize, 6u);
  EXPECT_EQ(I->HwAddress.Addr[5], 1);
  EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
  EFI_IPv4_ADDRESS Dns[3] = {};
  UINTN Size = sizeof(Dns);
  ASSERT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeDnsServer, &Size, Dns), EFI_SUCCESS);
  // Room for three servers was offered; the size comes back as the 8 bytes that two of them take.
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Dns[1].Addr[3], 54);
  Bytes After;
  ASSERT_TRUE(Variable(u"eth0", After));
  // Applying the stored settings must leave the variable as it was, not lose or reorder an item.
  EXPECT_EQ(After, Before);
}

TEST_F(Ip4Config2, ADamagedVariableIsReplacedWithTheDefaults) {
  Bytes Good = MakeVariable({{1, {0, 0, 0, 0}}, {2, {192, 0, 2, 2, 255, 255, 255, 0}}});
  Bytes Flipped = Good;
  // Byte 37 of 40, inside the policy's data. The checksum is left alone here, so the mismatch is
  // what gives the damage away.
  Flipped[Flipped.size() - 3] ^= 0x10;
  Bytes PastEnd = Good;
  Put16(PastEnd, 4 + 12, (UINT16)(Good.size() - 4));  // 8 bytes from 4 before the end
  // This and the next two cases get a fresh checksum, so the sum passes and the check of the field
  // itself has to catch them. Here the record claims bytes 36 to 44 of a 40-byte variable.
  SetChecksum(PastEnd);
  Bytes UnknownType = Good;
  // Offset 24 is the second record's type field. The highest type in use is 4, so 5 is the first
  // unknown one.
  Put32(UnknownType, 4 + 12 + 8, 5);
  SetChecksum(UnknownType);
  Bytes TooManyRecords = Good;
  // Forty records would need 4 + 480 bytes, far more than the 40 there are.
  Put16(TooManyRecords, 2, 40);
  SetChecksum(TooManyRecords);
  // Its one word is 0xFFFF, so the checksum would pass; what is wrong is the length, shorter than
  // the 4-byte header.
  Bytes Stub = {0xFF, 0xFF};
  // The interface information is never taken from the variable.
  Bytes WithInfo = MakeVariable({{0, Bytes(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO), 0x41)}, {1, {0, 0, 0, 0}}});
  // Whole, but holding what the driver refuses: dropped, the rest kept.
  Bytes NetworkAddress = MakeVariable({{1, {0, 0, 0, 0}}, {2, {10, 0, 0, 0, 255, 0, 0, 0}}});
  // The policies are 0 for static and 1 for DHCP. Once the refused value is dropped nothing but
  // the default policy is left, so the result is the default variable.
  Bytes PolicySeven = MakeVariable({{1, {7, 0, 0, 0}}});
  struct Case {
    const char *What;
    Bytes Var;
    bool Replaced;
  } Cases[] = {{"one flipped byte", Flipped, true},      {"a record past the end", PastEnd, true},
               {"an unknown data type", UnknownType, true}, {"more records than bytes", TooManyRecords, true},
               {"two bytes", Stub, true},                  {"interface information", WithInfo, false},
               {"a network's address", NetworkAddress, true}, {"policy 7", PolicySeven, true}};
  EFI_HANDLE Nic = AddNic();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Written while the NIC is stopped, because the variable is read at start.
    PutVariable(u"eth0", C.Var);
    Start(Nic);
    Bytes Var;
    ASSERT_TRUE(Variable(u"eth0", Var));
    // Interface information is the one case left as it stands: the record is ignored but the
    // variable is not rewritten.
    EXPECT_EQ(Var, C.Replaced ? kStaticDefault : C.Var);
    EXPECT_EQ(Name(Nic), u"eth0");
    Bytes Store;
    EFI_IP4_CONFIG2_INTERFACE_INFO *I = Info(Nic, Store);
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I->StationAddress.Addr[0], 0);
    // Stopping frees eth0, so the next case's start takes the same name and reads the variable
    // just put there.
    Stop(Nic);
  }
  // The good one is applied.
  PutVariable(u"eth0", Good);
  Start(Nic);
  Bytes Store;
  // The counterpart to the cases above: it shows that they failed through their damage and not
  // through MakeVariable's layout.
  EXPECT_EQ(Info(Nic, Store)->StationAddress.Addr[0], 192);
}


// A store that takes no writes keeps the settings from being kept, not the
// controller from starting or being configured.
TEST_F(Ip4Config2, AStoreThatCannotBeWrittenStillStartsTheController) {
  EFI_HANDLE Nic = AddNic();
  Host::Runtime::SetVariableFault(Host::Runtime::VariableFault::WriteFails);
  Start(Nic);
  // Success here means the settings took effect; that they could not be saved is not reported to
  // the caller.
  EXPECT_EQ(SetStatic(Config(Nic)), EFI_SUCCESS);
  Bytes Store;
  EXPECT_EQ(Info(Nic, Store)->StationAddress.Addr[3], 2);
  // The fault is lifted before the variable is looked for, so its absence means that nothing was
  // written and not that the store is still failing.
  Host::Runtime::SetVariableFault(Host::Runtime::VariableFault::None);
  Bytes Var;
  EXPECT_FALSE(Variable(u"eth0", Var));
}

// Context is the test's int counter, which must outlive the event.
VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

// A DHCP server on the scripted link: offers and acknowledges 192.0.2.77/24
// with router 192.0.2.1 and one DNS server, and counts the discovers.
struct DhcpServer {
  // Repeated discovers count too, so a test that expects exactly 1 also shows that the client did
  // not have to ask again.
  int Discovers = 0;
  // The server must outlive the peer's traffic: the peer calls back into it.
  void AnswerOn(Host::Network::ScriptedPeer &Peer) {
    Peer.OnFrame = [this](Host::Network::ScriptedPeer &P, const Host::Network::Frame &In) { Serve(P, In); };
  }
  void Serve(Host::Network::ScriptedPeer &Peer, const Host::Network::Frame &In) {
    // Ethernet, IPv4 (no options), UDP to port 67, a request with our cookie.
    if (In.size() < 14 + 20 + 8 + 240 + 3 || In[12] != 0x08 || In[13] != 0 || In[23] != 17 || In[36] != 0 ||
        In[37] != 67) {
      return;
    }
    // The headers take 14 + 20 + 8 = 42 bytes. The length check above requires 285, so the last
    // byte read, Bootp[242] at offset 284, is inside the frame.
    const UINT8 *Bootp = &In[42];
    // The message type is found only as the first option, right after the 240 bytes of fixed
    // fields and cookie. With anything else first, Type is 0 and the frame is ignored.
    UINT8 Type = Bootp[240] == 53 ? Bootp[242] : 0;
    if (Type == 1) Discovers++;
    // A discover (1) gets an offer and a request (3) gets an acknowledgement; other messages get
    // no reply.
    if (Type != 1 && Type != 3) return;
    Bytes Reply(240, 0);
    Reply[0] = 2, Reply[1] = 1, Reply[2] = 6;
    // The client matches a reply to its request by the transaction ID, so it is copied back, as is
    // the hardware address below.
    std::memcpy(&Reply[4], &Bootp[4], 4);
    const UINT8 Yours[4] = {192, 0, 2, 77};
    std::memcpy(&Reply[16], Yours, 4);
    std::memcpy(&Reply[28], &Bootp[28], 6);
    const UINT8 Cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(&Reply[236], Cookie, 4);
    // The type is 2 for an offer and 5 for an acknowledgement. Then follow the server's
    // identifier, mask, router, DNS server and a lease time of 14 * 256 + 16 = 3600 seconds; 255
    // ends the list.
    Bytes Options = {53, 1, (UINT8)(Type == 1 ? 2 : 5), 54, 4, 192, 0, 2, 1, 1, 4, 255, 255, 255, 0,
                     3, 4, 192, 0, 2, 1, 6, 4, 192, 0, 2, 53, 51, 4, 0, 0, 14, 16, 255};
    Reply.insert(Reply.end(), Options.begin(), Options.end());
    // 28 bytes are the IPv4 and UDP headers. The options are 34 bytes, so the reply is 274 and the
    // packet 302, or 0x012E, which the next lines store high byte first.
    Bytes Ip(28 + Reply.size(), 0);
    Ip[0] = 0x45;
    Ip[2] = (UINT8)(Ip.size() >> 8), Ip[3] = (UINT8)Ip.size();
    Ip[8] = 64, Ip[9] = 17;
    Ip[12] = 192, Ip[13] = 0, Ip[14] = 2, Ip[15] = 1;
    // Sent to the broadcast address because the client has no address of its own yet.
    std::memset(&Ip[16], 0xFF, 4);
    UINT32 Sum = 0;
    // The header checksum is summed over big-endian words while its own field is still zero, so it
    // must come after the other header fields are filled in.
    for (int I = 0; I < 20; I += 2) Sum += (UINT32)(Ip[I] << 8 | Ip[I + 1]);
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    Ip[10] = (UINT8)(~Sum >> 8), Ip[11] = (UINT8)~Sum;
    Ip[20] = 0, Ip[21] = 67, Ip[22] = 0, Ip[23] = 68;
    // The UDP length counts its own 8-byte header: 8 + 274 = 282. The UDP checksum stays zero,
    // which in IPv4 means that none was computed.
    Ip[24] = (UINT8)((8 + Reply.size()) >> 8), Ip[25] = (UINT8)(8 + Reply.size());
    std::memcpy(&Ip[28], Reply.data(), Reply.size());
    const UINT8 All[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Server[6] = {0x02, 0, 0, 0, 0, 0x99};
    Peer.Inject(Host::Network::EtherFrame(All, Server, 0x0800, Ip.data(), Ip.size()));
  }
};

// A cable back under DHCP asks for a new lease; under the static policy
// it changes nothing.
TEST_F(Ip4Config2, TheCableBackUnderDhcpAsksForANewLease) {
  Host::Network::ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = AddNic(1, &Peer);
  DhcpServer Server;
  Server.AnswerOn(*Peer);
  Start(Nic);
  EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
  UINT32 Dhcp = Ip4Config2PolicyDhcp, Static = Ip4Config2PolicyStatic;
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  RunFor(500);
  // One discover was enough for the first lease, which gives the later counts a known start.
  ASSERT_EQ(Server.Discovers, 1);
  Host::Network::SetMediaPresent(Nic, false);
  RunFor(1000);
  // With the cable out the driver must stay quiet for the whole second; a discover now would blur
  // the count after the cable's return.
  EXPECT_EQ(Server.Discovers, 1);
  Host::Network::SetMediaPresent(Nic, true);
  RunFor(1000);
  EXPECT_EQ(Server.Discovers, 2);
  Bytes Store;
  EXPECT_EQ(Info(Nic, Store)->StationAddress.Addr[3], 77) << "the new lease is in force";

  // The same unplugging under the static policy is the control: the count must stay at 2.
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Static), EFI_SUCCESS);
  Host::Network::SetMediaPresent(Nic, false);
  RunFor(1000);
  Host::Network::SetMediaPresent(Nic, true);
  RunFor(1000);
  EXPECT_EQ(Server.Discovers, 2);
}

// DHCP asked for before the controller has a DHCP service starts once the
// service comes.
TEST_F(Ip4Config2, ALateDhcpServiceIsWaitedFor) {
  Host::Network::ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = AddNic(1, &Peer);
  DhcpServer Server;
  Server.AnswerOn(*Peer);
  EFI_SERVICE_BINDING_PROTOCOL *Dhcp = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiDhcp4ServiceBindingProtocolGuid), (VOID **)&Dhcp), EFI_SUCCESS);
  // Taken away before the driver starts, with the interface pointer kept in Dhcp so that the very
  // same service can be put back later.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Nic, G(gEfiDhcp4ServiceBindingProtocolGuid), Dhcp), EFI_SUCCESS);
  Start(Nic);
  EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
  UINT32 Policy = Ip4Config2PolicyDhcp;
  // Setting the policy succeeds without the service; the exchange is merely put off.
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Policy), EFI_SUCCESS);
  RunFor(500);
  EXPECT_EQ(Server.Discovers, 0);
  // Nic is not null, so the protocol is added to that handle and no new one is made. Nothing else
  // is called on the driver afterwards: the service's arrival alone must start the exchange.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Nic, G(gEfiDhcp4ServiceBindingProtocolGuid), EFI_NATIVE_INTERFACE, Dhcp),
            EFI_SUCCESS);
  RunFor(500);
  EXPECT_EQ(Server.Discovers, 1);
  Bytes Store;
  EXPECT_EQ(Info(Nic, Store)->StationAddress.Addr[3], 77);
}

// A child that asks for the default address while there is none turns the
// configuration to DHCP; the lease is applied once, and the child is usable.
TEST_F(Ip4Config2, AChildOnTheDefaultAddressGetsItFromALease) {
  Host::Network::ScriptedPeer *Peer = nullptr;
  EFI_HANDLE Nic = AddNic(1, &Peer);
  DhcpServer Server;
  Server.AnswerOn(*Peer);
  Start(Nic);
  EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
  EFI_SERVICE_BINDING_PROTOCOL *Sb = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Sb), EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Sb->CreateChild(Sb, &Child), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *Ip = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Child, G(gEfiIp4ProtocolGuid), (VOID **)&Ip), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Data = {};
  Data.DefaultProtocol = 1;
  Data.UseDefaultAddress = TRUE;
  Data.TimeToLive = 64;
  // No mapping means that there is no address yet, not that the request was refused: the child
  // stays waiting and Configure is not called again in this test.
  EXPECT_EQ(Ip->Configure(Ip, &Data), EFI_NO_MAPPING);
  UINT32 Policy = 0;
  UINTN Size = sizeof(Policy);
  ASSERT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypePolicy, &Size, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, (UINT32)Ip4Config2PolicyDhcp);

  RunFor(500);
  Bytes Store;
  EFI_IP4_CONFIG2_INTERFACE_INFO *I = Info(Nic, Store);
  ASSERT_NE(I, nullptr);
  // 0x4D is 77, the last byte of the address the server hands out.
  EXPECT_EQ(std::memcmp(&I->StationAddress, "\xC0\x00\x02\x4D", 4), 0) << "the lease was not applied";
  ASSERT_EQ(I->RouteTableSize, 2u);
  EXPECT_EQ(I->RouteTable[1].GatewayAddress.Addr[3], 1);
  EFI_IPv4_ADDRESS Dns[2] = {};
  Size = sizeof(Dns);
  ASSERT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeDnsServer, &Size, Dns), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Dns[0].Addr[3], 53);
  // The child is configured on the leased address, under the interface's
  // ARP like a child given an address of its own.
  EFI_IP4_MODE_DATA Mode = {};
  ASSERT_EQ(Ip->GetModeData(Ip, &Mode, nullptr, nullptr), EFI_SUCCESS);
  // The child became configured through the lease alone, and its mode data names the leased
  // address although the request left it open.
  EXPECT_TRUE(Mode.IsConfigured);
  EXPECT_EQ(Mode.ConfigData.StationAddress.Addr[3], 77);
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiArpProtocolGuid), nullptr, &Count, &Handles), EFI_SUCCESS);
  // A single ARP instance must exist, so the child shares the interface's and has not been given a
  // second one.
  ASSERT_EQ(Count, 1u);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Openers = nullptr;
  UINTN OpenerCount = 0;
  ASSERT_EQ(gBS->OpenProtocolInformation(Handles[0], G(gEfiArpProtocolGuid), &Openers, &OpenerCount), EFI_SUCCESS);
  int ByChild = 0;
  for (UINTN J = 0; J < OpenerCount; J++)
    if (Openers[J].ControllerHandle == Child && (Openers[J].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) ByChild++;
  // Exactly one open in the child's name: none would mean it was not tied to the ARP instance, two
  // that the lease was applied to it twice.
  EXPECT_EQ(ByChild, 1);
  gBS->FreePool(Openers);
  gBS->FreePool(Handles);
  // The exchange is over, and the lease's servers are not kept.
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiDhcp4ProtocolGuid), nullptr, &Count, &Handles), EFI_NOT_FOUND);
  Bytes Var;
  ASSERT_TRUE(Variable(u"eth0", Var));
  // Policy 1 is DHCP. It was saved although nobody called SetData: the child's request changed it.
  EXPECT_EQ(Var, MakeVariable({{1, {1, 0, 0, 0}}}));
  // DHCP again with a lease applied changes nothing: no new exchange.
  EXPECT_EQ(Server.Discovers, 1);
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  EXPECT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  RunFor(100);
  EXPECT_EQ(Server.Discovers, 1);
  EXPECT_EQ(Sb->DestroyChild(Sb, Child), EFI_SUCCESS);
}

TEST_F(Ip4Config2, SetAndGetAnswerWithTheItemsStatuses) {
  EFI_HANDLE Nic = AddNic();
  Start(Nic);
  EFI_IP4_CONFIG2_PROTOCOL *Cfg = Config(Nic);
  UINT32 Policy = Ip4Config2PolicyStatic, Two = 2, Dhcp = Ip4Config2PolicyDhcp;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Network = {V4(10, 0, 0, 0), V4(255, 0, 0, 0)};
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {V4(192, 0, 2, 2), V4(255, 255, 255, 0)};
  // Used at three sizes: 8 bytes are a list with a duplicate, 6 are not a whole number of
  // addresses, and 4 are just the first entry, a valid gateway.
  EFI_IPv4_ADDRESS Twice[2] = {V4(192, 0, 2, 1), V4(192, 0, 2, 1)};
  EFI_IPv4_ADDRESS Broadcast = V4(192, 0, 2, 255);
  EFI_IPv4_ADDRESS NoServer = V4(0, 0, 0, 0);
  UINT8 Buffer[256] = {};
  struct Case {
    const char *What;
    UINT32 Type;
    UINTN Size;
    VOID *Data;
    EFI_STATUS Expected;
  } Sets[] = {
      {"size without data", Ip4Config2DataTypePolicy, 4, nullptr, EFI_INVALID_PARAMETER},
      {"data without size", Ip4Config2DataTypePolicy, 0, &Policy, EFI_INVALID_PARAMETER},
      {"type 5", 5, 4, &Policy, EFI_UNSUPPORTED},
      {"interface information", Ip4Config2DataTypeInterfaceInfo, 4, Buffer, EFI_WRITE_PROTECTED},
      {"policy of 3 bytes", Ip4Config2DataTypePolicy, 3, &Policy, EFI_BAD_BUFFER_SIZE},
      {"policy 2", Ip4Config2DataTypePolicy, 4, &Two, EFI_INVALID_PARAMETER},
      {"address of 7 bytes", Ip4Config2DataTypeManualAddress, 7, &Manual, EFI_BAD_BUFFER_SIZE},
      {"a network address", Ip4Config2DataTypeManualAddress, 8, &Network, EFI_INVALID_PARAMETER},
      {"an address", Ip4Config2DataTypeManualAddress, 8, &Manual, EFI_SUCCESS},
      {"a gateway twice", Ip4Config2DataTypeGateway, 8, Twice, EFI_INVALID_PARAMETER},
      {"the subnet broadcast as gateway", Ip4Config2DataTypeGateway, 4, &Broadcast, EFI_INVALID_PARAMETER},
      {"gateway of 6 bytes", Ip4Config2DataTypeGateway, 6, Twice, EFI_BAD_BUFFER_SIZE},
      {"a gateway", Ip4Config2DataTypeGateway, 4, Twice, EFI_SUCCESS},
      {"DNS server 0.0.0.0", Ip4Config2DataTypeDnsServer, 4, &NoServer, EFI_INVALID_PARAMETER},
      {"DNS of 5 bytes", Ip4Config2DataTypeDnsServer, 5, Twice, EFI_BAD_BUFFER_SIZE},
  };
  // The rows run in order on one interface and build on each other: the gateway rows need the
  // address set before them, and the DNS server rows leave no server behind, which a check below
  // relies on.
  for (const Case &C : Sets) {
    EXPECT_EQ(Cfg->SetData(Cfg, (EFI_IP4_CONFIG2_DATA_TYPE)C.Type, C.Size, C.Data), C.Expected) << C.What;
  }
  EXPECT_EQ(Cfg->SetData(nullptr, Ip4Config2DataTypePolicy, 4, &Policy), EFI_INVALID_PARAMETER);

  // A refused gateway list left the routes as they were: subnet and gateway.
  Bytes Store;
  ASSERT_EQ(Info(Nic, Store)->RouteTableSize, 2u);
  // Room for the structure but not for its routes is still too small, and the size comes back with
  // the two routes of 12 bytes added.
  UINTN Size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
  EXPECT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + 24);
  Size = 0;
  EXPECT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeGateway, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  Size = 4;
  // Now the size is sufficient, so a null buffer is an error and no longer a size query.
  EXPECT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeGateway, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeGateway, nullptr, Buffer), EFI_INVALID_PARAMETER);
  // The unknown type gets a different status here than from SetData and RegisterDataNotify, which
  // answer that it is unsupported.
  EXPECT_EQ(Cfg->GetData(Cfg, (EFI_IP4_CONFIG2_DATA_TYPE)5, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeDnsServer, &Size, Buffer), EFI_NOT_FOUND);

  // Nothing changed: the events are signalled, the variable not written.
  int Signals = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountSignal, &Signals, &Event), EFI_SUCCESS);
  EXPECT_EQ(Cfg->RegisterDataNotify(Cfg, Ip4Config2DataTypePolicy, Event), EFI_SUCCESS);
  // An event can be registered once per data type. The same event for another type is accepted, so
  // Signals counts policy and DNS changes together.
  EXPECT_EQ(Cfg->RegisterDataNotify(Cfg, Ip4Config2DataTypePolicy, Event), EFI_ACCESS_DENIED);
  EXPECT_EQ(Cfg->RegisterDataNotify(Cfg, Ip4Config2DataTypeDnsServer, Event), EFI_SUCCESS);
  EXPECT_EQ(Cfg->RegisterDataNotify(Cfg, (EFI_IP4_CONFIG2_DATA_TYPE)5, Event), EFI_UNSUPPORTED);
  EXPECT_EQ(Cfg->RegisterDataNotify(Cfg, Ip4Config2DataTypePolicy, nullptr), EFI_INVALID_PARAMETER);
  EFI_IPv4_ADDRESS Dns = V4(192, 0, 2, 53);
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeDnsServer, 4, &Dns), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1);
  // With the variable gone, a write by the next two calls would bring it back, so its absence
  // afterwards proves that there was none.
  DeleteVariable(u"eth0");
  EXPECT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeDnsServer, 4, &Dns), EFI_SUCCESS);
  // One signal from the first DNS server, then one from each of the two calls that set what was
  // already set.
  EXPECT_EQ(Signals, 3);
  Bytes Var;
  EXPECT_FALSE(Variable(u"eth0", Var));

  // Under DHCP the address, gateways and servers are the lease's.
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  EXPECT_EQ(Signals, 5) << "the new policy and the emptied servers";
  EXPECT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeManualAddress, 8, &Manual), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeGateway, 4, Twice), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypeDnsServer, 4, &Dns), EFI_WRITE_PROTECTED);
  Size = sizeof(Buffer);
  // The buffer is large enough, so this status says that the item is gone, not that it did not
  // fit.
  EXPECT_EQ(Cfg->GetData(Cfg, Ip4Config2DataTypeManualAddress, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Info(Nic, Store)->StationAddress.Addr[0], 0) << "the manual address left with the static policy";

  // Both registrations are taken back before the event is closed, so the driver is left with no
  // reference to a closed event.
  EXPECT_EQ(Cfg->UnregisterDataNotify(Cfg, Ip4Config2DataTypePolicy, Event), EFI_SUCCESS);
  EXPECT_EQ(Cfg->UnregisterDataNotify(Cfg, Ip4Config2DataTypePolicy, Event), EFI_NOT_FOUND);
  EXPECT_EQ(Cfg->UnregisterDataNotify(Cfg, (EFI_IP4_CONFIG2_DATA_TYPE)5, Event), EFI_NOT_FOUND);
  EXPECT_EQ(Cfg->UnregisterDataNotify(Cfg, Ip4Config2DataTypeDnsServer, Event), EFI_SUCCESS);
  gBS->CloseEvent(Event);

  // The exchange under way (nobody answers) ends with the controller's stop.
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiDhcp4ProtocolGuid), nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // Stopping the DHCP child alone ends the exchange and leaves the service;
  // DHCP set again without a lease starts another.
  EFI_HANDLE DhcpChild = Handles[0];
  // The child's handle is copied out first because it lies in the buffer freed here.
  gBS->FreePool(Handles);
  EXPECT_EQ(gBS->DisconnectController(DhcpChild, Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiDhcp4ProtocolGuid), nullptr, &Count, &Handles), EFI_NOT_FOUND);
  // The same interface pointer as before shows that the service stayed up and was not stopped and
  // started again.
  ASSERT_EQ(Config(Nic), Cfg);
  // The policy is already DHCP, yet without a lease setting it again starts a new exchange. With a
  // lease in force the same call starts none.
  ASSERT_EQ(Cfg->SetData(Cfg, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiDhcp4ProtocolGuid), nullptr, &Count, &Handles), EFI_SUCCESS);
  gBS->FreePool(Handles);
  Stop(Nic);
  // Stopping the controller must take the running exchange's DHCP child with it.
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, G(gEfiDhcp4ProtocolGuid), nullptr, &Count, &Handles), EFI_NOT_FOUND);
}

}  // namespace

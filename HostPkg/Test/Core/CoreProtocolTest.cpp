// The protocol database: handles, installs, open records, notifications and
// the locate services.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "CoreTestOpens.h"
#include "CoreTestPaths.h"

namespace {

using namespace Host;

// Exercises the handle and protocol database through the boot services, from installing and
// locating to opening, notifying and removing. Tests install marker pointers under a few private
// GUIDs, then check the status of each call and what the database reports afterwards. Failed calls
// are followed up as well, since many of them must leave handles, records and output pointers in a
// defined state. The fixture resets the core around each test and checks that pool handed out by a
// service has been freed. Its helpers create handles, supply agents for open calls and collect
// search results.
EFI_GUID kProtoA = {0x6a1e0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
EFI_GUID kProtoB = {0x6a1e0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
EFI_GUID kProtoC = {0x6a1e0003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
// Kept apart from the A, B and C GUIDs so that handles made as agents do not turn up in
// by-protocol searches for those. They do count in a search for all handles.
EFI_GUID kImageMark = {
    0x6a1e00ff, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0xff}};
EFI_GUID kDevicePath = gEfiDevicePathProtocolGuid;

// The database is tested on the addresses of these, not their values. Four distinct objects let a
// test tell a replaced or wrong interface from the right one.
int gIfaceA = 1, gIfaceB = 2, gIfaceC = 3, gIfaceA2 = 4;

// The result points into the vector's storage, so the vector must outlive any installation that
// uses it and must not grow meanwhile.
EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<UINT8> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

class CoreProtocols : public ::testing::Test {
 protected:
  void SetUp() override { Core::Reset(); }
  void TearDown() override {
    // No service may leak the pool it hands out.
    EXPECT_TRUE(Memory::Outstanding().empty());
    // Checked before the reset, so the state is the one the test left. Tests may end with handles
    // still installed: the database's own memory does not count as outstanding pool.
    EXPECT_EQ(Memory::BadFreeCount(), 0u);
    Core::Reset();
  }

  // Handle is a by-value copy that the service may write. Passing null makes a new handle, which
  // comes back as the result; passing an existing one adds the protocol to it and returns the same
  // value. A refused install is reported but does not stop the test.
  static EFI_HANDLE Install(EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr) {
    EXPECT_EQ(Bs::InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface),
              EFI_SUCCESS);
    return Handle;
  }
  // A handle to act as an agent (an image or a driver).
  static EFI_HANDLE Agent() {
    // Both statics live across tests, so the index keeps growing and the modulo keeps it inside
    // the array. Consecutive agents get different marker addresses, repeating after 64.
    static int Marks[64];
    static int Next = 0;
    return Install(kImageMark, &Marks[Next++ % 64]);
  }

  // Runs the two-step protocol of the service: a null buffer with size zero yields the needed byte
  // count, then a second call fills a buffer of that size. No match gives an empty vector instead
  // of a failure, which lets callers compare against expected lists directly.
  static std::vector<EFI_HANDLE> Located(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid,
                                         VOID *Key = nullptr) {
    UINTN Size = 0;
    EFI_STATUS Status = Bs::LocateHandle(Type, Guid, Key, &Size, nullptr);
    if (Status == EFI_NOT_FOUND) {
      return {};
    }
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    // The size is in bytes: 16 with 8-byte handles means two elements.
    std::vector<EFI_HANDLE> Handles(Size / sizeof(EFI_HANDLE));
    EXPECT_EQ(Bs::LocateHandle(Type, Guid, Key, &Size, Handles.data()), EFI_SUCCESS);
    return Handles;
  }
};

TEST_F(CoreProtocols, InstallMakesAHandleAndRefusesTheSameProtocolTwice) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  ASSERT_NE(Handle, nullptr);
  EXPECT_TRUE(Core::IsHandle(Handle));
  // Adding to an existing handle must not create another one.
  EXPECT_EQ(Install(kProtoB, &gIfaceB, Handle), Handle);

  EFI_HANDLE Same = Handle;
  // A second interface for the same protocol is refused, and the lookup that follows shows the
  // first one was not overwritten.
  EXPECT_EQ(Bs::InstallProtocolInterface(&Same, &kProtoA, EFI_NATIVE_INTERFACE, &gIfaceA2),
            EFI_INVALID_PARAMETER);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs::HandleProtocol(Handle, &kProtoA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &gIfaceA);

  int NotAHandle = 0;
  EFI_HANDLE Bogus = &NotAHandle;
  // A non-null handle must already be in the database; an arbitrary address is not adopted as a
  // new handle.
  EXPECT_EQ(Bs::InstallProtocolInterface(&Bogus, &kProtoC, EFI_NATIVE_INTERFACE, &gIfaceC),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::InstallProtocolInterface(nullptr, &kProtoC, EFI_NATIVE_INTERFACE, &gIfaceC),
            EFI_INVALID_PARAMETER);
  EFI_HANDLE Fresh = nullptr;
  EXPECT_EQ(Bs::InstallProtocolInterface(&Fresh, nullptr, EFI_NATIVE_INTERFACE, &gIfaceC),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Bs::InstallProtocolInterface(&Fresh, &kProtoC, static_cast<EFI_INTERFACE_TYPE>(1), &gIfaceC),
      EFI_INVALID_PARAMETER);
  // None of the refused calls may have written a handle, though each was given a null one to fill.
  EXPECT_EQ(Fresh, nullptr);
  // A protocol without an interface is a marker, and allowed.
  EXPECT_NE(Install(kProtoC, nullptr), nullptr);
}

TEST_F(CoreProtocols, LocateHandleMeasuresThenFillsInCreationOrder) {
  EFI_HANDLE First = Install(kProtoA, &gIfaceA);
  EFI_HANDLE Second = Install(kProtoB, &gIfaceB);
  EFI_HANDLE Third = Install(kProtoA, &gIfaceA2);
  EXPECT_EQ(Located(AllHandles, nullptr), (std::vector<EFI_HANDLE>{First, Second, Third}));
  EXPECT_EQ(Located(ByProtocol, &kProtoA), (std::vector<EFI_HANDLE>{First, Third}));

  // Room for one handle when two match: the call fails and Size is raised to the two that are
  // needed.
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE One = nullptr;
  EXPECT_EQ(Bs::LocateHandle(ByProtocol, &kProtoA, nullptr, &Size, &One), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  // Size is now large enough, so the missing buffer is an error. With a size of zero the same null
  // pointer is a valid probe, as Located relies on.
  EXPECT_EQ(Bs::LocateHandle(ByProtocol, &kProtoA, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::LocateHandle(ByProtocol, &kProtoC, nullptr, &Size, &One), EFI_NOT_FOUND);
  EXPECT_EQ(Bs::LocateHandle(ByProtocol, nullptr, nullptr, &Size, &One), EFI_INVALID_PARAMETER);
  // A search by registration takes its key from the third argument; the protocol GUID does not
  // stand in for it.
  EXPECT_EQ(Bs::LocateHandle(ByRegisterNotify, &kProtoA, nullptr, &Size, &One),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Bs::LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), &kProtoA, nullptr, &Size, &One),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::LocateHandle(AllHandles, nullptr, nullptr, nullptr, &One), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, TheLastUninstallRemovesTheHandleAndStaleHandlesAreRefused) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  Install(kProtoB, &gIfaceB, Handle);
  // The interface pointer must match as well as the GUID. Protocol A is present here, but not with
  // B's interface.
  EXPECT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoA, &gIfaceB), EFI_NOT_FOUND);
  EXPECT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoC, &gIfaceC), EFI_NOT_FOUND);
  ASSERT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoA, &gIfaceA), EFI_SUCCESS);
  // One protocol is left, so the handle is still valid. Removing that one as well ends the handle.
  EXPECT_TRUE(Core::IsHandle(Handle));
  ASSERT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoB, &gIfaceB), EFI_SUCCESS);
  EXPECT_FALSE(Core::IsHandle(Handle));

  int Random = 0;
  // Three kinds of bad handle: one that used to be valid, one that never was, and null. Services
  // taking a handle have to reject each of them alike.
  for (EFI_HANDLE Bad :
       {Handle, static_cast<EFI_HANDLE>(&Random), static_cast<EFI_HANDLE>(nullptr)}) {
    // Preset to something non-null so that the check below proves the failed call cleared it.
    VOID *Interface = &Random;
    EXPECT_EQ(Bs::HandleProtocol(Bad, &kProtoB, &Interface), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Interface, nullptr);
    EXPECT_EQ(Bs::UninstallProtocolInterface(Bad, &kProtoB, &gIfaceB), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs::ReinstallProtocolInterface(Bad, &kProtoB, &gIfaceB, &gIfaceB),
              EFI_INVALID_PARAMETER);
    EFI_GUID **Guids = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Bs::ProtocolsPerHandle(Bad, &Guids, &Count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs::ConnectController(Bad, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs::DisconnectController(Bad, nullptr, nullptr), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Located(AllHandles, nullptr).empty());
}

TEST_F(CoreProtocols, HandleValuesAreNotReusedSoon) {
  std::vector<EFI_HANDLE> Gone;
  for (int I = 0; I < 200; I++) {
    EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
    Gone.push_back(Handle);
    ASSERT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoA, &gIfaceA), EFI_SUCCESS);
  }
  for (int I = 0; I < 200; I++) {
    EFI_HANDLE Handle = Install(kProtoB, &gIfaceB);
    // Each of the 200 new handles is compared with each removed one. If a value came back at once,
    // code still holding the old handle would silently reach an unrelated object. The new handles
    // stay installed, so the second loop cannot recycle its own values either.
    EXPECT_EQ(std::count(Gone.begin(), Gone.end(), Handle), 0);
  }
}

TEST_F(CoreProtocols, ProtocolsPerHandleListsThemInInstallOrder) {
  // B goes in before A, so the expected order differs from GUID order and a sorted result would
  // fail.
  EFI_HANDLE Handle = Install(kProtoB, &gIfaceB);
  Install(kProtoA, &gIfaceA, Handle);
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs::ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(*Guids[0], kProtoB);
  EXPECT_EQ(*Guids[1], kProtoA);
  // The caller owns the returned array and frees it with one call; the GUIDs it points to are not
  // freed separately.
  EXPECT_EQ(Bs::FreePool(Guids), EFI_SUCCESS);
  EXPECT_EQ(Bs::ProtocolsPerHandle(Handle, nullptr, &Count), EFI_INVALID_PARAMETER);

  // Makes the next pool allocation fail. The call must report that and, as the fixture checks at
  // the end, leave nothing allocated.
  Memory::FailAllocation(1);
  EXPECT_EQ(Bs::ProtocolsPerHandle(Handle, &Guids, &Count), EFI_OUT_OF_RESOURCES);
}

TEST_F(CoreProtocols, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE Handle = nullptr;
  // Pairs of GUID and interface follow the handle, and a null GUID ends the list. Starting from a
  // null handle, the first pair creates it and the second joins it.
  ASSERT_EQ(Bs::InstallMultipleProtocolInterfaces(&Handle, &kProtoA, &gIfaceA, &kProtoB, &gIfaceB,
                                                  nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Located(ByProtocol, &kProtoB), (std::vector<EFI_HANDLE>{Handle}));

  // C would go in, then A fails: C must come out again.
  EFI_HANDLE Same = Handle;
  EXPECT_EQ(Bs::InstallMultipleProtocolInterfaces(&Same, &kProtoC, &gIfaceC, &kProtoA, &gIfaceA2,
                                                  nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Located(ByProtocol, &kProtoC).empty());
  // On a new handle the failure leaves no handle behind.
  EFI_HANDLE Fresh = nullptr;
  // The first C creates the handle and the second is a duplicate. Undoing the first removes the
  // handle's last protocol and so the handle itself, and the caller's variable must be back to
  // null.
  EXPECT_EQ(Bs::InstallMultipleProtocolInterfaces(&Fresh, &kProtoC, &gIfaceC, &kProtoC, &gIfaceC,
                                                  nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);
  // Just the handle from the first call is left.
  EXPECT_EQ(Located(AllHandles, nullptr).size(), 1u);
  EXPECT_EQ(Bs::InstallMultipleProtocolInterfaces(nullptr, &kProtoC, &gIfaceC, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, InstallMultipleRefusesASecondHandleForOneDevicePath) {
  auto Disk = Path({1, 2});
  // The same nodes in a separate buffer, so the duplicate has to be found by comparing contents
  // and not addresses.
  auto SameDisk = Path({1, 2});
  auto Partition = Path({1, 2, 3});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs::InstallMultipleProtocolInterfaces(&Handle, &kDevicePath, AsPath(Disk), nullptr),
            EFI_SUCCESS);
  EFI_HANDLE Second = nullptr;
  // Protocol A stands ahead of the offending path in the list, so the search afterwards shows that
  // it was not left installed. The status also differs from the one for a protocol repeated on a
  // single handle.
  EXPECT_EQ(Bs::InstallMultipleProtocolInterfaces(&Second, &kProtoA, &gIfaceA, &kDevicePath,
                                                  AsPath(SameDisk), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  EXPECT_TRUE(Located(ByProtocol, &kProtoA).empty());
  // A longer path is another device.
  EXPECT_EQ(
      Bs::InstallMultipleProtocolInterfaces(&Second, &kDevicePath, AsPath(Partition), nullptr),
      EFI_SUCCESS);
}

TEST_F(CoreProtocols, UninstallMultipleChecksEveryPairFirst) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs::InstallMultipleProtocolInterfaces(&Handle, &kProtoA, &gIfaceA, &kProtoB, &gIfaceB,
                                                  nullptr),
            EFI_SUCCESS);
  // B is installed, but with another interface, so the call fails and the valid pair for A must
  // stay in place.
  EXPECT_EQ(Bs::UninstallMultipleProtocolInterfaces(Handle, &kProtoA, &gIfaceA, &kProtoB, &gIfaceC,
                                                    nullptr),
            EFI_INVALID_PARAMETER);
  // Each pair is valid by itself, yet the same one cannot be removed twice, so the list as a whole
  // is refused.
  EXPECT_EQ(Bs::UninstallMultipleProtocolInterfaces(Handle, &kProtoA, &gIfaceA, &kProtoA, &gIfaceA,
                                                    nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Located(ByProtocol, &kProtoA), (std::vector<EFI_HANDLE>{Handle}));

  // A holder that cannot be disconnected makes the whole call fail, with
  // the pairs already taken out put back.
  EFI_HANDLE Holder = Agent();
  VOID *Interface = nullptr;
  // The holder carries nothing but a marker, so there is no driver to stop, and its claim on B
  // lasts until it is closed explicitly.
  ASSERT_EQ(
      Bs::OpenProtocol(Handle, &kProtoB, &Interface, Holder, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  // The pairs match what is installed, so the failure comes from the removal itself: A can go, B
  // is held. A must be found again afterwards. The status is the invalid-parameter one, whereas a
  // single uninstall blocked by a holder reports access denied.
  EXPECT_EQ(Bs::UninstallMultipleProtocolInterfaces(Handle, &kProtoA, &gIfaceA, &kProtoB, &gIfaceB,
                                                    nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Located(ByProtocol, &kProtoA), (std::vector<EFI_HANDLE>{Handle}));
  ASSERT_EQ(Bs::CloseProtocol(Handle, &kProtoB, Holder, Handle), EFI_SUCCESS);
  // With the claim closed the same call succeeds, and taking out both protocols also ends the
  // handle.
  EXPECT_EQ(Bs::UninstallMultipleProtocolInterfaces(Handle, &kProtoA, &gIfaceA, &kProtoB, &gIfaceB,
                                                    nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Core::IsHandle(Handle));
}

TEST_F(CoreProtocols, OpenRecordsCountRepeatsAndTestsLeaveNone) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  EFI_HANDLE App = Agent();
  EFI_HANDLE CoreImage = Agent();
  // HandleProtocol has no agent argument, so its opens are recorded under the image set here. The
  // second record checked below depends on it.
  Core::SetCoreImageHandle(CoreImage);
  VOID *Interface = nullptr;
  // Two opens alike in agent, controller and attribute share one record whose count goes to 2.
  for (int I = 0; I < 2; I++) {
    ASSERT_EQ(Bs::OpenProtocol(Handle, &kProtoA, &Interface, App, nullptr,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
  }
  EXPECT_EQ(Interface, &gIfaceA);
  // Testing for a protocol needs no interface pointer and leaves no record, which is why the list
  // below has two entries and not three.
  ASSERT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, nullptr, App, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
      EFI_SUCCESS);
  ASSERT_EQ(Bs::HandleProtocol(Handle, &kProtoA, &Interface), EFI_SUCCESS);

  // Records come in the order they were first made: the application's, then the one left by
  // HandleProtocol.
  auto List = Opens(Handle, kProtoA);
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[0].AgentHandle, App);
  EXPECT_EQ(List[0].ControllerHandle, nullptr);
  EXPECT_EQ(List[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EXPECT_EQ(List[0].OpenCount, 2u);
  EXPECT_EQ(List[1].AgentHandle, CoreImage);
  EXPECT_EQ(List[1].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL));

  // One close drops every record of that agent and controller.
  EXPECT_EQ(Bs::CloseProtocol(Handle, &kProtoA, App, nullptr), EFI_SUCCESS);
  // A single close removed the record although its count was 2, so closes need not be paired with
  // opens.
  EXPECT_EQ(Bs::CloseProtocol(Handle, &kProtoA, App, nullptr), EFI_NOT_FOUND);
  // The remaining record belongs to the core image; closing for one agent leaves the others alone.
  EXPECT_EQ(Opens(Handle, kProtoA).size(), 1u);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(Bs::OpenProtocolInformation(Handle, &kProtoB, &Entries, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(Bs::OpenProtocolInformation(Handle, &kProtoA, nullptr, &Count), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, OpenProtocolChecksTheHandlesEachAttributeNames) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  EFI_HANDLE Driver = Agent();
  EFI_HANDLE Controller = Agent();
  int Random = 0;
  int StaleMark = 0;
  // Made valid and then removed, so the table covers an agent that was once a real handle as well
  // as a plain address.
  EFI_HANDLE Stale = Install(kImageMark, &StaleMark);
  ASSERT_EQ(Bs::UninstallProtocolInterface(Stale, &kImageMark, &StaleMark), EFI_SUCCESS);
  struct Case {
    const char *What;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // Get and by-handle opens do not check the agent, so null or a random address passes. By-driver
  // opens need both a live agent and a live controller, and exclusive ones need an agent. A child
  // open also needs a controller other than the handle being opened. The attribute must be a
  // supported value: zero and two lookup bits together are refused.
  const Case Cases[] = {
      {"get, no agent", nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {"by handle, random agent", &Random, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL,
       EFI_SUCCESS},
      {"by driver, no controller", Driver, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"by driver, stale agent", Stale, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"exclusive, no agent", nullptr, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_INVALID_PARAMETER},
      {"child, random controller", Driver, &Random, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
       EFI_INVALID_PARAMETER},
      {"child of itself", Driver, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
       EFI_INVALID_PARAMETER},
      {"no attribute", Driver, Controller, 0, EFI_INVALID_PARAMETER},
      {"two attributes", Driver, Controller,
       EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL,
       EFI_INVALID_PARAMETER},
      {"child", Driver, Controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    // Starts out non-null, so the later check can tell a cleared pointer from an untouched one:
    // success must give the interface and failure null.
    VOID *Interface = &Random;
    EXPECT_EQ(Bs::OpenProtocol(Handle, &kProtoA, &Interface, C.Agent, C.Controller, C.Attributes),
              C.Expected)
        << C.What;
    EXPECT_EQ(Interface, C.Expected == EFI_SUCCESS ? static_cast<VOID *>(&gIfaceA) : nullptr)
        << C.What;
  }
  VOID *Interface = &Random;
  // The handle is valid but lacks this protocol, which has a status of its own, distinct from a
  // bad argument.
  EXPECT_EQ(Bs::OpenProtocol(Handle, &kProtoB, &Interface, Driver, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  // The interface pointer may be left out for a test open but not for one that is meant to return
  // it.
  EXPECT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, nullptr, Driver, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
      EFI_INVALID_PARAMETER);
  // Closing is stricter than a plain get: it checks the agent, and the controller when one is
  // given, even though a get accepted a null agent above.
  EXPECT_EQ(Bs::CloseProtocol(Handle, &kProtoA, &Random, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::CloseProtocol(Handle, &kProtoA, Driver, &Random), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::CloseProtocol(Handle, &kProtoB, Driver, Controller), EFI_NOT_FOUND);
}

TEST_F(CoreProtocols, DriversAndExclusiveUsersShutOthersOut) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  EFI_HANDLE First = Agent();
  EFI_HANDLE Second = Agent();
  VOID *Interface = nullptr;
  // First now holds the protocol as a driver for the controller, which here is the same handle.
  // The following attempts are judged against this claim.
  ASSERT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, First, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  // Cleared so the next check is meaningful: opening again with the same agent and controller
  // reports already started, yet still hands out the interface.
  Interface = nullptr;
  EXPECT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, First, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_ALREADY_STARTED);
  EXPECT_EQ(Interface, &gIfaceA);
  // The same request from another agent is a conflict and not a repeat, so it is denied.
  EXPECT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, Second, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_ACCESS_DENIED);
  // The holder is no driver, so it cannot be asked to let go.
  EXPECT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, Second, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
      EFI_ACCESS_DENIED);
  // Plain lookups do not compete with a driver. This record also outlives First's close below,
  // because it belongs to another agent.
  EXPECT_EQ(Bs::OpenProtocol(Handle, &kProtoA, &Interface, Second, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  ASSERT_EQ(Bs::CloseProtocol(Handle, &kProtoA, First, Handle), EFI_SUCCESS);

  // With the driver gone the exclusive open works, although a plain get record is still there.
  ASSERT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, Second, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
      EFI_SUCCESS);
  // Being the present owner does not help: a repeated exclusive open is denied, unlike the
  // repeated driver open above.
  EXPECT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, Second, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
      EFI_ACCESS_DENIED);
  // Neither the shared nor the exclusive form of a driver open gets past an exclusive user that is
  // not a driver.
  for (UINT32 Attributes :
       {EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE}) {
    EXPECT_EQ(Bs::OpenProtocol(Handle, &kProtoA, &Interface, First, Handle, Attributes),
              EFI_ACCESS_DENIED);
  }
  // The get record comes first and the exclusive one second. The denied attempts added nothing.
  auto List = Opens(Handle, kProtoA);
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[1].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_EXCLUSIVE));
}

TEST_F(CoreProtocols, UninstallClosesLookupsButNotHolders) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  // A second protocol keeps the handle alive once A is removed, so the rest of the test can still
  // use it.
  Install(kProtoB, &gIfaceB, Handle);
  EFI_HANDLE App = Agent();
  VOID *Interface = nullptr;
  ASSERT_EQ(
      Bs::OpenProtocol(Handle, &kProtoA, &Interface, App, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
      EFI_SUCCESS);
  // The open record from a get does not block removal; it is dropped together with the protocol.
  EXPECT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoA, &gIfaceA), EFI_SUCCESS);

  ASSERT_EQ(
      Bs::OpenProtocol(Handle, &kProtoB, &Interface, App, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_SUCCESS);
  // A by-driver record does block it. The application is no driver that could be disconnected, so
  // the protocol stays installed and the record stays with it.
  EXPECT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoB, &gIfaceB), EFI_ACCESS_DENIED);
  EXPECT_EQ(Located(ByProtocol, &kProtoB), (std::vector<EFI_HANDLE>{Handle}));
  ASSERT_EQ(Opens(Handle, kProtoB).size(), 1u);
  // Swapping the interface is refused for the same reason, since the holder would be left with the
  // old pointer.
  EXPECT_EQ(Bs::ReinstallProtocolInterface(Handle, &kProtoB, &gIfaceB, &gIfaceC),
            EFI_ACCESS_DENIED);

  // An unloaded image leaves nothing open behind it.
  Core::CloseProtocolsOpenedBy(App);
  // Succeeds now because the agent's records were dropped in one go, with no separate close per
  // protocol.
  EXPECT_EQ(Bs::UninstallProtocolInterface(Handle, &kProtoB, &gIfaceB), EFI_SUCCESS);
}

struct NotifyCount {
  int Calls = 0;
};

VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) { static_cast<NotifyCount *>(Context)->Calls++; }

TEST_F(CoreProtocols, ANotifyRegistrationReportsEachNewInstallOnce) {
  // Installed before any registration exists, so it must not be reported later.
  EFI_HANDLE Before = Install(kProtoA, &gIfaceA);
  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs::CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event),
            EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs::RegisterProtocolNotify(&kProtoA, Event, &Registration), EFI_SUCCESS);
  VOID *Watch = nullptr;
  EFI_EVENT Quiet = nullptr;
  // An event with no notify function. Its registration is simply polled, which gives a second
  // reader whose position can be compared with the first.
  ASSERT_EQ(Bs::CreateEvent(0, 0, nullptr, nullptr, &Quiet), EFI_SUCCESS);
  ASSERT_EQ(Bs::RegisterProtocolNotify(&kProtoA, Quiet, &Watch), EFI_SUCCESS);
  EXPECT_TRUE(Located(ByRegisterNotify, nullptr, Registration).empty());

  EFI_HANDLE One = Install(kProtoA, &gIfaceA2);
  Install(kProtoB, &gIfaceB);
  EFI_HANDLE Two = Install(kProtoA, &gIfaceC);
  // The two installs of A count; the B between them does not, since the registration names one
  // protocol.
  EXPECT_EQ(Count.Calls, 2);

  // The size probe does not use up the news.
  UINTN Size = 0;
  EXPECT_EQ(Bs::LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  // Two installs are waiting, but a search by registration yields one handle at a time, so the
  // size asked for is that of one.
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  // Located probes and then fetches, and the fetch alone moves the position on. Hence successive
  // calls give One, then Two, then nothing.
  EXPECT_EQ(Located(ByRegisterNotify, nullptr, Registration), (std::vector<EFI_HANDLE>{One}));
  EXPECT_EQ(Located(ByRegisterNotify, nullptr, Registration), (std::vector<EFI_HANDLE>{Two}));
  EXPECT_TRUE(Located(ByRegisterNotify, nullptr, Registration).empty());

  // Each registration keeps its own place; a reinstall is news again.
  VOID *Interface = nullptr;
  // Watch still begins at the first install, although the other registration has already read
  // both.
  ASSERT_EQ(Bs::LocateProtocol(&kProtoA, Watch, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &gIfaceA2);
  // Watch has read One but not Two. The reinstall queues One again behind Two, so the next reads
  // give Two's interface, then One's new one, then not found.
  ASSERT_EQ(Bs::ReinstallProtocolInterface(One, &kProtoA, &gIfaceA2, &gIfaceB), EFI_SUCCESS);
  EXPECT_EQ(Count.Calls, 3);
  ASSERT_EQ(Bs::LocateProtocol(&kProtoA, Watch, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &gIfaceC);
  ASSERT_EQ(Bs::LocateProtocol(&kProtoA, Watch, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &gIfaceB);
  EXPECT_EQ(Bs::LocateProtocol(&kProtoA, Watch, &Interface), EFI_NOT_FOUND);
  // The first registration had run dry, and the reinstall alone gives it something to report.
  EXPECT_EQ(Located(ByRegisterNotify, nullptr, Registration), (std::vector<EFI_HANDLE>{One}));
  EXPECT_NE(Before, One);

  // Closing the event ends its registration.
  ASSERT_EQ(Bs::CloseEvent(Event), EFI_SUCCESS);
  // An install after the event is closed must not revive the registration.
  Install(kProtoA, &gIfaceA);
  UINTN Probe = 0;
  // The old registration value is now rejected as unknown, which differs from the not-found answer
  // of a live one with no news.
  EXPECT_EQ(Bs::LocateHandle(ByRegisterNotify, nullptr, Registration, &Probe, nullptr),
            EFI_INVALID_PARAMETER);
  // The closed event cannot be registered again either.
  EXPECT_EQ(Bs::RegisterProtocolNotify(&kProtoA, Event, &Registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::RegisterProtocolNotify(&kProtoA, Quiet, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, ReinstallSwapsTheInterfaceInPlace) {
  EFI_HANDLE Handle = Install(kProtoA, &gIfaceA);
  // The old interface has to match the installed one. B's was never on this handle, so nothing is
  // replaced.
  EXPECT_EQ(Bs::ReinstallProtocolInterface(Handle, &kProtoA, &gIfaceB, &gIfaceC), EFI_NOT_FOUND);
  ASSERT_EQ(Bs::ReinstallProtocolInterface(Handle, &kProtoA, &gIfaceA, &gIfaceC), EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs::HandleProtocol(Handle, &kProtoA, &Interface), EFI_SUCCESS);
  // A lookup on the same handle now returns the new interface.
  EXPECT_EQ(Interface, &gIfaceC);
  EXPECT_EQ(Bs::ReinstallProtocolInterface(Handle, nullptr, &gIfaceC, &gIfaceA),
            EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, LocateHandleBufferAndLocateProtocol) {
  EFI_HANDLE First = Install(kProtoA, &gIfaceA);
  EFI_HANDLE Second = Install(kProtoA, &gIfaceA2);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs::LocateHandleBuffer(ByProtocol, &kProtoA, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], First);
  EXPECT_EQ(Handles[1], Second);
  // The service allocated this array, and the caller must return it to the pool or the fixture's
  // final check fails.
  EXPECT_EQ(Bs::FreePool(Handles), EFI_SUCCESS);
  // Count and Handles still hold values from the call above, so finding zero and null afterwards
  // shows that the failure cleared them.
  EXPECT_EQ(Bs::LocateHandleBuffer(ByProtocol, &kProtoB, nullptr, &Count, &Handles), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Handles, nullptr);
  EXPECT_EQ(Bs::LocateHandleBuffer(AllHandles, nullptr, nullptr, nullptr, &Handles),
            EFI_INVALID_PARAMETER);
  // The search has matches this time, so the failure can come from the allocation alone.
  Memory::FailAllocation(1);
  EXPECT_EQ(Bs::LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles),
            EFI_OUT_OF_RESOURCES);

  VOID *Interface = nullptr;
  // Without a registration the first installed interface is returned, and repeated calls would not
  // move on.
  ASSERT_EQ(Bs::LocateProtocol(&kProtoA, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &gIfaceA);
  // Any non-null address will do; the failed lookup has to replace it with null.
  Interface = &Count;
  EXPECT_EQ(Bs::LocateProtocol(&kProtoB, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Bs::LocateProtocol(&kProtoA, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, LocateDevicePathFindsTheLongestWholeNodePrefix) {
  // Root is a prefix of Disk, so a longer path can match both and the longer match must win. Other
  // shares no node with them.
  auto Root = Path({1});
  auto Disk = Path({1, 2});
  auto Other = Path({7});
  EFI_HANDLE RootHandle = nullptr;
  EFI_HANDLE DiskHandle = nullptr;
  EFI_HANDLE NoProtocol = nullptr;
  ASSERT_EQ(Bs::InstallMultipleProtocolInterfaces(&RootHandle, &kDevicePath, AsPath(Root), &kProtoA,
                                                  &gIfaceA, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs::InstallMultipleProtocolInterfaces(&DiskHandle, &kDevicePath, AsPath(Disk), &kProtoA,
                                                  &gIfaceA2, nullptr),
            EFI_SUCCESS);
  // This handle has a path but lacks protocol A, so a search for A has to pass it over even when
  // its path fits.
  ASSERT_EQ(
      Bs::InstallMultipleProtocolInterfaces(&NoProtocol, &kDevicePath, AsPath(Other), nullptr),
      EFI_SUCCESS);

  struct Case {
    std::vector<UINT8> Search;
    EFI_STATUS Status;
    EFI_HANDLE Device;
    size_t Consumed;
  };
  // Nodes from Path take 5 bytes each. Searching {1, 2, 3} matches Disk's two nodes and consumes
  // 10, leaving node 3 and the end node. {1, 5} matches Root alone and consumes 5. An exact match
  // consumes 10 and leaves just the end node.
  std::vector<Case> Cases = {
      {Path({1, 2, 3}), EFI_SUCCESS, DiskHandle, 10},
      {Path({1, 2}), EFI_SUCCESS, DiskHandle, 10},
      {Path({1, 5}), EFI_SUCCESS, RootHandle, 5},
      {Path({7, 1}), EFI_NOT_FOUND, nullptr, 0},  // has a path but not the protocol
      {Path({3}), EFI_NOT_FOUND, nullptr, 0},
  };
  for (Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(C.Search);
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, &Remaining, &Device), C.Status);
    EXPECT_EQ(Device, C.Device);
    // On success the path pointer has moved past the matched nodes; on failure it must still point
    // at the start, hence the expected distance of 0.
    EXPECT_EQ(reinterpret_cast<UINT8 *>(Remaining) - C.Search.data(),
              static_cast<std::ptrdiff_t>(C.Consumed));
  }

  // A byte prefix that ends inside a node is no match: node 1 with a longer
  // payload starts with the same bytes as Root's node.
  std::vector<UINT8> Wider = {HARDWARE_DEVICE_PATH,
                              HW_VENDOR_DP,
                              6,
                              0,
                              1,
                              9,
                              END_DEVICE_PATH_TYPE,
                              END_ENTIRE_DEVICE_PATH_SUBTYPE,
                              4,
                              0};
  // The first node here is 6 bytes long, a 4-byte header and two payload bytes, against the 5 of
  // Root's node. Matching must therefore compare whole nodes.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(Wider);
  EFI_HANDLE Device = nullptr;
  EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, &Remaining, &Device), EFI_NOT_FOUND);

  // A path that would be found, so each failure below is due to the one null argument it is given.
  auto Search = Path({1, 2});
  Remaining = AsPath(Search);
  EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, &Remaining, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::LocateDevicePath(nullptr, &Remaining, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, nullptr, &Device), EFI_INVALID_PARAMETER);
  // The address of the pointer is valid here but the path itself is null, which is refused as
  // well.
  Remaining = nullptr;
  EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, &Remaining, &Device), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocols, MalformedDevicePathsAreRefusedNotWalked) {
  // A well-formed path is installed, so the searches below have a real candidate to be compared
  // with and cannot fail merely because the database is empty.
  auto Disk = Path({1});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs::InstallMultipleProtocolInterfaces(&Handle, &kDevicePath, AsPath(Disk), &kProtoA,
                                                  &gIfaceA, nullptr),
            EFI_SUCCESS);
  // A node shorter than its own header would loop or step backwards.
  std::vector<std::vector<UINT8>> Bad = {
      {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 0, 0, END_DEVICE_PATH_TYPE, 0xFF, 4, 0},
      {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 3, 0, 0, END_DEVICE_PATH_TYPE, 0xFF, 4, 0},
      {END_DEVICE_PATH_TYPE, 0xFF, 2, 0},
  };
  // The faulty lengths are 0, 3 and 2, each below the 4-byte header. With 0 a walk would stay on
  // the same node forever. The last case shows that the length of an end node is checked too.
  for (auto &Bytes : Bad) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(Bytes);
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, &Remaining, &Device), EFI_INVALID_PARAMETER);
  }
  // A path that never ends is cut off at a bounded length. Every node here
  // is a valid 0x400-byte node, 128 KiB of them.
  std::vector<UINT8> Endless(128 * 1024, 0);
  // Writes 128 node headers, 0x400 bytes apart. The length is stored low byte first, so 0x00 then
  // 0x04 reads as 0x400 and each node leads exactly to the next. No end node is written.
  for (size_t Offset = 0; Offset < Endless.size(); Offset += 0x400) {
    Endless[Offset] = HARDWARE_DEVICE_PATH;
    Endless[Offset + 1] = HW_VENDOR_DP;
    Endless[Offset + 2] = 0x00;
    Endless[Offset + 3] = 0x04;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(Endless);
  EFI_HANDLE Device = nullptr;
  // The bound on the walk has to take effect within these 128 KiB; a larger limit would let the
  // walk read beyond the buffer.
  EXPECT_EQ(Bs::LocateDevicePath(&kProtoA, &Remaining, &Device), EFI_INVALID_PARAMETER);
}

}  // namespace

// IGMP host membership on a counted clock: joins report at once and ten
// seconds later, queries schedule and reschedule reports, a version 1
// router changes the report type and silences leaves, foreign reports
// cancel ours, and malformed messages change nothing.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <string>
#include <vector>

#include "Ip4Igmp.h"

namespace {

constexpr IP4_ADDR kGroupA = 0xE0000205;  // 224.0.2.5
constexpr IP4_ADDR kGroupB = 0xE0000206;

// One send as the callback saw it. The defaulted equality lets a test compare whole vectors, which
// checks count, order, destination and type together.
struct Message {
  IP4_ADDR Dst;
  UINT8 Type;
  IP4_ADDR Group;
  bool operator==(const Message &) const = default;
};

// Context must point to a std::vector<Message>. Each send is appended and reported as a success,
// so no test here exercises a failed send.
EFI_STATUS Record(VOID *Context, IP4_ADDR Dst, UINT8 Type, IP4_ADDR Group) {
  static_cast<std::vector<Message> *>(Context)->push_back({Dst, Type, Group});
  return EFI_SUCCESS;
}

class Ip4Igmp : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Ip4IgmpInit(&State);
    // The all-systems group, as at start-up: never reported unasked.
    ASSERT_EQ(Ip4IgmpJoin(&State, IP4_ALLSYSTEM_ADDRESS, {}, Record, &Scratch), EFI_SUCCESS);
    // Both fields are cleared so that nothing is pending for this group: the tests compare the
    // result of Tick with exact lists, and a report from here would spoil them.
    Ip4GroupFind(&State, IP4_ALLSYSTEM_ADDRESS)->DelayTime = 0;
    Ip4GroupFind(&State, IP4_ALLSYSTEM_ADDRESS)->WeReported = FALSE;
  }
  // The assertion list is read after the clean-up, so an assertion raised while the state is torn
  // down fails the test too.
  void TearDown() override {
    Ip4IgmpClean(&State);
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Sends one eight-byte message through Ip4IgmpInput. MaxResp is in tenths of a second. The
  // buffer is released here once the call has returned.
  void Input(UINT8 Type, UINT8 MaxResp, IP4_ADDR Group, bool Corrupt = false) {
    NET_BUFFER *Packet = Ip4IgmpMessage(Type, Group);
    UINT8 *At = NetBufByteAt(Packet, 0, nullptr);
    // MaxRespTime is under the checksum: the sum is fixed up for the change.
    At[1] = MaxResp;
    At[2] = At[3] = 0;
    // The checksum bytes were zeroed just before because they are part of the summed range. The
    // low byte is stored first, so that the sum over the finished message comes to 0xFFFF.
    UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(At, 8));
    At[2] = static_cast<UINT8>(Sum);
    At[3] = static_cast<UINT8>(Sum >> 8);
    // Flipped after the checksum is in place, so the stored sum no longer matches the group's last
    // byte.
    if (Corrupt) At[7] ^= 1;
    Ip4IgmpInput(&State, Packet);
    NetBufRelease(Packet);
  }
  // Seconds pass; what was sent in them.
  std::vector<Message> Tick(int Seconds) {
    // This local hides the member of the same name, so the caller gets only what these seconds
    // produced.
    std::vector<Message> Sent;
    for (int I = 0; I < Seconds; I++) Ip4IgmpTicking(&State, Record, &Sent);
    return Sent;
  }
  // The group must have been joined, since the result of the lookup is used directly.
  INTN Delay(IP4_ADDR Group) { return Ip4GroupFind(&State, Group)->DelayTime; }

  IP4_MCAST_STATE State;
  // Takes whatever the join in SetUp sends, so Sent starts each test empty.
  std::vector<Message> Scratch;
  std::vector<Message> Sent;
};

TEST_F(Ip4Igmp, AJoinReportsAtOnceAndTenSecondsLater) {
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupA, {}, Record, &Sent), EFI_SUCCESS);
  EXPECT_EQ(Sent, (std::vector<Message>{{kGroupA, IGMP_V2_MEMBERSHIP_REPORT, kGroupA}}));
  // Nine silent ticks and a report on the tenth pin the delay to exactly ten seconds; the hundred
  // that follow show that it is not repeated again.
  EXPECT_TRUE(Tick(9).empty());
  EXPECT_EQ(Tick(1), (std::vector<Message>{{kGroupA, IGMP_V2_MEMBERSHIP_REPORT, kGroupA}}));
  EXPECT_TRUE(Tick(100).empty());
  // A second member shares the record: nothing is sent for it.
  Sent.clear();
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupA, {}, Record, &Sent), EFI_SUCCESS);
  EXPECT_TRUE(Sent.empty());
  // Starts at the opposite of the expected value, so the check after the first leave proves that
  // the call wrote it.
  BOOLEAN Gone = TRUE;
  ASSERT_EQ(Ip4IgmpLeave(&State, kGroupA, Record, &Sent, &Gone), EFI_SUCCESS);
  EXPECT_FALSE(Gone);
  // Two joins need two leaves. Only this one removes the record, and its message goes to the
  // all-routers address while naming the group inside.
  ASSERT_EQ(Ip4IgmpLeave(&State, kGroupA, Record, &Sent, &Gone), EFI_SUCCESS);
  EXPECT_TRUE(Gone);
  EXPECT_EQ(Sent, (std::vector<Message>{{IP4_ALLROUTER_ADDRESS, IGMP_LEAVE_GROUP, kGroupA}}));
  EXPECT_EQ(Ip4IgmpLeave(&State, kGroupA, Record, &Sent, &Gone), EFI_NOT_FOUND);
}

TEST_F(Ip4Igmp, QueriesScheduleAndMoveReportsEarlier) {
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupA, {}, Record, &Sent), EFI_SUCCESS);
  // Runs out the delay left by the join; otherwise the value seen after the first query could be
  // the join's own ten seconds.
  Tick(10);
  // Group 0 makes this a general query. The delay is the response time in whole seconds: 100 gives
  // 10, 30 gives 3.
  Input(IGMP_MEMBERSHIP_QUERY, 100, 0);
  EXPECT_EQ(Delay(kGroupA), 10);
  EXPECT_EQ(Delay(IP4_ALLSYSTEM_ADDRESS), 10) << "a general query covers the all-systems group";
  Input(IGMP_MEMBERSHIP_QUERY, 30, 0);
  EXPECT_EQ(Delay(kGroupA), 3);
  Input(IGMP_MEMBERSHIP_QUERY, 100, 0);
  EXPECT_EQ(Delay(kGroupA), 3) << "a later deadline never postpones one";
  // 5 tenths divides down to 0, which would mean that no report is pending, so the delay is raised
  // to 1.
  Input(IGMP_MEMBERSHIP_QUERY, 5, 0);
  EXPECT_EQ(Delay(kGroupA), 1) << "below a second is a second";
  std::vector<Message> Reports = Tick(1);
  // Both groups were brought down to 1 by the same general queries, so one tick sends both reports
  // and leaves both delays at 0 for the next steps.
  EXPECT_EQ(Reports.size(), 2u);
  // A group-specific query touches only its group; one for all-systems
  // touches nothing.
  Input(IGMP_MEMBERSHIP_QUERY, 40, kGroupA);
  EXPECT_EQ(Delay(kGroupA), 4);
  EXPECT_EQ(Delay(IP4_ALLSYSTEM_ADDRESS), 0);
  // Had this been taken as a general query, 20 tenths would have cut the delay of kGroupA from 4
  // to 2.
  Input(IGMP_MEMBERSHIP_QUERY, 20, IP4_ALLSYSTEM_ADDRESS);
  EXPECT_EQ(Delay(kGroupA), 4);
  EXPECT_EQ(Delay(IP4_ALLSYSTEM_ADDRESS), 0);
}

TEST_F(Ip4Igmp, AnotherHostsReportCancelsOurs) {
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupA, {}, Record, &Sent), EFI_SUCCESS);
  Input(IGMP_V2_MEMBERSHIP_REPORT, 0, kGroupA);
  EXPECT_EQ(Delay(kGroupA), 0);
  // Twenty seconds go well past the ten-second repeat that the join had scheduled.
  EXPECT_TRUE(Tick(20).empty());
  // Not the last reporter: no leave.
  Sent.clear();
  BOOLEAN Gone = FALSE;
  ASSERT_EQ(Ip4IgmpLeave(&State, kGroupA, Record, &Sent, &Gone), EFI_SUCCESS);
  EXPECT_TRUE(Sent.empty());
}

TEST_F(Ip4Igmp, AVersionOneRouterChangesReportsAndSilencesLeaves) {
  // A response time of 0 is what marks the query as version 1.
  Input(IGMP_MEMBERSHIP_QUERY, 0, 0);
  EXPECT_EQ(State.V1RouterPresent, IGMP_V1ROUTER_PRESENT);
  EXPECT_EQ(Delay(IP4_ALLSYSTEM_ADDRESS), 10) << "version 1 queries count as ten seconds";
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupB, {}, Record, &Sent), EFI_SUCCESS);
  EXPECT_EQ(Sent.back().Type, IGMP_V1_MEMBERSHIP_REPORT);
  BOOLEAN Gone = FALSE;
  Sent.clear();
  ASSERT_EQ(Ip4IgmpLeave(&State, kGroupB, Record, &Sent, &Gone), EFI_SUCCESS);
  EXPECT_TRUE(Sent.empty());
  // The mark counts down by one each second, so this many ticks bring it to exactly 0. Reports
  // sent meanwhile are ignored.
  Tick(IGMP_V1ROUTER_PRESENT);
  EXPECT_EQ(State.V1RouterPresent, 0);
  Sent.clear();
  // The group was left above, so this is a first join again and reports at once; a second member
  // would send nothing and Sent.back() would have no element to read.
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupB, {}, Record, &Sent), EFI_SUCCESS);
  EXPECT_EQ(Sent.back().Type, IGMP_V2_MEMBERSHIP_REPORT);
}

TEST_F(Ip4Igmp, MalformedMessagesChangeNothing) {
  ASSERT_EQ(Ip4IgmpJoin(&State, kGroupA, {}, Record, &Sent), EFI_SUCCESS);
  // Brings the delay to 0, so that any report wrongly scheduled by the messages below would show.
  Tick(10);
  Input(IGMP_MEMBERSHIP_QUERY, 100, 0, /* Corrupt */ true);
  EXPECT_EQ(Delay(kGroupA), 0) << "bad checksum";
  NET_BUFFER *Short = NetBufNew(4);
  NetBufClaimSpace(Short, 4, NET_BUF_TAIL)[0] = IGMP_MEMBERSHIP_QUERY;
  Ip4IgmpInput(&State, Short);
  NetBufRelease(Short);
  EXPECT_EQ(Delay(kGroupA), 0) << "short";
  // Input gives this message a matching checksum and full length, so the type is the only reason
  // left to ignore it.
  Input(0x22, 100, 0);
  EXPECT_EQ(Delay(kGroupA), 0) << "other type";
  // Our own message: type, zero, a checksum that verifies, the group.
  NET_BUFFER *Ours = Ip4IgmpMessage(IGMP_V2_MEMBERSHIP_REPORT, kGroupA);
  EXPECT_EQ(Ours->TotalSize, 8u);
  // Summing a message together with its stored checksum gives all ones when the checksum is right.
  EXPECT_EQ(NetBufSum16(Ours), 0xFFFF);
  UINT8 *At = NetBufByteAt(Ours, 0, nullptr);
  EXPECT_EQ(std::vector<UINT8>(At + 4, At + 8), (std::vector<UINT8>{224, 0, 2, 5}));
  NetBufRelease(Ours);
}

}  // namespace

// The tick period ping scales its round trips by, from a calibration on a
// host whose timer may fire in bursts.
#include <gtest/gtest.h>

#include "Ping.h"

namespace {

TEST(PingTickPeriod, SlowStallsStillGiveAPeriod) {
  struct Case {
    UINT32 Stalls, Ticks, Period;
  } const kCases[] = {
      {10, 10, 1},  // a steady 1 ms timer
      {9, 10, 1},   // the first tick came early
      {8, 11, 1},   // a slow stall let three ticks through at once
      {1, 10, 1},   // a very slow host
      {20, 10, 2},  // a 2 ms timer
      {24, 10, 2},  // rounded down
      {25, 10, 3},  // rounded up
      {10, 0, 0},   // no tick at all: the run cannot be timed
  };
  for (const Case &C : kCases) {
    EXPECT_EQ(PingTickPeriod(C.Stalls, C.Ticks), C.Period) << C.Stalls << " stalls, " << C.Ticks << " ticks";
  }
}

}  // namespace

// The transmission flags, Korvel_Abort and the client code.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "korvel.h"
#include "shared/flags.h"

namespace {

class FlagsTest : public ::testing::Test {
 protected:
  // Runs after each test, since the flags outlive a test object: without it AbortSetsBothFlagsOnce
  // would leave AbortRequested at 1 for the next test.
  void TearDown() override { BusyFlag = AbortRequested = AbortInEffect = 0; }
};

TEST_F(FlagsTest, AbortSetsBothFlagsOnce) {
  Korvel_Abort();
  EXPECT_EQ(AbortRequested, 1);
  EXPECT_EQ(AbortInEffect, 1);
  // The driver's abort check clears abort-in-effect; a second abort changes nothing.
  AbortInEffect = 0;
  // AbortRequested is still 1 here, and that must keep this call from raising abort-in-effect
  // again.
  Korvel_Abort();
  EXPECT_EQ(AbortRequested, 1);
  EXPECT_EQ(AbortInEffect, 0);
}

TEST_F(FlagsTest, AbortsFromManyThreadsSetTheSameFlags) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(Korvel_Abort);
  for (auto &t : threads) t.join();
  EXPECT_EQ(AbortRequested, 1);
  EXPECT_EQ(AbortInEffect, 1);
  EXPECT_EQ(BusyFlag, 0);
}

TEST_F(FlagsTest, ClientCodeIsFourBytesWhateverTheFlags) {
  for (int busy : {0, 1}) {
    BusyFlag = busy;
    char out[8];
    // The filling shows where the writing stops: '0', '8', '1' and a zero byte, then four x's left
    // as they were.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Korvel_TamisClientCode(out), out);
    EXPECT_EQ(std::memcmp(out, "081\0xxxx", 8), 0);
  }
}

}   // namespace

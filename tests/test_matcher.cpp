// The waits: ttrap, ReadUntil and SendExpect, against exact input on the
// simulated line and the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/matcher.h"
#include "modem/timers.h"
#include "shared/flags.h"
#include "status/status.h"
#include "tests/support.h"
#include "tests/world.h"

namespace {

// Port 1 has a scripted device on it and is opened before each test; the other three ports are
// absent. Time passes only on the virtual clock, which is why the tests can expect exact
// milliseconds.
class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::InstallLine({sim::Port::With(device), sim::Port::Absent(), sim::Port::Absent(), sim::Port::Absent()});
    ASSERT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
  }
  // Milliseconds of virtual time fn takes.
  template <typename F>
  uint64_t Took(F fn) {
    uint64_t start = sim::Elapsed();
    fn();
    return sim::Elapsed() - start;
  }
  ScriptDevice device;
  World world;
};

TEST_F(MatcherTest, AnswerComesWithItsLastCharacterAndTheRestStaysQueued) {
  device.SendAt(10, "ATH\r\r\nOK\r\n");
  EXPECT_EQ(ttrap(200, {"OK", "NO CARRIER"}), Pattern(0));
  // Gives the line time to deliver what follows the match, so that the count below does not depend
  // on how much had arrived when ttrap returned.
  WaitTicks(100);
  EXPECT_EQ(CommInQueue(), 2) << "the CR LF after OK is left for the next wait";
}

TEST_F(MatcherTest, TheFirstPatternGivenWinsAtTheSameByte) {
  // Both patterns are complete at the final R, so only their order in the list can decide.
  // Pattern(0) in both calls means the first one given, whichever text that is.
  device.SendAt(10, "NO CARRIER\r\n");
  EXPECT_EQ(ttrap(200, {"CARRIER", "NO CARRIER"}), Pattern(0));
  device.SendAt(400, "NO CARRIER\r\n");
  EXPECT_EQ(ttrap(200, {"NO CARRIER", "CARRIER"}), Pattern(0));
}

TEST_F(MatcherTest, MatchingIsExactAndStopsAtANul) {
  // The length of 9 keeps the NUL inside the string. Neither the lower case "ok" nor the O and K
  // with a NUL between them may count, which leaves the last two characters.
  device.SendAt(10, std::string("ok O\0K OK", 9));
  EXPECT_EQ(ttrap(200, {"OK"}), Pattern(0));
  EXPECT_EQ(CommInQueue(), 0) << "only the last OK matched";
}

TEST_F(MatcherTest, PatternsUpTo14Characters) {
  device.SendAt(10, "Login OK #1234");
  EXPECT_EQ(ttrap(200, {"Login OK #1234"}), Pattern(0));

  world.OpenReports(4, false);
  // One character more than fits: the pattern has 15 characters and its space is 15 bytes, which
  // must also hold the terminator. The wait is refused with an error instead of looking for a
  // shortened pattern.
  EXPECT_EQ(ttrap(200, {"Login OK #12345"}), Heard::kError);
  EXPECT_EQ(world.Texts(),
            (std::vector<std::string>{"Error - attempt to copy 15 bytes into 15 bytes of space.",
                                      "        the string was >Login OK #12345<", "internal ttrap() error!"}));
  EXPECT_EQ(ttrap(200, {}), Heard::kError) << "no pattern";
}

TEST_F(MatcherTest, APatternSplitOverASlideOfTheWindowIsFound) {
  // Moving the pattern one character at a time through 41 positions makes it fall across the place
  // where the window slides in some rounds, whatever part of it is cut. The send time is relative
  // to Elapsed because the clock runs on between rounds.
  for (int before = 100; before <= 140; ++before) {
    device.SendAt(sim::Elapsed() + 1, std::string(before, 'x') + "NO CARRIER");
    EXPECT_EQ(ttrap(500, {"OK", "NO CARRIER"}), Pattern(1)) << before;
  }
}

TEST_F(MatcherTest, TimeOutIsChargedTheTimeSinceTheLastSlotUpdate) {
  EXPECT_EQ(Took([] { EXPECT_EQ(ttrap(100, {"OK"}), Heard::kTimedOut); }), 1000u);
  sim::Advance(300);   // a pause that does not update the slots
  // A tick is 10 ms, so 100 ticks are 1000 ms. The 300 ms that passed before the call are charged
  // to the new slot at its first update, which leaves 700.
  EXPECT_EQ(Took([] { EXPECT_EQ(ttrap(100, {"OK"}), Heard::kTimedOut); }), 700u);
}

TEST_F(MatcherTest, AbortEndsEveryWaitAndGivesBackItsSlots) {
  // The time limits all lie well beyond the abort at 500 ms. One try of SendExpect lasts 1000 ms,
  // so the abort falls in the first try and must also cancel the four left.
  struct Case {
    const char *name;
    std::function<bool()> aborted;   // the wait answered that an abort ended it
  } cases[] = {
      {"ttrap", [] { return ttrap(1000, {"OK"}) == Heard::kAborted; }},
      {"ttrap without time limit", [] { return ttrap(0, {"OK"}) == Heard::kAborted; }},
      {"ReadUntil",
       [] {
         char buffer[25];
         int32_t length = 25;
         return ReadUntil(buffer, &length, '\n', 1000, 0) == Heard::kAborted;
       }},
      {"ReadUntil without time limit",
       [] {
         char buffer[25];
         int32_t length = 25;
         return ReadUntil(buffer, &length, '\n', 0, 0) == Heard::kAborted;
       }},
      {"SendExpect", [] { return SendExpect("AT\r", "OK", 100, 5) == Answered::kAborted; }},
  };
  for (const Case &c : cases) {
    // Clears what the previous case left behind, so that each wait starts without an abort already
    // standing.
    AbortRequested = AbortInEffect = 0;
    world.At(500, Korvel_Abort);
    bool aborted = false;
    uint64_t took = Took([&] { aborted = c.aborted(); });
    EXPECT_TRUE(aborted) << c.name;
    EXPECT_GE(took, 500u) << c.name;
    EXPECT_LE(took, 501u) << "seen at the next pass: " << c.name;
    // All ten slots must be free again and are handed out from 0. A slot kept by the aborted wait
    // would change the numbers. They are then reset for the next case.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(TimerStart(1), i) << c.name;
    TimerResetAll();
  }
}

TEST_F(MatcherTest, HeartbeatOnceASecondInMessageCodeMode) {
  world.OpenReports(1, true);
  // 350 ticks are 3.5 seconds. Four beats a second apart span 3 seconds, so the first comes early
  // in the wait and not after a full second.
  ttrap(350, {"OK"});
  EXPECT_EQ(reports.codes, (std::vector<intptr_t>{0, 0, 0, 0}));

  reports = Reports{};
  MessageCodeFlag = 0;
  ttrap(350, {"OK"});
  EXPECT_TRUE(reports.codes.empty());
}

TEST_F(MatcherTest, NoFreeSlotIsATimeOut) {
  // Takes all ten slots. A wait that cannot get a timer has no way to end by time, so it gives up
  // at once with the time-out answer.
  for (int i = 0; i < 10; ++i) TimerStart(100);
  EXPECT_EQ(ttrap(100, {"OK"}), Heard::kTimedOut);
  char buffer[8];
  int32_t length = 8;
  EXPECT_EQ(ReadUntil(buffer, &length, '\n', 100, 0), Heard::kTimedOut);
}

TEST_F(MatcherTest, ReadUntilTheEndOfTheLine) {
  // The length goes in as the size of the buffer and comes back as the characters held. The
  // newline is counted but replaced by the terminator: " 14400\r\n" gives 8 with a text of 7. With
  // size 5, "abcdefgh\n" keeps "efgh" and the terminator. After a time-out the text read so far is
  // kept and terminated.
  struct Case {
    int32_t size;
    std::string input, text;
    Heard answer;
    int32_t length;
  } cases[] = {
      {25, " 14400\r\n", " 14400\r", Pattern(0), 8},
      {1, "abc\n", "", Pattern(0), 1},            // every character lands at position 0
      {5, "abcdefgh\n", "efgh", Pattern(0), 5},   // a longer line keeps its last characters
      {25, "abc", "abc", Heard::kTimedOut, 3},
  };
  for (const Case &c : cases) {
    device.SendAt(sim::Elapsed() + 1, c.input);
    char buffer[32];
    int32_t length = c.size;
    EXPECT_EQ(ReadUntil(buffer, &length, '\n', 100, 0), c.answer) << c.input;
    EXPECT_EQ(length, c.length) << c.input;
    EXPECT_EQ(std::string(buffer), c.text) << c.input;
  }
  char buffer[4];
  int32_t length = 0;
  EXPECT_EQ(ReadUntil(buffer, &length, '\n', 100, 0), Heard::kTimedOut);
}

TEST_F(MatcherTest, ReadUntilEchoes) {
  device.SendAt(1, "hi\n");
  char buffer[8];
  int32_t length = 8;
  EXPECT_EQ(ReadUntil(buffer, &length, '\n', 100, 1), Pattern(0));
  // The echo still has to travel to the device, so Received is read only after a pause.
  WaitTicks(100);
  EXPECT_EQ(device.Received(), "hi\n");
}

TEST_F(MatcherTest, SendExpectTries) {
  // With no tries nothing is sent at all, not even once, and the answer is the same as after tries
  // that failed.
  EXPECT_EQ(SendExpect("AT\r", "OK", 100, 0), Answered::kNo);
  EXPECT_EQ(sim::Line(1).FromLibrary(), "");
  EXPECT_EQ(SendExpect("AT\r", "OK", 100, 3), Answered::kNo);
  EXPECT_EQ(sim::Line(1).FromLibrary(), "AT\rAT\rAT\r");
  // Each try waits 1000 ms, so an answer after 1500 ms misses the first try and is heard in the
  // second.
  device.SendAt(sim::Elapsed() + 1500, "OK");
  EXPECT_EQ(SendExpect("AT\r", "OK", 100, 3), Answered::kYes);
}

}   // namespace

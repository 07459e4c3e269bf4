// The status reporter: verbosity, callback or window, message-code mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window.h"
#include "shared/flags.h"
#include "status/messages.h"
#include "status/status.h"
#include "tests/support.h"

namespace {

// A status window that records what it was asked to do.
struct FakeWindows {
  // The seam holds plain functions without a context argument, so the record has to be static; it
  // outlives each test and SetUp clears it.
  static inline int created = 0, destroyed = 0;
  static inline bool fail = false;
  static inline void *parent = nullptr;
  static inline std::vector<std::string> shown;
  // Only the addresses matter: they serve as the window and control handles, and the functions
  // below compare against them.
  static inline int window = 0, control = 0;

  // Notes the parent even when told to fail, but counts only windows really made.
  static void *Create(void *p) {
    parent = p;
    if (fail) return nullptr;
    ++created;
    return &window;
  }
  static void *Control(void *w) { return w == &window ? &control : nullptr; }
  // Text sent to any other handle is not recorded, so a mixed-up handle shows up as a missing
  // entry in shown.
  static void SetText(void *c, const char *text) {
    if (c == &control) shown.emplace_back(text);
  }
  static void Destroy(void *w) {
    if (w == &window) ++destroyed;
  }
  // Filled by position, so the order must follow the fields of WindowSeam.
  static constexpr WindowSeam seam = {Create, Control, SetText, Destroy};
};

// Gives each test the fake windows, empty reports, text mode and blank placeholders. Tests call
// StatusBegin themselves, as verbosity and callback vary.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWindows::created = FakeWindows::destroyed = 0;
    FakeWindows::fail = false;
    FakeWindows::shown.clear();
    UseWindows(&FakeWindows::seam);
    reports = Reports{};
    MessageCodeFlag = 0;
    std::memset(&Placeholders, 0, sizeof Placeholders);
  }
  void TearDown() override {
    // Comes before the seam is taken away, so that a window left open by a test is closed through
    // the fake that made it.
    StatusEnd();
    UseWindows(nullptr);
    MessageCodeFlag = 0;
    BusyFlag = 0;
  }
};

// A report is delivered when its level is at most the verbosity: at 2, level 3 answers 1 for
// dropped, levels 2 and 1 answer 0. With a callback given, no window is made.
TEST_F(StatusTest, VerbosityDropsHigherLevels) {
  StatusBegin(nullptr, 2, RecordText);
  EXPECT_EQ(StatusReport(3, 125), 1);
  EXPECT_EQ(StatusReport(2, 127), 0);
  EXPECT_EQ(StatusReport(1, 121), 0);
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"We received login verification.", "Logging in."}));
  EXPECT_EQ(FakeWindows::created, 0);
}

TEST_F(StatusTest, CallbackAtVerbosityFourGetsEveryLevel) {
  StatusBegin(nullptr, 4, RecordText);
  SetPlaceholder(Placeholders.file, "card.txt");
  StatusReport(1, 401);
  StatusReport(2, 225);
  StatusReport(3, 309);
  StatusReport(4, 0, "Finished search on COM%d", 3);
  // "$F" arrives through the argument and still becomes card.txt, so placeholders are filled in
  // after the format has been expanded.
  StatusReport(4, 0, "sending %s", "$F");   // debugging texts count as even
  EXPECT_EQ(reports.texts,
            (std::vector<std::string>{"Registration successful!", "Transmission successful", "We got an OK from modem.",
                                      "Finished search on COM3", "sending card.txt"}));
  EXPECT_EQ(FakeWindows::created, 0);
}

// A callback that wants to keep a text must copy it: the next report overwrites the same buffer.
// Here the first address already shows the second message. It is read while the reporter is still
// open, since StatusEnd releases the memory.
TEST_F(StatusTest, TheCallbackAlwaysGetsTheSameBuffer) {
  StatusBegin(nullptr, 3, RecordText);
  StatusReport(1, 121);
  StatusReport(1, 201);
  ASSERT_EQ(reports.addresses.size(), 2u);
  EXPECT_EQ(reports.addresses[0], reports.addresses[1]);
  EXPECT_STREQ(reinterpret_cast<const char *>(reports.addresses[0]), "Transmitting the registration.");
}

TEST_F(StatusTest, DebuggingTextsAreCutAt161Characters) {
  StatusBegin(nullptr, 4, RecordText);
  std::string longer(300, 'q');
  StatusReport(4, 0, "%s", longer.c_str());
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_EQ(reports.texts[0], std::string(161, 'q'));
}

// A debugging text goes out as 0, the same number as the heartbeat, so the callback can't tell
// them apart in this mode.
TEST_F(StatusTest, MessageCodeModeDeliversNumbersOnly) {
  MessageCodeFlag = 1;
  StatusBegin(nullptr, 4, RecordCode);
  StatusReport(4, 0, "%s", static_cast<const char *>(nullptr));   // the format is never read
  StatusReport(2, 227);
  StatusReport(2, 315);   // no text in the table, the number still goes out
  StatusReport(1, 0);     // the heartbeat
  EXPECT_EQ(reports.codes, (std::vector<intptr_t>{0, 227, 315, 0}));
}

TEST_F(StatusTest, TextModeDropsUnknownNumbersAndTheHeartbeat) {
  StatusBegin(nullptr, 4, RecordText);
  EXPECT_EQ(StatusReport(2, 315), 1);
  EXPECT_EQ(StatusReport(1, 0), 1);
  EXPECT_TRUE(reports.texts.empty());
}

// Without a callback, a verbosity of 1 is enough to open a window. A window can only show text, so
// StatusBegin clears the flag, and StatusEnd does not put it back.
TEST_F(StatusTest, WindowShowsTextsAndSwitchesMessageCodesOff) {
  MessageCodeFlag = 1;
  int parent = 0;
  StatusBegin(&parent, 1, nullptr);
  EXPECT_EQ(FakeWindows::created, 1);
  EXPECT_EQ(FakeWindows::parent, &parent);
  EXPECT_EQ(MessageCodeFlag, 0);
  SetPlaceholder(Placeholders.port, "2");
  SetPlaceholder(Placeholders.baud, "2400");
  StatusReport(1, 107);
  StatusReport(2, 104);   // above the verbosity
  StatusReport(1, 315);   // unknown: the window keeps its text
  EXPECT_EQ(FakeWindows::shown, (std::vector<std::string>{"Dialing the modem."}));
  StatusEnd();
  EXPECT_EQ(FakeWindows::destroyed, 1);
  EXPECT_EQ(MessageCodeFlag, 0);   // the host is in text mode until it asks again
}

// With no window opened, the message-code flag keeps its value, in contrast to the test above.
TEST_F(StatusTest, NoWindowWithoutCallbackAtVerbosityZero) {
  MessageCodeFlag = 1;
  StatusBegin(nullptr, 0, nullptr);
  EXPECT_EQ(FakeWindows::created, 0);
  EXPECT_EQ(StatusReport(1, 401), 1);
  EXPECT_EQ(MessageCodeFlag, 1);
}

TEST_F(StatusTest, AWindowThatCannotBeMadeLeavesReportsWithoutEffect) {
  FakeWindows::fail = true;
  StatusBegin(nullptr, 3, nullptr);
  StatusReport(1, 121);
  StatusEnd();
  EXPECT_TRUE(FakeWindows::shown.empty());
  // Creation gave no handle, so StatusEnd has nothing to destroy.
  EXPECT_EQ(FakeWindows::destroyed, 0);
}

// Reports answer 1 both before the first begin and after the end. StatusEnd may be called unbegun
// or twice; the probe then finds no allocation left over.
TEST_F(StatusTest, ClosedReporterDropsEverythingAndEndReleasesNothingTwice) {
  HeapProbe heap;
  EXPECT_EQ(StatusReport(1, 401), 1);
  StatusEnd();   // never begun
  EXPECT_EQ(heap.Allocations(), 0);
  StatusBegin(nullptr, 4, RecordText);
  StatusEnd();
  StatusEnd();
  EXPECT_EQ(heap.Outstanding(), 0);
  EXPECT_EQ(StatusReport(1, 401), 1);
}

TEST_F(StatusTest, WithoutItsTextBufferTheTransmissionReportsNothing) {
  HeapProbe heap;
  // Makes the first allocation fail, which is the text buffer StatusBegin asks for. Reports then
  // answer 1 as if the reporter were closed, and the callback is never called.
  heap.FailAt(1);
  StatusBegin(nullptr, 4, RecordText);
  EXPECT_EQ(StatusReport(1, 401), 1);
  EXPECT_EQ(StatusReport(4, 0, "debug"), 1);
  EXPECT_TRUE(reports.texts.empty());
}

// While BusyFlag is set the call is ignored, so the mode can't change under a running operation.
// Otherwise the value is stored as given: 7 stays 7 and is not reduced to 1.
TEST_F(StatusTest, InfoCodesChangesNothingWhileBusy) {
  Korvel_InfoCodes(1);
  EXPECT_EQ(MessageCodeFlag, 1);
  BusyFlag = 1;
  Korvel_InfoCodes(0);
  EXPECT_EQ(MessageCodeFlag, 1);
  BusyFlag = 0;
  Korvel_InfoCodes(7);
  EXPECT_EQ(MessageCodeFlag, 7);
}

}   // namespace

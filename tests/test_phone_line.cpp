// The phone line between the modem and the far end: every byte takes its
// ten bit times at the call's speed, in both directions, behind the bytes
// before it; a far end's hang-up follows its last bytes; the end of a call
// loses what is still on its way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hayes/phone_line.h"
#include "sim/scripted_far_end.h"

namespace {

// The far end: keeps what it heard and when, and answers as the test says.
class Listener : public hayes::FarEnd {
 public:
  void Answer(hayes::FarEndLink &link, uint64_t) override { link_ = &link; }
  void Receive(uint8_t byte, uint64_t now) override { heard.push_back({static_cast<char>(byte), now}); }
  void Ended(uint64_t now) override { endedAt = now; }
  hayes::FarEndLink &Link() { return *link_; }

  std::vector<std::pair<char, uint64_t>> heard;
  uint64_t endedAt = hayes::kNever;

 private:
  hayes::FarEndLink *link_ = nullptr;
};

// The modem's side: what the far end sent it, and when.
class Modem : public hayes::FarEndLink {
 public:
  void Send(std::string_view bytes) override {
    for (char c : bytes) heard.push_back({c, now});
  }
  void HangUp() override { hungUpAt = now; }

  uint64_t now = 0;
  std::vector<std::pair<char, uint64_t>> heard;
  uint64_t hungUpAt = hayes::kNever;
};

class PhoneLineTest : public ::testing::Test {
 protected:
  void Call(uint32_t speed) {
    line = std::make_unique<hayes::PhoneLine>(far, speed);
    line->Answer(modem, 0);
  }
  // Lets time pass to until, calling the line whenever it asks.
  void RunTo(uint64_t until) {
    for (uint64_t next; (next = line->NextEvent()) <= until;) {
      modem.now = next;
      line->Advance(next);
    }
    modem.now = until;
    line->Advance(until);
  }

  std::shared_ptr<Listener> far = std::make_shared<Listener>();
  Modem modem;
  std::unique_ptr<hayes::PhoneLine> line;
};

using Heard = std::vector<std::pair<char, uint64_t>>;

TEST_F(PhoneLineTest, EachByteTakesTenBitTimesBehindTheOnesBeforeIt) {
  struct Case {
    uint32_t speed;
    Heard toFarEnd;   // "ab" sent at 0 and "c" at 1 ms; heard at whole ms once arrived
  } cases[] = {
      {2400, {{'a', 5}, {'b', 9}, {'c', 13}}},     // 4.17 ms a byte
      {14400, {{'a', 1}, {'b', 2}, {'c', 3}}},     // 0.69 ms: b at 1.39, c at 2.08
      {300, {{'a', 34}, {'b', 67}, {'c', 100}}},   // 33.3 ms
  };
  for (const Case &c : cases) {
    far->heard.clear();
    Call(c.speed);
    line->Receive('a', 0);
    line->Receive('b', 0);
    RunTo(1);
    line->Receive('c', 1);
    RunTo(200);
    EXPECT_EQ(far->heard, c.toFarEnd) << c.speed;
  }
}

TEST_F(PhoneLineTest, TheFarEndsBytesReachTheModemAtTheSameSpeed) {
  Call(2400);
  far->Link().Send("OK");
  EXPECT_TRUE(modem.heard.empty());
  RunTo(100);
  EXPECT_EQ(modem.heard, (Heard{{'O', 5}, {'K', 9}}));
}

TEST_F(PhoneLineTest, AHangUpOfTheFarEndComesAfterItsLastBytes) {
  Call(2400);
  far->Link().Send("\x06");
  far->Link().HangUp();
  EXPECT_EQ(modem.hungUpAt, hayes::kNever);
  RunTo(100);
  EXPECT_EQ(modem.heard, (Heard{{'\x06', 5}}));
  EXPECT_EQ(modem.hungUpAt, 5u);
  // Nothing goes through after it.
  far->Link().Send("x");
  line->Receive('y', 100);
  RunTo(200);
  EXPECT_EQ(modem.heard.size(), 1u);
  EXPECT_TRUE(far->heard.empty());
  // With nothing on its way the hang-up is at once.
  Call(2400);
  modem.now = 7;
  far->Link().HangUp();
  EXPECT_EQ(modem.hungUpAt, 7u);
}

TEST_F(PhoneLineTest, TheEndOfTheCallLosesTheBytesOnTheirWay) {
  Call(2400);
  line->Receive('a', 0);
  far->Link().Send("b");
  line->Ended(2);
  RunTo(100);
  EXPECT_TRUE(far->heard.empty());
  EXPECT_TRUE(modem.heard.empty());
  EXPECT_EQ(far->endedAt, 2u);
  // The next call starts on an empty line.
  Call(2400);
  line->Receive('c', 0);
  RunTo(100);
  EXPECT_EQ(far->heard, (Heard{{'c', 5}}));
}

}   // namespace

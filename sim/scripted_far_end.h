// A small scripted far end for tests of the modem and the line: a greeting,
// replies, an echo and hang-ups by rule. The far end interface itself is the
// network modem's (netmodem/far_end.h); the registration service is a far
// end of its own.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hayes/far_end.h"

namespace sim {

// A far end driven by a few rules: a greeting when it answers, replies to
// texts it hears, an echo, and hanging up after so many bytes or so much
// time. Every rule holds for every call it answers.
class ScriptedFarEnd : public hayes::FarEnd {
 public:
  ScriptedFarEnd &Greet(std::string text, uint32_t delay = 0);
  // Each time what it heard in this call ends with heard, sends answer delay
  // milliseconds later.
  ScriptedFarEnd &Reply(std::string heard, std::string answer, uint32_t delay = 0);
  ScriptedFarEnd &Echo(bool on = true);
  ScriptedFarEnd &HangUpAfterBytes(uint64_t count);   // once count bytes came in one call
  ScriptedFarEnd &HangUpAfter(uint32_t ms);           // ms after answering

  const std::string &BytesHeard() const { return heard_; }   // every byte of every call
  int Calls() const { return calls_; }
  bool InCall() const { return link_ != nullptr; }

  void Answer(hayes::FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override;
  void Ended(uint64_t now) override;
  void Advance(uint64_t now) override;
  uint64_t NextEvent() const override;

 private:
  struct Rule {
    std::string heard, answer;
    uint32_t delay;
  };
  void Later(uint64_t due, std::string text) { pending_.emplace(due, std::move(text)); }
  void Drop();

  std::string greeting_;
  uint32_t greetDelay_ = 0;
  std::vector<Rule> rules_;
  bool echo_ = false;
  uint64_t dropAfterBytes_ = 0;   // 0: never
  uint32_t dropAfterMs_ = 0;      // 0: never

  hayes::FarEndLink *link_ = nullptr;
  int calls_ = 0;
  std::string heard_, thisCall_;
  uint64_t dropAt_ = hayes::kNever;
  std::multimap<uint64_t, std::string> pending_;   // texts to send, by due time
};

}   // namespace sim

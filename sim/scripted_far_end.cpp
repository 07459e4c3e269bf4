// The scripted far end: rules that answer, echo and hang up, for tests of
// the modem and of the line.
#include "sim/scripted_far_end.h"

#include <algorithm>

namespace sim {

ScriptedFarEnd &ScriptedFarEnd::Greet(std::string text, uint32_t delay) {
  greeting_ = std::move(text);
  greetDelay_ = delay;
  return *this;
}

ScriptedFarEnd &ScriptedFarEnd::Reply(std::string heard, std::string answer, uint32_t delay) {
  // Rules add up rather than replace one another, so several can answer the same byte; those due
  // at the same time are sent in the order they were added.
  rules_.push_back({std::move(heard), std::move(answer), delay});
  return *this;
}

ScriptedFarEnd &ScriptedFarEnd::Echo(bool on) {
  echo_ = on;
  return *this;
}

ScriptedFarEnd &ScriptedFarEnd::HangUpAfterBytes(uint64_t count) {
  dropAfterBytes_ = count;
  return *this;
}

ScriptedFarEnd &ScriptedFarEnd::HangUpAfter(uint32_t ms) {
  dropAfterMs_ = ms;
  return *this;
}

void ScriptedFarEnd::Answer(hayes::FarEndLink &link, uint64_t now) {
  link_ = &link;
  ++calls_;
  thisCall_.clear();
  pending_.clear();
  // With HangUpAfter(500), a call answered at 2000 drops at 2500; 0 leaves it at kNever.
  dropAt_ = dropAfterMs_ ? now + dropAfterMs_ : hayes::kNever;
  if (!greeting_.empty()) Later(now + greetDelay_, greeting_);
  Advance(now);
}

void ScriptedFarEnd::Receive(uint8_t byte, uint64_t now) {
  if (!link_) return;
  heard_ += static_cast<char>(byte);
  thisCall_ += static_cast<char>(byte);
  if (echo_) link_->Send(std::string_view(reinterpret_cast<const char *>(&byte), 1));
  // Compares only the tail of this call's bytes: after "xAT", a rule for "AT" compares from
  // position 3 - 2 = 1 and matches.
  for (const Rule &rule : rules_) {
    if (thisCall_.size() >= rule.heard.size() &&
        thisCall_.compare(thisCall_.size() - rule.heard.size(), rule.heard.size(), rule.heard) == 0)
      Later(now + rule.delay, rule.answer);
  }
  // Checked before Advance, so replies still pending, even one with no delay set off by this very
  // byte, are discarded; the echo has already gone.
  if (dropAfterBytes_ && thisCall_.size() >= dropAfterBytes_) {
    Drop();
    return;
  }
  Advance(now);
}

void ScriptedFarEnd::Ended(uint64_t) {
  link_ = nullptr;
  pending_.clear();
  dropAt_ = hayes::kNever;
}

void ScriptedFarEnd::Advance(uint64_t now) {
  while (link_ && !pending_.empty() && pending_.begin()->first <= now) {
    // Taken out of the queue before Send, so anything Send sets off finds the queue without it.
    std::string text = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    link_->Send(text);
  }
  // Texts due by now go first: with both due at 100, the text is sent and then the line drops.
  if (link_ && now >= dropAt_) Drop();
}

uint64_t ScriptedFarEnd::NextEvent() const {
  if (!link_) return hayes::kNever;
  return std::min(dropAt_, pending_.empty() ? hayes::kNever : pending_.begin()->first);
}

// Forgets the call before telling the modem, which does not call Ended for
// a hang-up of the far end's own.
void ScriptedFarEnd::Drop() {
  // Ended clears link_, so the pointer is copied first.
  hayes::FarEndLink *link = link_;
  Ended(0);
  link->HangUp();
}

}   // namespace sim

// The Hayes modem's AT command interpreter: in command mode it echoes the
// computer's bytes, collects them into command lines and runs each against
// the modem's settings, answering with result codes and information texts
// as those settings have them; a line answered ERROR changes none of them.
// What a line asks of the call (dial, go back online, hang up) it leaves to
// the modem it runs in, through HayesCall, so it knows no clock, no line
// and no far end.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hayes/hayes_commands.h"
#include "hayes/hayes_settings.h"

namespace hayes {

// A character in upper case, as the modem reads commands and numbers: ASCII
// only, whatever the locale, and no C runtime call in the DLL.
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The result codes, by their numbers under V0.
enum class HayesResult { kOk = 0, kConnect = 1, kNoCarrier = 3, kError = 4, kNoDialTone = 6, kBusy = 7 };

// The call, as far as command lines reach it.
class HayesCall {
 public:
  virtual bool Escaped() const = 0;   // a call waits behind command mode
  // D, with the rest of the line; or with the dial string before a ";",
  // after which the modem stays in command mode without a call.
  virtual void Dial(const std::string &dialString, bool commandMode) = 0;
  virtual void Resume() = 0;   // O in a call: online again, and CONNECT
  virtual void HangUp() = 0;   // H0 or Z in a call

 protected:
  ~HayesCall() = default;
};

class HayesInterpreter {
 public:
  // config may change at any time; output takes every byte the
  // interpreter sends to the computer.
  HayesInterpreter(const HayesConfig &config, HayesCall &call, std::function<void(const std::string &)> output);
  HayesInterpreter(const HayesInterpreter &) = delete;
  HayesInterpreter &operator=(const HayesInterpreter &) = delete;

  // A byte from the computer in command mode.
  void Receive(uint8_t byte);
  // Forgets the command line begun, as a DTR drop does.
  void DropLine();
  // The profile that &W stored, or the factory's: ATZ, and a DTR drop under &D3.
  void Reset();
  // A result code; speed is the one a CONNECT carries from X1 on.
  void Report(HayesResult result, uint32_t speed = 0);

  HayesSettings &Settings() { return settings_; }
  const HayesSettings &Settings() const { return settings_; }
  const std::vector<std::string> &Commands() const { return commands_; }   // every line, "AT..."

 private:
  // How a command leaves its line: on to the next command, stopped with
  // ERROR, or ended with its answer given.
  enum class Step { kNext, kError, kEnded };

  HayesSettings Factory() const;
  void Execute(const std::string &line);
  Step Basic(char command, const std::string &line, size_t *i, bool *answer);
  Step Dial(const std::string &line, size_t *i);
  Step Prefixed(char prefix, const std::string &line, size_t *i);
  Step Profiles(char what, int value);
  Step SetOption(const std::string &name, int value);
  int Option(const char *name) const;
  void ReadRegister();
  Step WriteRegister(const std::string &line, size_t *i);
  Step Plus(const std::string &line, size_t *i);
  bool Extended(const std::string &name, const HayesParameter *parameter, char form, const std::string &args);
  bool SetParameter(const HayesParameter &parameter, const std::string &args,
                    std::array<int, kHayesMaxValues> *values) const;
  void Information(const std::string &text);

  const HayesConfig &config_;
  HayesCall &call_;
  std::function<void(const std::string &)> output_;
  HayesSettings settings_;
  std::optional<HayesSettings> stored_;   // &W's profile; Z takes the factory's without one
  int register_ = 0;                      // the S register that "?" and "=" read and write
  std::string lastDial_;                  // what DL dials again
  uint32_t lastSpeed_ = 0;                // the last call's CONNECT speed, for ATI11
  bool inLine_ = false;                   // "AT" seen, collecting a command line
  std::string line_;
  uint8_t previous_ = 0;
  std::vector<std::string> commands_;
};

}   // namespace hayes

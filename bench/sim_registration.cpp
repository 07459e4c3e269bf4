// The simulated registration of the benchmarks.
#include "bench/sim_registration.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "hayes/hayes.h"
#include "hayes/phone_line.h"
#include "korvel.h"
#include "sim/virtual_clock.h"

namespace {
// The modem's phone book and the transmit call share this number, so that dialing it finds the
// service's line.
const char kPhone[] = "5551234";
}

std::string WriteCard(size_t size) {
  std::string text;
  // Every 64th character is an LF, the others letters chosen by index: a card of 100 bytes has one
  // LF, at index 63, followed by 'm' (64 % 26 = 12).
  for (size_t i = 0; text.size() < size; ++i) text += (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
  std::string path = (std::filesystem::temp_directory_path() / ("korvel-bench-card-" + std::to_string(size))).string();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

SimOutcome RunRegistration(const SimRegistration &setup, const std::string &card) {
  sim::InstallVirtualClock(0x10000);
  auto service = std::make_shared<service::RegistrationService>();
  hayes::HayesModem modem;
  modem.PhoneBook()[kPhone] =
      hayes::Answer(std::make_shared<hayes::PhoneLine>(service, setup.connect), setup.connect, setup.answerAfter);
  sim::InstallLine({sim::Port::With(modem), sim::Port::Absent(), sim::Port::Absent(), sim::Port::Absent()});
  SimOutcome out;
  out.result = Korvel_Transmit(0, nullptr, nullptr, 0, card.c_str(), kPhone, "A12", 1, 30, 1,
                               static_cast<int32_t>(setup.baud), 2, setup.blocksize, 0);
  // The elapsed time and the line's record are read while the clock and the line are still
  // installed; both are removed below.
  out.elapsed = sim::Elapsed();
  out.record = sim::Line(1).Record();
  // When no call reached the service there is no last record to take, and out.call keeps its
  // defaults.
  if (!service->Calls().empty()) out.call = service->Calls().back();
  sim::RemoveLine();
  sim::RemoveVirtualClock();
  return out;
}

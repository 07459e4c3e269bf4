// The encoder and the service's decoder in data bytes per second, and the
// response matcher in bytes of line noise per second (Google Benchmark).
// The matcher reads from a line of the bench's own that always has the next
// noise byte ready, so only the matcher and the port layer are measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "modem/comm.h"
#include "modem/matcher.h"
#include "modem/timers.h"
#include "platform/serial.h"
#include "service/registration_service.h"
#include "wire/encode.h"

namespace {

std::vector<uint8_t> Data(size_t size) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(size);
  for (uint8_t &b : data) b = static_cast<uint8_t>(random());
  return data;
}

size_t DataSize(int blocksize) { return static_cast<size_t>(blocksize - blocksize / 8 - 9); }

void BM_Encode(benchmark::State &state) {
  const int blocksize = static_cast<int>(state.range(0));
  const std::vector<uint8_t> data = Data(DataSize(blocksize));
  std::vector<uint8_t> block(2 * blocksize + 1);
  char key[12] = "1c291ca3";
  PackBufferAlloc(blocksize);
  for (auto _ : state) {
    std::memcpy(block.data(), data.data(), data.size());
    size_t length = data.size();
    EncodeBlock(block.data(), &length, key, 1);
    benchmark::DoNotOptimize(block.data());
  }
  PackBufferFree();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Encode)->Arg(128)->Arg(1024)->Arg(2048);

// The service's side of a call, answering nowhere.
class NoWhere : public hayes::FarEndLink {
 public:
  void Send(std::string_view) override {}
  void HangUp() override {}
};

// A call that has logged in, ready for blocks; answers the masking key.
std::string LogIn(service::RegistrationService &service, NoWhere &link, int blocksize) {
  std::string line = "081A12!2#" + std::to_string(blocksize) + "$(1.6)";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(line.data()), line.size())));
  service.Answer(link, 0);
  for (char c : line + " " + crc + "\n") service.Receive(static_cast<uint8_t>(c), 0);
  service.Advance(0);
  return crc;
}

// Unmasking, unpacking and checking full blocks of random data, as the
// service does with each line it hears. A new call every thousand blocks
// keeps its record small.
void BM_Decode(benchmark::State &state) {
  const int blocksize = static_cast<int>(state.range(0));
  const std::vector<uint8_t> data = Data(DataSize(blocksize));
  NoWhere link;
  auto service = std::make_unique<service::RegistrationService>();
  std::string key = LogIn(*service, link, blocksize);
  std::vector<uint8_t> block(2 * blocksize + 1);
  std::memcpy(block.data(), data.data(), data.size());
  size_t length = data.size();
  PackBufferAlloc(blocksize);
  EncodeBlock(block.data(), &length, key.data(), 1);
  PackBufferFree();
  int blocks = 0;
  for (auto _ : state) {
    if (++blocks == 1000) {
      state.PauseTiming();
      service = std::make_unique<service::RegistrationService>();
      LogIn(*service, link, blocksize);
      blocks = 1;
      state.ResumeTiming();
    }
    for (size_t i = 0; i < length; ++i) service->Receive(block[i], 0);
    service->Advance(0);
  }
  const service::CallRecord &call = service->Calls().back();
  if (call.exchanges.size() < 2 || call.exchanges.back().verdict != service::Verdict::kBlock)
    state.SkipWithError("the service did not take the block");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Decode)->Arg(128)->Arg(1024)->Arg(2048);

// A line whose next byte is always there: noise, then the pattern waited for.
std::string noise;
size_t readAt = 0;

PortHandle NoiseOpen(const char *) { return 1; }
int Yes(PortHandle) { return 1; }
int NoiseGetState(PortHandle, LineSettings *s) {
  *s = LineSettings{};
  s->BaudRate = 2400;
  return 1;
}
int NoiseSetState(PortHandle, const LineSettings *) { return 1; }
int NoiseSetMask(PortHandle, uint32_t) { return 1; }
int NoiseEscape(PortHandle, int) { return 1; }
int NoiseClearError(PortHandle, uint32_t *inQueue) {
  if (inQueue) *inQueue = static_cast<uint32_t>(noise.size() - readAt);
  return 1;
}
int NoiseGetTimeouts(PortHandle, LineTimeouts *t) {
  *t = LineTimeouts{};
  return 1;
}
int NoiseSetTimeouts(PortHandle, const LineTimeouts *) { return 1; }
int NoiseRead(PortHandle, uint8_t *byte) {
  if (readAt >= noise.size()) return 0;
  *byte = static_cast<uint8_t>(noise[readAt++]);
  return 1;
}
int NoiseWrite(PortHandle, const void *, uint32_t length, uint32_t *written) {
  *written = length;
  return 1;
}
int NoiseSetup(PortHandle, uint32_t, uint32_t) { return 1; }

const SerialSeam kNoiseLine = {NoiseOpen,
                               NoiseGetState,
                               NoiseSetState,
                               NoiseSetMask,
                               NoiseEscape,
                               NoiseClearError,
                               NoiseGetTimeouts,
                               NoiseSetTimeouts,
                               NoiseRead,
                               NoiseWrite,
                               Yes,
                               NoiseSetup,
                               Yes,
                               nullptr,
                               nullptr};

// ttrap waiting for the dialing's four answers through 64 KB of random
// bytes, with a time-out as every wait of the library has.
void BM_Matcher(benchmark::State &state) {
  std::mt19937 random(11);
  noise.assign(64 * 1024, '\0');
  for (char &c : noise) c = static_cast<char>(random());
  noise += "BUSY";
  UseSerial(&kNoiseLine);
  CommOpen("1", 2400, 'N', 8, 1);
  for (auto _ : state) {
    readAt = 0;
    if (ttrap(6000, {"CONNECT", "NO CARRIER", "BUSY", "NO DIAL TONE"}) != Pattern(2)) {
      state.SkipWithError("the noise held an answer, or the wait failed");
      break;
    }
  }
  CommClose();
  MatcherBuffersFree();
  TimerResetAll();
  UseSerial(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * noise.size()));
}
BENCHMARK(BM_Matcher);

}   // namespace

BENCHMARK_MAIN();

// Whole registrations in simulation, in registrations per second of real
// time (Google Benchmark): the probe, the dialing, the login, the blocks and
// the hang-up against the Hayes modem and the service on the virtual clock.
// What one costs the processor, however long it takes on the line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/sim_registration.h"

namespace {

// Arguments: the card's size, the connect speed.
void BM_Registration(benchmark::State &state) {
  const std::string card = WriteCard(static_cast<size_t>(state.range(0)));
  SimRegistration setup;
  setup.connect = static_cast<uint32_t>(state.range(1));
  setup.baud = setup.connect == 14400 ? 19200 : setup.connect;
  uint64_t virtualMs = 0;
  for (auto _ : state) {
    SimOutcome run = RunRegistration(setup, card);
    if (run.result != 0) {
      state.SkipWithError("the registration failed");
      break;
    }
    virtualMs = run.elapsed;
  }
  std::remove(card.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["virtual_s"] = static_cast<double>(virtualMs) / 1000.0;
}
BENCHMARK(BM_Registration)
    ->ArgNames({"card", "speed"})
    ->Args({100, 14400})
    ->Args({2048, 2400})
    ->Args({2048, 14400})
    ->Args({65536, 38400})
    ->Unit(benchmark::kMillisecond);

}   // namespace

BENCHMARK_MAIN();

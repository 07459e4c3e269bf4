// Calls as a service would store them, and a store filled with them, for
// the tests of the stores and of what the tools show of them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

// A call of a plain TCP caller begun at started by the service's clock, its
// wall-clock times counted from midnight of 2026-12-26 UTC.
inline sim::CallRecord Record(std::string customer, std::string data, sim::Outcome outcome, uint64_t started) {
  sim::CallRecord call;
  call.customer = std::move(customer);
  call.protocol = 2;
  call.blocksize = 1024;
  call.version = "1.6";
  call.data = std::move(data);
  call.blocks = 3;
  call.naks = 1;
  call.started = started;
  call.ended = started + 42000;
  call.address = "tcp:127.0.0.1:40312";
  call.startedAt = 1798243200000 + static_cast<int64_t>(started);
  call.endedAt = call.startedAt + 42000;
  call.outcome = outcome;
  return call;
}

inline bool StoreCalls(const std::vector<sim::CallRecord> &calls, const std::filesystem::path &db) {
  std::string error;
  sim::Store *store = sim::OpenStore(db.string(), &error);
  EXPECT_NE(store, nullptr) << error;
  bool saved = store != nullptr;
  for (const sim::CallRecord &call : calls) saved = saved && sim::SaveCall(store, call) == 0;
  sim::CloseStore(store);
  return saved;
}

// Calls as a service would store them, and a store filled with them, for
// the tests of the stores and of what the tools show of them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/store/store.h"

// A call of a plain TCP caller begun at started by the service's clock, its
// wall-clock times counted from midnight of 2026-12-26 UTC.
inline service::CallRecord Record(std::string customer, std::string data, service::Outcome outcome, uint64_t started) {
  service::CallRecord call;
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

inline bool StoreCalls(const std::vector<service::CallRecord> &calls, const std::filesystem::path &db) {
  std::string error;
  service::Store *store = service::OpenStore(db.string(), &error);
  EXPECT_NE(store, nullptr) << error;
  bool saved = store != nullptr;
  for (const service::CallRecord &call : calls) saved = saved && service::SaveCall(store, call) == 0;
  service::CloseStore(store);
  return saved;
}

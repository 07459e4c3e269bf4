// Puts calls into a service's store as korvel-line or korvel-service would
// have, for the tests of what the tools show of it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store.h"

inline bool StoreCalls(const std::vector<sim::CallRecord> &calls, const std::filesystem::path &db) {
  std::string error;
  sim::Store *store = sim::OpenStore(db.string(), &error);
  EXPECT_NE(store, nullptr) << error;
  bool saved = store != nullptr;
  for (const sim::CallRecord &call : calls) saved = saved && sim::SaveCall(store, call) == 0;
  sim::CloseStore(store);
  return saved;
}

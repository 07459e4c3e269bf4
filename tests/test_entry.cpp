// The library entry keeps the instance handle when it is attached to a
// process, and answers TRUE for every reason.
#include <gtest/gtest.h>

#include "entry/entry.h"

namespace {

TEST(EntryTest, KeepsTheInstanceOnProcessAttachOnly) {
  void *before = LibraryInstance();
  int other = 0;
  for (uint32_t reason : {0u, 2u, 3u}) {   // process detach, thread attach, thread detach
    EXPECT_EQ(LibraryEntry(&other, reason, nullptr), 1);
    EXPECT_EQ(LibraryInstance(), before) << reason;
  }
  EXPECT_EQ(LibraryEntry(&other, 1, nullptr), 1);
  EXPECT_EQ(LibraryInstance(), &other);
  LibraryEntry(before, 1, nullptr);
}

}   // namespace

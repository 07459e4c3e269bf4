// The web console's parts that a browser test would only see by luck: the
// escaping of every character a card may hold, the filter read from a
// query (bounds, a date that means its whole day, wrong values), the paging
// and the day's counts at the hours' edges, the users file (hashes, modes,
// lines that are no user), the wrong logins' back-off, and a store opened
// read-only, which takes no write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "service/store/store.h"
#include "service/web/call_filter.h"
#include "service/web/html_text.h"
#include "service/web/login_backoff.h"
#include "service/web/users_file.h"
#include "tests/posix/service/store_calls.h"
#include "tests/support.h"

namespace {

// Times here are milliseconds since 1970 in UTC. This one is a whole number of days, 20813 *
// 86400000, so adding n * kHour lands exactly on an hour's edge and taking 1 away lands in the
// hour or day before.
constexpr int64_t kMidnight = 1798243200000;   // 2026-12-26T00:00:00Z
constexpr int64_t kHour = 3600000;

// Caller text comes in as Windows-1252 bytes and goes out as escaped UTF-8: E9 becomes C3 A9. Tab,
// CR and LF pass, while NUL, ESC, DEL and the unassigned byte 81 each become U+FFFD (EF BF BD).
// The input with the NUL needs its explicit length of 17, or the string would end at the NUL. Its
// expected text is split before "esc" because a hex escape would take the following e as one more
// digit.
TEST(WebHtml, CallerTextIsTextInEveryContext) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<img src=x onerror=\"a()\">", "&lt;img src=x onerror=&quot;a()&quot;&gt;"},
      {"' onmouseover='x", "&#39; onmouseover=&#39;x"},   // out of a single-quoted attribute
      {"&lt; stays &amp;", "&amp;lt; stays &amp;amp;"},   // an entity in a card is its text
      {"caf\xE9 \x80 \x93q\x94", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},   // Windows-1252
      {"a\tb\r\nc", "a\tb\r\nc"},
      {std::string("nul\0esc\x1B del\x7F c1\x81", 17),
       "nul\xEF\xBF\xBD"
       "esc\xEF\xBF\xBD del\xEF\xBF\xBD c1\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) EXPECT_EQ(service::HtmlCallerText(c.in), c.out) << c.in;
}

// Unlike caller text, the console's own text is already UTF-8, so HtmlEscape leaves C3 A9 as it is
// and changes only the markup characters. UrlEncode works byte by byte, so the same letter becomes
// %C3%A9, and a space becomes %20, not a plus sign.
TEST(WebHtml, OwnTextAndLinks) {
  EXPECT_EQ(service::HtmlEscape("\"x\" & <y> 'z' \xC3\xA9"), "&quot;x&quot; &amp; &lt;y&gt; &#39;z&#39; \xC3\xA9");
  EXPECT_EQ(service::UrlEncode("a b&c=d/\xC3\xA9~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

// Passing an error pointer means the query is expected to be refused, and leaving it out means it
// must be read. The check is an EXPECT, so a mismatch is recorded and the filter is still returned
// to the caller.
service::CallFilter Read(const std::map<std::string, std::string> &query, std::string *error = nullptr) {
  service::CallFilter filter;
  std::string why;
  EXPECT_EQ(service::ReadCallFilter(query, &filter, &why), error == nullptr) << why;
  if (error) *error = why;
  return filter;
}

TEST(WebFilter, ReadsTheQuery) {
  service::CallFilter f = Read({{"customer", "0814"},
                                {"from", "2026-12-26T05:00:00Z"},
                                {"until", "2026-12-26"},
                                {"outcome", "partial"},
                                {"page", "3"}});
  EXPECT_EQ(f.customer, "0814");
  EXPECT_EQ(f.from, kMidnight + 5 * kHour);
  // The until bound is exclusive, so a date alone is moved on to the next midnight, which keeps
  // the last millisecond of the day inside the range.
  EXPECT_EQ(f.until, kMidnight + 24 * kHour);   // a date alone: through its end
  EXPECT_EQ(f.outcome, "partial");
  EXPECT_EQ(f.page, 3);
  EXPECT_EQ(Read({{"until", "2026-12-26 05:00:00"}}).until, kMidnight + 5 * kHour);   // a time: before it
  EXPECT_EQ(Read({{"from", ""}, {"page", ""}}).from, 0);                              // empty: no bound
  // The query a link carries reads back as the same filter.
  service::CallFilter again = Read({{"customer", "0814 & x"},
                                    {"from", service::FilterTime(f.from)},
                                    {"until", service::FilterTime(f.until)},
                                    {"outcome", "partial"}});
  EXPECT_EQ(again.from, f.from);
  EXPECT_EQ(again.until, f.until);
  // FilterTime writes the bound as 2026-12-27T00:00:00Z, with its time. Written as a date alone it
  // would be read as the end of that day, and until would move on by a day with each link
  // followed.
  EXPECT_EQ(service::FilterQuery(again, false),
            "customer=0814%20%26%20x&from=2026-12-26T05%3A00%3A00Z&until=2026-12-27T00%3A00%3A00Z&outcome=partial");
}

// Each query holds one parameter, so the message can be tied to it. The last page number has 20
// digits, more than an int64_t can hold, and must be refused, not wrapped or cut to some valid
// page.
TEST(WebFilter, RefusesWrongValues) {
  const std::map<std::string, std::string> wrong[] = {
      {{"from", "yesterday"}},
      {{"until", "2026-13-01"}},
      {{"outcome", "lost"}},
      {{"page", "0"}},
      {{"page", "-1"}},
      {{"page", "2x"}},
      {{"page", "99999999999999999999"}},
  };
  for (const auto &query : wrong) {
    std::string error;
    Read(query, &error);
    // The message has to begin with the parameter's name. An empty or shorter message fails the
    // comparison too, since substr from 0 just returns what there is.
    EXPECT_EQ(error.substr(0, query.begin()->first.size()), query.begin()->first);
  }
}

// The fixture for the filter, order and day tests. Its rows sit on both sides of the hour and day
// edges, and the expected ids and counts in those tests depend on these rows, so a row added or
// moved here changes them too.
std::vector<service::StoredCall> Calls() {
  // id, customer, outcome, start (0: not known)
  const struct {
    int64_t id;
    const char *customer;
    service::Outcome outcome;
    int64_t startedAt;
  } rows[] = {
      {1, "0814711", service::Outcome::kComplete, kMidnight},                  // the day's first ms
      {2, "0814712", service::Outcome::kPartial, kMidnight + kHour - 1},       // hour 0's last ms
      {3, "0814711", service::Outcome::kComplete, kMidnight + kHour},          // hour 1
      {4, "0814711", service::Outcome::kComplete, 0},                          // a start not known
      {5, "08147\xE9", service::Outcome::kComplete, kMidnight + 24 * kHour},   // the next day
      {6, "0814711", service::Outcome::kComplete, kMidnight + kHour},          // the same start as 3
  };
  std::vector<service::StoredCall> calls;
  for (const auto &r : rows) {
    service::StoredCall call{r.id, Record(r.customer, "", r.outcome, 0), 0};
    // The start is set after Record has built the call, so the row's value holds, including the 0
    // that stands for a start not known.
    call.record.startedAt = r.startedAt;
    calls.push_back(call);
  }
  return calls;
}

// Keeps the order of the calls, so comparing ids checks the order as well as which calls were
// kept.
std::vector<int64_t> Ids(const std::vector<service::StoredCall> &calls) {
  std::vector<int64_t> ids;
  for (const auto &call : calls) ids.push_back(call.id);
  return ids;
}

// The customer filter matches any part of the number: 4712 is found at the end of 0814712. Both
// bounds leave out call 4, even an until on its own, although its start of 0 is below it. Call 3
// starts exactly at 01:00, so it is kept by from and dropped by until. Call 5 starts at the next
// midnight and falls outside the single day.
TEST(WebFilter, KeepsAndOrders) {
  const auto calls = Calls();
  const struct {
    std::map<std::string, std::string> query;
    std::vector<int64_t> kept;   // in the store's order
  } cases[] = {
      {{}, {1, 2, 3, 4, 5, 6}},
      {{{"customer", "4712"}}, {2}},
      {{{"customer", "08147\xC3\xA9"}}, {5}},   // typed as UTF-8, stored as Windows-1252
      {{{"outcome", "complete"}}, {1, 3, 4, 5, 6}},
      {{{"outcome", "partial"}}, {2}},
      {{{"from", "2026-12-26T01:00:00Z"}}, {3, 5, 6}},   // a start not known is in no range
      {{{"until", "2026-12-26T01:00:00Z"}}, {1, 2}},
      {{{"from", "2026-12-26"}, {"until", "2026-12-26"}}, {1, 2, 3, 6}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Ids(service::FilteredCalls(calls, Read(c.query))), c.kept) << testing::PrintToString(c.query);
  }
  auto newest = service::FilteredCalls(calls, {});
  service::SortNewestFirst(&newest);
  // Calls 6 and 3 start at the same millisecond, and the higher id comes first, which keeps the
  // order fixed between page loads. Call 4, with start 0, sorts last.
  EXPECT_EQ(Ids(newest), (std::vector<int64_t>{5, 6, 3, 2, 1, 4}));
}

TEST(WebFilter, Pages) {
  std::vector<service::StoredCall> calls;
  // One call more than two full pages gives a third page with a single call and an empty fourth.
  // Ids run from 1 without gaps, so page p must begin with id (p - 1) * kCallsPerPage + 1.
  for (int64_t id = 1; id <= 2 * service::kCallsPerPage + 1; ++id)
    calls.push_back({id, Record("0814711", "", service::Outcome::kComplete, 0), 0});
  service::CallFilter filter;
  for (int64_t page : {1, 2, 3, 4}) {
    filter.page = page;
    const auto shown = service::PageOf(calls, filter);
    const size_t want = page <= 2 ? service::kCallsPerPage : page == 3 ? 1 : 0;
    // This has to be an ASSERT, because front() on an empty vector below would be undefined.
    ASSERT_EQ(shown.size(), want) << page;
    if (want) {
      EXPECT_EQ(shown.front().id, (page - 1) * service::kCallsPerPage + 1);
    }
  }
  // A page number may be valid to the filter and still lie far past the list. The result is then
  // an empty page, not a read outside the vector.
  filter.page = 1000000000;
  EXPECT_TRUE(service::PageOf(calls, filter).empty());
}

TEST(WebDay, CountsByHourAndReason) {
  auto calls = Calls();
  // Index 1 is call 2, the partial one in hour 0. The flag gives it a definite reason to be
  // counted under.
  calls[1].record.hungUp = true;
  service::DayCounts day = service::CountDay(calls, service::DayOf(kMidnight + 5 * kHour));
  EXPECT_EQ(day.day, kMidnight);
  // Two calls start in hour 0, but the partial one counts as a refusal, not a registration. Hour 1
  // holds calls 3 and 6, both complete.
  EXPECT_EQ(day.registrations[0], 1);
  EXPECT_EQ(day.registrations[1], 2);
  int all = 0;
  for (int n : day.registrations) all += n;
  EXPECT_EQ(all, 3);   // not the next day's, nor the one of no start
  ASSERT_EQ(day.refusals.size(), 1u);
  EXPECT_EQ(day.refusals[0], (std::pair<std::string, int>{"the service hung up", 1}));
  // The last millisecond before midnight belongs to the day before, so DayOf rounds down to a
  // day's start.
  EXPECT_EQ(service::DayOf(kMidnight - 1), kMidnight - 24 * kHour);
}

// Each case changes one thing in a partial call, and the last changes nothing, which shows the
// reason given when no other applies. An end earlier than the start marks a call that the service
// did not live to finish.
TEST(WebDay, ReasonsOfACallWithoutCard) {
  service::CallRecord r = Record("0814711", "", service::Outcome::kPartial, 1000);
  const struct {
    void (*set)(service::CallRecord *);
    const char *reason;
  } cases[] = {
      {[](service::CallRecord *c) { c->ended = c->started - 1; }, "the service stopped during the call"},
      {[](service::CallRecord *c) { c->hungUp = true; }, "the service hung up"},
      {[](service::CallRecord *c) { c->blocks = 0; }, "the caller left before a block was taken"},
      {[](service::CallRecord *) {}, "the caller left before the card's end"},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case, so that one case's change does not carry over into the next.
    service::CallRecord call = r;
    c.set(&call);
    EXPECT_STREQ(service::RefusalReason(call), c.reason);
  }
  r.outcome = service::Outcome::kComplete;
  // A complete call has no reason, so callers must expect a null pointer here.
  EXPECT_EQ(service::RefusalReason(r), nullptr);
}

TEST(WebUsers, HashesAndChecks) {
  const std::string file = TempPath("web-users");
  std::string error;
  ASSERT_TRUE(service::SetUser(file, "alice", "first secret", &error)) << error;
  // The password holds a colon, which is also what ends the name in a line of the file. It does no
  // harm, since the file holds the hash and not the password.
  ASSERT_TRUE(service::SetUser(file, "bob", "b:o b", &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadFileText(file);
  EXPECT_EQ(text.find("first secret"), std::string::npos);
  // The name is followed by a yescrypt hash, known by its $y$ prefix.
  EXPECT_NE(text.find("alice:$y$"), std::string::npos);
  std::vector<service::WebUser> users;
  ASSERT_TRUE(service::ReadUsersFile(file, &users, &error)) << error;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_TRUE(service::CheckLogin(users, "alice", "first secret"));
  EXPECT_TRUE(service::CheckLogin(users, "bob", "b:o b"));
  EXPECT_FALSE(service::CheckLogin(users, "alice", "first secreT"));
  EXPECT_FALSE(service::CheckLogin(users, "alice", ""));
  EXPECT_FALSE(service::CheckLogin(users, "bob", "first secret"));
  EXPECT_FALSE(service::CheckLogin(users, "carol", "first secret"));
  // A new password replaces the old; the same password gets a new salt.
  const std::string before = users[0].hash;
  ASSERT_TRUE(service::SetUser(file, "alice", "first secret", &error)) << error;
  ASSERT_TRUE(service::ReadUsersFile(file, &users, &error)) << error;
  EXPECT_NE(users[0].hash, before);
  // Given to the console's group, the file stays so.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(service::SetUser(file, "alice", "second", &error)) << error;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(service::ReadUsersFile(file, &users, &error)) << error;
  // Still two users: SetUser replaced alice's line instead of adding one, and ReadUsersFile
  // replaced what the reused vector held instead of appending to it.
  EXPECT_EQ(users.size(), 2u);
  EXPECT_FALSE(service::CheckLogin(users, "alice", "first secret"));
  EXPECT_TRUE(service::CheckLogin(users, "alice", "second"));
  // A colon in the name would end it early when the line is read back, so SetUser refuses such a
  // name, and an empty one.
  EXPECT_FALSE(service::SetUser(file, "al:ice", "x", &error));
  EXPECT_FALSE(service::SetUser(file, "", "x", &error));
}

// The group may read the file, as 0640 shows, but may not write it, and others may do neither.
// Comments and blank lines are skipped. A bad line fails the whole read, with its line number in
// the message: a second line for a is reported as :2:.
TEST(WebUsers, RefusesFilesNotKeptAsSecrets) {
  const std::string file = TempPath("web-users-modes");
  const struct {
    const char *text;
    mode_t mode;
    const char *why;   // nullptr: read
  } cases[] = {
      {"a:$y$abc\n# a comment\n\n", 0600, nullptr},
      {"a:$y$abc\n", 0640, nullptr},
      {"a:$y$abc\n", 0644, "others may read it"},
      {"a:$y$abc\n", 0660, "its group or others may write it"},
      {"a:$y$abc\n", 0602, "its group or others may write it"},
      {"a $y$abc\n", 0600, ":1: not a line"},
      {"a:plain\n", 0600, ":1: not a line"},
      {"a:$1$salt$md5crypt\n", 0600, ":1: not a line"},   // a weak scheme
      {"a:\n", 0600, ":1: not a line"},
      {"a:$y$abc\na:$y$def\n", 0600, ":2: a: a second line"},
  };
  for (const auto &c : cases) {
    WriteFileText(file, c.text);
    // chmod sets the exact mode whatever the umask is. Each mode in the table leaves the owner
    // read and write, so the next case can write the same file again.
    chmod(file.c_str(), c.mode);
    std::vector<service::WebUser> users;
    std::string error;
    EXPECT_EQ(service::ReadUsersFile(file, &users, &error), c.why == nullptr) << c.text << " " << c.mode;
    if (c.why) {
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
  }
}

TEST(WebBackoff, DoublesToItsLongestAndEndsOnARightLogin) {
  service::LoginBackoff backoff;
  EXPECT_EQ(backoff.NextTry("a", 100), 100);
  int64_t now = 0, wait = service::kFirstWaitMs;
  for (int i = 0; i < 8; ++i) {
    // Moves the clock to the end of the current wait. With a first wait of F, the wrong logins
    // come at 0, F and 3F and return F, 3F and 7F, as long as the doubled wait stays below
    // kLongestWaitMs.
    now = backoff.NextTry("a", now);   // each wrong login comes once it may
    EXPECT_EQ(backoff.Failed("a", now), now + std::min(wait, service::kLongestWaitMs)) << i;
    wait *= 2;
  }
  EXPECT_EQ(backoff.NextTry("b", now), now);   // another client waits for nothing
  backoff.Succeeded("a");
  // The clock still stands at the last wrong login, so without Succeeded this client would have to
  // wait. The same time coming back shows that its wait is gone.
  EXPECT_EQ(backoff.NextTry("a", now), now);
  // Logins that come at once while one waits push the wait no further than its longest.
  for (int i = 0; i < 50; ++i) backoff.Failed("c", 0);
  EXPECT_EQ(backoff.NextTry("c", 0), service::kLongestWaitMs);
}

TEST(WebBackoff, ItsTableIsBounded) {
  service::LoginBackoff backoff;
  // The loop runs to kMostClientsWaiting inclusive, so one client more than the table holds is
  // added and one entry must go. At time 5 client 1 is still waiting, which relies on kFirstWaitMs
  // being more than 5.
  for (size_t i = 0; i <= service::kMostClientsWaiting; ++i) backoff.Failed("client " + std::to_string(i), 0);
  // The first, whose wait was the earliest, made room.
  EXPECT_EQ(backoff.NextTry("client 0", 5), 5);
  EXPECT_GT(backoff.NextTry("client 1", 5), 5);
}

TEST(WebStore, CallsStartedInARange) {
  const std::string db = TempPath("web-range.db");
  std::vector<service::CallRecord> records;
  // The 0 is spelled int64_t{0} because the elements of a braced list in a range for must all have
  // one type.
  for (int64_t at : {int64_t{0}, kMidnight - 1, kMidnight, kMidnight + kHour, kMidnight + 24 * kHour}) {
    records.push_back(Record("0814711", "card", service::Outcome::kComplete, 0));
    records.back().startedAt = at;
  }
  ASSERT_TRUE(StoreCalls(records, db));
  std::string error;
  service::Store *store = service::OpenStoreReadOnly(db, &error);
  ASSERT_NE(store, nullptr) << error;
  const struct {
    int64_t from, until;
    std::vector<int64_t> starts;
  } cases[] = {
      {kMidnight, kMidnight + 24 * kHour, {kMidnight, kMidnight + kHour}},   // from in, until out
      {1, kMidnight + 1, {kMidnight - 1, kMidnight}},                        // a start not known is in none
      {kMidnight + 2 * kHour, kMidnight + 3 * kHour, {}},
      {0, INT64_MAX, {0, kMidnight - 1, kMidnight, kMidnight + kHour, kMidnight + 24 * kHour}},
  };
  for (const auto &c : cases) {
    std::vector<service::StoredCall> calls;
    // The range takes from and leaves out until. LoadCallsStarted does not treat 0 specially: a
    // from of 1 is what leaves out calls with no known start, and a from of 0 brings them in.
    ASSERT_EQ(service::LoadCallsStarted(store, c.from, c.until, &calls), 0) << service::StoreError(store);
    std::vector<int64_t> starts;
    for (const auto &call : calls) starts.push_back(call.record.startedAt);
    EXPECT_EQ(starts, c.starts) << c.from << " " << c.until;
  }
  service::CloseStore(store);
}

TEST(WebStore, OpenedReadOnlyTakesNoWrite) {
  const std::string db = TempPath("web-readonly.db");
  // The database has to be written first, since opening read-only does not create one.
  ASSERT_TRUE(StoreCalls({Record("0814711", "card\r\n", service::Outcome::kComplete, 0)}, db));
  std::string error;
  service::Store *store = service::OpenStoreReadOnly(db, &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::LoadCalls(store, &calls), 0);
  ASSERT_EQ(calls.size(), 1u);
  std::vector<int64_t> forgotten;
  // Both writes report -1 on a store that has just answered a read, so it is the write that is
  // refused and not a store that failed to open.
  EXPECT_EQ(service::ForgetCalls(store, {calls[0].id}, &forgotten), -1);
  EXPECT_EQ(service::SaveCall(store, Record("0814711", "x", service::Outcome::kComplete, 0)), -1);
  service::CloseStore(store);
  EXPECT_EQ(service::OpenStoreReadOnly(TempPath("web-none.db"), &error), nullptr);   // nothing made
}

}   // namespace

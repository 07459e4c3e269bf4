// Profile files on Linux, through the system's profile seam, on files in a
// fresh temporary folder: reading and writing with the Win32 rules, what a
// write keeps, where bare names go, and that failed writes change nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

// Drives the system's profile seam with real files and compares returned text, raw bytes,
// permission bits and folder listings. Read and Write wrap the two seam calls, and the fixture
// gives a test its own temporary folder with host.ini, not yet made, as the usual target. The
// tests go from lookup and fallback rules through exact rewriting to places, permissions, failures
// and concurrent use. Many are tables whose rows run through one loop, often once with LF and once
// with CR LF. Environment, umask, working directory and file size limit belong to the whole
// process, so a test puts them back or changes them in a child.
const char kFallback[] = "FB";

// The buffer starts full of X, so text the seam did not write cannot pass for an answer. The count
// must equal the length of the text, so it leaves out the terminating NUL. A fallback of nullptr
// is passed on as it is, not turned into FB.
std::string Read(const char *section, const char *key, const std::string &file, const char *fallback = kFallback) {
  char out[512];
  std::memset(out, 'X', sizeof out);
  uint32_t n = SystemProfile().ReadString(section, key, fallback, out, sizeof out, file.c_str());
  EXPECT_EQ(n, std::strlen(out)) << "answer and text differ for [" << section << "] " << key;
  return out;
}

// Nonzero means success. A null value deletes the entry, and a null key deletes the section
// whatever the value is.
int Write(const char *section, const char *key, const char *value, const std::string &file) {
  return SystemProfile().WriteString(section, key, value, file.c_str());
}

// Expects text with bare LF only: a CR LF already there would come out as CR CR LF.
std::string CrLf(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Follows symlinks. The mask drops the file type and keeps the permission, set-id and sticky bits,
// so results compare directly with octal modes such as 0644.
mode_t ModeOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Directory order is unspecified, hence the sort. Dot files are listed too, so comparing the whole
// list shows up a leftover temporary file whatever its name.
std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets or unsets an environment variable for its lifetime.
class EnvVar {
 public:
  // Keeps the name as a pointer, so the name must outlive the object; the callers pass literals.
  // The old value is copied before the change, because setenv may invalidate what getenv returned.
  // A null value unsets the variable, while an empty string sets it to empty.
  EnvVar(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // An old value that was empty is set again as empty, and only a variable that did not exist is
  // unset.
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  std::optional<std::string> old_;
};

// googletest builds a new fixture object for each test, so folder and environment start afresh.
// The environment override lives in a member and is undone when the object is destroyed, after
// TearDown.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty TMPDIR counts as unset.
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-profile-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so it needs the string's own
    // writable buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    file_ = dir_ + "/host.ini";
    // Each test says where bare names go; none ever reaches the real home.
    own_.emplace("KORVEL_PROFILE_DIR", Path("profiles").c_str());
  }
  void TearDown() override {
    // Folders a test made read-only must open up again to be removed.
    for (const auto &entry : fs::recursive_directory_iterator(dir_))
      if (entry.is_directory() && !entry.is_symlink()) chmod(entry.path().c_str(), 0700);
    // With an error code, a failed removal is dropped instead of thrown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // file_ is only a name after SetUp; tests of missing files and first writes rely on nothing
  // being there.
  std::string dir_, file_;
  std::optional<EnvVar> own_;
};

// Holds [Main] twice in different case, a key twice in different case, blanks around names and
// values, matched and unmatched quotes, and a last line without a line end. Changing a line here
// changes what the table below expects.
const char kReadFile[] =
    "; a comment before any section\n"
    "orphan=before any section\n"
    "[Main]\n"
    "Name=Alpha\n"
    "  Spaced Key  =   spaced value   \n"
    "\tTabbed\t=\tvalue\t\n"
    "quoted=\"  inside quotes  \"\n"
    "single='x'\n"
    "mixed=\"a'\n"
    "lone=\"\n"
    "empty=\n"
    "eq=a=b\n"
    "semi=a;b\n"
    "; hidden=commented out\n"
    "noequals\n"
    "Dup=first\n"
    "dup=second\n"
    "[ other ]\n"
    "Name=Beta\n"
    "[main]\n"
    "late=from the second copy\n"
    "[Tail]\n"
    "last=no line end";

// A lookup takes the first match in file order, so dup gives "first", yet it goes on to a later
// copy of the section when the earlier one lacks the key, which is how late is found. One pair of
// quotes comes off only when both ends match: 'x' gives x, while "a' and a lone quote stay whole.
// Blanks inside the quotes survive.
TEST_F(ProfileTest, ReadsEntriesByWin32Rules) {
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"Main", "Name", "Alpha"},
      {"MAIN", "nAME", "Alpha"},
      {" main\t", "  Name ", "Alpha"},
      {"main", "spaced key", "spaced value"},
      {"main", "tabbed", "value"},
      {"main", "quoted", "  inside quotes  "},
      {"main", "single", "x"},
      {"main", "mixed", "\"a'"},
      {"main", "lone", "\""},
      {"main", "empty", ""},
      {"main", "eq", "a=b"},
      {"main", "semi", "a;b"},
      {"main", "dup", "first"},
      {"other", "name", "Beta"},
      {"main", "late", "from the second copy"},
      {"tail", "last", "no line end"},
      // Not entries, or not these.
      {"main", "hidden", kFallback},
      {"main", "; hidden", kFallback},
      {"main", "noequals", kFallback},
      {"main", "orphan", kFallback},
      {"", "orphan", kFallback},
      {"main", "Nam", kFallback},
      {"mai", "Name", kFallback},
      {"Main", "Beta", kFallback},
      {"missing", "Name", kFallback},
      {"main", "missing", kFallback},
  };
  // In the CR LF round the CR must count as part of the line end: Name still reads Alpha, with no
  // CR behind it.
  for (bool crlf : {false, true}) {
    WriteFileText(file_, crlf ? CrLf(kReadFile) : kReadFile);
    for (const Case &c : cases)
      EXPECT_EQ(Read(c.section, c.key, file_), c.expected)
          << "[" << c.section << "] " << c.key << (crlf ? " in CR LF" : " in LF");
  }
}

TEST_F(ProfileTest, GivesTheFallbackWhenThereIsNothingToRead) {
  EXPECT_EQ(Read("Main", "Name", file_), kFallback);
  EXPECT_FALSE(fs::exists(file_)) << "a read made the file";
  EXPECT_EQ(Read("Main", "Name", Path("no/such/folder.ini")), kFallback);
  // A folder where the file should be reads as nothing to read, and a write to it fails.
  fs::create_directory(Path("folder.ini"));
  EXPECT_EQ(Read("Main", "Name", Path("folder.ini")), kFallback);
  EXPECT_EQ(SystemProfile().WriteString("Main", "Name", "x", Path("folder.ini").c_str()), 0);
  // A FIFO is not waited on, nor taken for a missing file and replaced.
  ASSERT_EQ(mkfifo(Path("fifo.ini").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open here would
  // hang the test.
  EXPECT_EQ(Read("Main", "Name", Path("fifo.ini")), kFallback);
  EXPECT_EQ(SystemProfile().WriteString("Main", "Name", "x", Path("fifo.ini").c_str()), 0);
  EXPECT_TRUE(fs::is_fifo(Path("fifo.ini")));

  // A null fallback counts as an empty one.
  EXPECT_EQ(Read("Main", "Name", file_, nullptr), "");
  // Win32 strips the trailing blanks of the fallback, not the leading ones.
  EXPECT_EQ(Read("Main", "Name", file_, "  fb \t "), "  fb");
}

TEST_F(ProfileTest, CopiesAtMostSizeLessOneCharacters) {
  const std::string value(100, 'v');
  WriteFileText(file_, "[Main]\nLong=" + value + "\n");
  // The count is the smaller of 100 and size less one, as one place goes to the NUL: size 101 just
  // fits all 100 characters, size 100 loses the last, and size 1 leaves room for the NUL alone.
  struct Case {
    uint32_t size, copied;
  } cases[] = {{80, 79}, {100, 99}, {101, 100}, {102, 100}, {2, 1}, {1, 0}};
  // The second round asks for a key that is not there and passes the same long text as the
  // fallback, so both sources must obey the same limit.
  for (bool fromFallback : {false, true}) {
    for (const Case &c : cases) {
      char out[128];
      std::memset(out, 'X', sizeof out);
      uint32_t n = SystemProfile().ReadString("Main", fromFallback ? "Absent" : "Long", value.c_str(), out, c.size,
                                              file_.c_str());
      EXPECT_EQ(n, c.copied) << "size " << c.size;
      EXPECT_EQ(std::string(out), value.substr(0, c.copied)) << "size " << c.size;
      // Looks from the first byte past the stated size, where the X filling must be untouched.
      // ASSERT stops at the first bad byte instead of reporting every one after it.
      for (size_t i = c.size; i < sizeof out; ++i) ASSERT_EQ(out[i], 'X') << "wrote past size " << c.size;
    }
  }
  char out[4] = {'X', 'X', 'X', 'X'};
  // With size 0 there is no room even for the NUL, so nothing may be written.
  EXPECT_EQ(SystemProfile().ReadString("Main", "Long", "fb", out, 0, file_.c_str()), 0u);
  EXPECT_EQ(out[0], 'X') << "size 0 wrote";
}

// In Win32 a null key or section asks for a list of names. Here both answer 0 with an empty
// string, and the fallback is not used either. The buffer holds garbage beforehand, so the empty
// string proves that the NUL was written.
TEST_F(ProfileTest, ListingNamesIsNotOffered) {
  WriteFileText(file_, "[Main]\nName=Alpha\n");
  char out[16] = "garbage";
  EXPECT_EQ(SystemProfile().ReadString("Main", nullptr, "fb", out, sizeof out, file_.c_str()), 0u);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "garbage");
  EXPECT_EQ(SystemProfile().ReadString(nullptr, "Name", "fb", out, sizeof out, file_.c_str()), 0u);
  EXPECT_STREQ(out, "");
}

// The comments, the blanks around the equals sign, the line without one and the empty line are
// there so that a write that tidies up its surroundings is caught.
const char kHostFile[] =
    "; settings of the host\n"
    "[Main]\n"
    "Name=Alpha\n"
    "; about the port\n"
    "Port = 2\n"
    "something else\n"
    "\n"
    "[Stamp]\n"
    "Value=1\n";

// A replaced line keeps the key's spelling from the file but loses the blanks around the equals
// sign: writing PORT as 3 turns "Port = 2" into "Port=3". A new entry goes after the last real
// entry of the section's first copy, so New lands before "something else". A new section gets an
// empty line before it, except in an empty file. Deletes take every copy, while a replacement
// finds its key in whichever copy holds it.
TEST_F(ProfileTest, WritesChangeOnlyTheirEntry) {
  struct Case {
    const char *what, *base, *section, *key, *value, *expected;
  } cases[] = {
      {"replace in place, keeping the file's spelling", kHostFile, "main", "PORT", "3",
       "; settings of the host\n[Main]\nName=Alpha\n; about the port\nPort=3\nsomething else\n\n"
       "[Stamp]\nValue=1\n"},
      {"new entry after the section's last entry", kHostFile, "MAIN", "New", "x",
       "; settings of the host\n[Main]\nName=Alpha\n; about the port\nPort = 2\nNew=x\nsomething else\n\n"
       "[Stamp]\nValue=1\n"},
      {"new entry in the last section", kHostFile, "stamp", "Extra", "y",
       "; settings of the host\n[Main]\nName=Alpha\n; about the port\nPort = 2\nsomething else\n\n"
       "[Stamp]\nValue=1\nExtra=y\n"},
      {"new section at the end", kHostFile, " Fresh ", " k ", "v",
       "; settings of the host\n[Main]\nName=Alpha\n; about the port\nPort = 2\nsomething else\n\n"
       "[Stamp]\nValue=1\n\n[Fresh]\nk=v\n"},
      {"delete an entry", kHostFile, "main", "name", nullptr,
       "; settings of the host\n[Main]\n; about the port\nPort = 2\nsomething else\n\n[Stamp]\nValue=1\n"},
      {"delete a section", kHostFile, "MAIN", nullptr, "ignored", "; settings of the host\n[Stamp]\nValue=1\n"},
      {"delete the last section", kHostFile, "stamp", nullptr, nullptr,
       "; settings of the host\n[Main]\nName=Alpha\n; about the port\nPort = 2\nsomething else\n\n"},
      {"same value", kHostFile, "Main", "Name", "Alpha", kHostFile},
      {"delete a missing entry", kHostFile, "Main", "Absent", nullptr, kHostFile},
      {"delete a missing section", kHostFile, "Absent", nullptr, nullptr, kHostFile},
      {"value kept as given", kHostFile, "Main", "Name", "  padded ",
       "; settings of the host\n[Main]\nName=  padded \n; about the port\nPort = 2\nsomething else\n\n"
       "[Stamp]\nValue=1\n"},
      {"empty section gets its entry after the header", "[a]\n; note\n\n[b]\n", "a", "k", "v",
       "[a]\nk=v\n; note\n\n[b]\n"},
      {"last line without a line end", "[a]\nk=1", "a", "n", "2", "[a]\nk=1\nn=2\n"},
      {"new section after a last line without a line end", "[a]\nk=1", "b", "x", "y", "[a]\nk=1\n\n[b]\nx=y\n"},
      {"replace in the second copy of a section", "[a]\nx=1\n[b]\n[A]\nk=1\n", "a", "k", "2",
       "[a]\nx=1\n[b]\n[A]\nk=2\n"},
      {"new entry goes to the first copy", "[a]\nx=1\n[b]\n[A]\nk=1\n", "a", "n", "3",
       "[a]\nx=1\nn=3\n[b]\n[A]\nk=1\n"},
      {"delete every copy of an entry", "[a]\nk=1\nK=2\n[A]\nk=3\n[b]\nk=4\n", "a", "k", nullptr,
       "[a]\n[A]\n[b]\nk=4\n"},
      {"delete every copy of a section", "[a]\nk=1\n[b]\nk=2\n[A]\nk=3\n", "a", nullptr, nullptr, "[b]\nk=2\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "2", "\xEF\xBB\xBF[a]\nk=2\n"},
      {"empty file", "", "a", "k", "v", "[a]\nk=v\n"},
  };
  for (bool crlf : {false, true}) {
    for (const Case &c : cases) {
      if (crlf && !*c.base) continue;   // an empty file has no line ends to keep
      WriteFileText(file_, crlf ? CrLf(c.base) : c.base);
      // Writing the same value and deleting what is not there also count as success, with the file
      // left byte for byte as it was.
      EXPECT_NE(Write(c.section, c.key, c.value, file_), 0) << c.what;
      EXPECT_EQ(ReadFileText(file_), crlf ? CrLf(c.expected) : c.expected) << c.what << (crlf ? " in CR LF" : " in LF");
    }
  }
}

TEST_F(ProfileTest, MixedLineEndsAreKeptLineByLine) {
  // The style of the first line end is the one added lines get.
  WriteFileText(file_, "[a]\r\nk=1\nj=2\r\n");
  // The file starts with CR LF, so the added line gets CR LF although the k line ends in a bare
  // LF, which stays.
  ASSERT_NE(Write("a", "n", "3", file_), 0);
  EXPECT_EQ(ReadFileText(file_), "[a]\r\nk=1\nj=2\r\nn=3\r\n");
  WriteFileText(file_, "[a]\nk=1\r\n");
  // The replaced line keeps its own CR LF in a file whose first line end is LF.
  ASSERT_NE(Write("a", "k", "2", file_), 0);
  // All three added lines, the empty one, the header and the entry, take the LF of the first line.
  ASSERT_NE(Write("b", "x", "y", file_), 0);
  EXPECT_EQ(ReadFileText(file_), "[a]\nk=2\r\n\n[b]\nx=y\n");
}

TEST_F(ProfileTest, ValuesReadBackAsWritten) {
  struct Case {
    const char *section, *key, *value, *readBack;
  } cases[] = {
      {"Main", "plain", "value", "value"},
      {"Main", "equals", "a=b=c", "a=b=c"},
      {"Main", "semicolon", "a ; b", "a ; b"},
      {"Main", "brackets", "[x]", "[x]"},
      {"Main", "quoted", "\"q\"", "q"},
      {"Main", "padded", "  pad  ", "pad"},
      {"Main", "empty", "", ""},
      {"Two Words", "key with spaces", "v", "v"},
      {"  Padded Section  ", "k", "v", "v"},
      {"Main", "eight bit", "caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
  };
  // Everything goes into one file before anything is read, so an entry must also survive the
  // writes that follow it.
  for (const Case &c : cases) {
    ASSERT_NE(Write(c.section, c.key, c.value, file_), 0) << c.key;
  }
  // Quotes and outer blanks are stored as given and come off on reading: "  pad  " reads back as
  // pad.
  for (const Case &c : cases) EXPECT_EQ(Read(c.section, c.key, file_), c.readBack) << c.key;
  // The section name was trimmed when written, and is found without regard to case.
  EXPECT_EQ(Read("padded section", "k", file_), "v");
}

TEST_F(ProfileTest, FirstWriteMakesTheFileAndDeletesMakeNothing) {
  // Deleting from a file that does not exist succeeds, since there is nothing left to remove.
  EXPECT_NE(Write("STAMP", "key", nullptr, file_), 0);
  EXPECT_NE(Write("STAMP", nullptr, nullptr, file_), 0);
  EXPECT_FALSE(fs::exists(file_)) << "a delete made the file";

  // The mode of a new file depends on the umask, so it is fixed for the check: 0666 without 022
  // gives 0644. It is put back at once because it holds for the whole process.
  mode_t old = umask(022);
  EXPECT_NE(Write("STAMP", "key", "value", file_), 0);
  umask(old);
  EXPECT_EQ(ReadFileText(file_), "[STAMP]\nkey=value\n");
  EXPECT_EQ(ModeOf(file_), 0644u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"host.ini"}) << "a temporary file was left";
}

// The replaced line and the added one both end in CR LF, and no CR gets into the value read.
TEST_F(ProfileTest, WineFilesReadBackAndStayCrLf) {
  WriteFileText(file_, "[STAMP]\r\nkey=value\r\n");
  EXPECT_EQ(Read("STAMP", "key", file_), "value");
  ASSERT_NE(Write("STAMP", "key", "other", file_), 0);
  ASSERT_NE(Write("STAMP", "next", "1", file_), 0);
  EXPECT_EQ(ReadFileText(file_), "[STAMP]\r\nkey=other\r\nnext=1\r\n");
}

TEST_F(ProfileTest, RewritesByRenameKeepingPermissionBits) {
  WriteFileText(file_, "[a]\nk=1\n");
  // Group write, which the umask would take from a new file, stays.
  ASSERT_EQ(chmod(file_.c_str(), 0660), 0);
  // Under this umask a file newly created with mode 0660 would end up as 0640, so the 0660
  // expected below shows that the old bits were put back on purpose.
  mode_t mask = umask(022);
  // A reader that has the old file open keeps seeing all of it: the new file
  // is a new one put in its place, never the old one cut short.
  std::ifstream before(file_, std::ios::binary);
  ASSERT_NE(Write("a", "k", "2", file_), 0);
  umask(mask);
  std::ostringstream old;
  // The old file is read only now, after the write. Its open descriptor still refers to the
  // replaced file, so the old value must come out.
  old << before.rdbuf();
  EXPECT_EQ(old.str(), "[a]\nk=1\n");
  EXPECT_EQ(ReadFileText(file_), "[a]\nk=2\n");
  EXPECT_EQ(ModeOf(file_), 0660u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"host.ini"});
}

TEST_F(ProfileTest, WritesThroughASymlinkToItsTarget) {
  WriteFileText(Path("real.ini"), "[a]\nk=1\n");
  // The link is relative, so it has to be resolved from the folder it lies in, not from the
  // working directory.
  ASSERT_EQ(symlink("real.ini", file_.c_str()), 0);
  ASSERT_NE(Write("a", "k", "2", file_), 0);
  // A rename over the link itself would leave a plain file here and the old value in real.ini.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadFileText(Path("real.ini")), "[a]\nk=2\n");
}

TEST_F(ProfileTest, BareNamesGoToThePerUserFolder) {
  // The order is KORVEL_PROFILE_DIR as it stands, then korvel under XDG_CONFIG_HOME, then
  // .config/korvel under HOME. An empty variable is passed over like an unset one.
  struct Case {
    const char *own, *xdg, *home, *folder;
  } cases[] = {
      {"own/deep", "xdg", "home", "own/deep"},
      {nullptr, "xdg", "home", "xdg/korvel"},
      {"", "xdg", "home", "xdg/korvel"},
      {nullptr, nullptr, "home", "home/.config/korvel"},
      {nullptr, "", "home", "home/.config/korvel"},
  };
  for (const Case &c : cases) {
    // Turns a name from the table into a path in the test's folder and keeps an empty one empty.
    // For null it gives a filler text that is not used, since the variable is then unset.
    auto in = [&](const char *sub) { return sub && *sub ? Path(sub) : std::string(sub ? "" : "unset"); };
    std::string own = in(c.own), xdg = in(c.xdg), home = in(c.home);
    // Covers the fixture's own setting for this round; the destructors bring it back at the end of
    // the loop body.
    EnvVar ownVar("KORVEL_PROFILE_DIR", c.own ? own.c_str() : nullptr);
    EnvVar xdgVar("XDG_CONFIG_HOME", c.xdg ? xdg.c_str() : nullptr);
    EnvVar homeVar("HOME", home.c_str());
    std::string folder = Path(c.folder);

    EXPECT_EQ(Read("P", "k", "product.ini"), kFallback) << c.folder;
    // Deleting from a missing profile succeeds without making the folder; only a real write may
    // make it.
    EXPECT_NE(Write("P", "k", nullptr, "product.ini"), 0) << c.folder;
    EXPECT_FALSE(fs::exists(folder)) << "a read or delete made " << c.folder;

    ASSERT_NE(Write("P", "k", "v", "product.ini"), 0) << c.folder;
    EXPECT_EQ(ReadFileText(folder + "/product.ini"), "[P]\nk=v\n") << c.folder;
    // The folder is for its owner alone.
    EXPECT_EQ(ModeOf(folder), 0700u) << c.folder;
    EXPECT_EQ(Read("P", "k", "product.ini"), "v") << c.folder;
    // Removes the topmost folder of the path, such as home for home/.config/korvel, so that the
    // next row again starts with no folder.
    fs::remove_all(Path(std::string(c.folder).substr(0, std::string(c.folder).find('/'))));
  }
}

TEST_F(ProfileTest, NamesWithASlashAreUsedAsTheyAre) {
  std::string cwd = fs::current_path();
  // The working directory belongs to the process and must be changed back. The checks up to that
  // point are EXPECT, because a failing ASSERT would leave the test while still inside a folder
  // that TearDown removes.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_NE(Write("a", "k", "v", "./plain.ini"), 0);
  // Folders are made for bare names only, as Windows makes none for a path.
  EXPECT_EQ(Write("a", "k", "v", "sub/plain.ini"), 0);
  EXPECT_EQ(Read("a", "k", "./plain.ini"), "v");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(ReadFileText(Path("plain.ini")), "[a]\nk=v\n");
  EXPECT_FALSE(fs::exists(Path("sub")));
  // The per-user folder was not made either, so a name with a slash did not pass through it.
  EXPECT_FALSE(fs::exists(Path("profiles")));
}

TEST_F(ProfileTest, FlushDoesNothingAndAnswersFalse) {
  EXPECT_EQ(SystemProfile().WriteString(nullptr, nullptr, nullptr, file_.c_str()), 0);
  EXPECT_EQ(SystemProfile().WriteString(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(file_));
  WriteFileText(file_, kHostFile);
  EXPECT_EQ(SystemProfile().WriteString(nullptr, nullptr, nullptr, file_.c_str()), 0);
  // A null section with a key is not a flush, but it fails in the same way and changes nothing.
  EXPECT_EQ(SystemProfile().WriteString(nullptr, "Name", "x", file_.c_str()), 0);
  EXPECT_EQ(ReadFileText(file_), kHostFile);
}

// Writes as a user the permission bits apply to: under root, in a child
// that has become nobody, since root writes where the bits say no.
int WriteAsUser(const char *section, const char *key, const char *value, const std::string &file) {
  // Answers 0 for a refused write and nonzero for one that went through, as Write does; -1 means
  // the attempt itself could not be made.
  if (geteuid() != 0) return Write(section, key, value, file);
  pid_t child = fork();
  if (child == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    // Status 2 tells a failed switch from the outcome of the write.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit leaves out the exit handlers and the stdio buffers inherited from the test process.
    // The answer is reduced to 0 or 1 because an exit status carries only eight bits.
    _exit(Write(section, key, value, file) != 0 ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    ADD_FAILURE() << "could not write as another user";
    // The caller expects 0, so -1 fails its check as well.
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST_F(ProfileTest, FailedWritesChangeNothing) {
  // mkdtemp makes the folder 0700. Left so, the child could not even reach the files, and the
  // writes would fail for the wrong reason.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);   // for the child that is nobody
  WriteFileText(Path("plainfile"), "not a folder");
  fs::create_directory(Path("locked"));
  WriteFileText(Path("locked/host.ini"), kHostFile);
  // Replacing by rename needs write permission on the folder, even where the file's own bits would
  // allow the change.
  ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
  // A folder anyone may write, so that only the file's own bits say no.
  fs::create_directory(Path("open"));
  ASSERT_EQ(chmod(Path("open").c_str(), 0777), 0);
  WriteFileText(Path("open/readonly.ini"), kHostFile);
  // A rename needs only the folder's permission and would replace a read-only file, so the refusal
  // expected here must come from a look at the file's own bits.
  ASSERT_EQ(chmod(Path("open/readonly.ini").c_str(), 0444), 0);

  struct Case {
    const char *what, *section, *key, *value;
    // Owns its text, since Path returns a temporary whose characters would not outlive the table's
    // initializer.
    std::string file;
    bool permissions;
  } cases[] = {
      {"folder under a plain file", "Main", "Name", "x", Path("plainfile/host.ini"), false},
      {"missing folder", "Main", "Name", "x", Path("missing/host.ini"), false},
      {"folder that cannot be written", "Main", "Name", "x", Path("locked/host.ini"), true},
      {"new file in a folder that cannot be written", "Main", "Name", "x", Path("locked/new.ini"), true},
      {"delete in a folder that cannot be written", "Main", nullptr, nullptr, Path("locked/host.ini"), true},
      {"read-only file", "Main", "Name", "x", Path("open/readonly.ini"), true},
      {"line break in a value", "Main", "Name", "x\n[Evil]\nk=v", file_, false},
      {"carriage return in a value", "Main", "Name", "x\ry", file_, false},
      {"line break in a key", "Main", "a\nb", "x", file_, false},
      {"equals sign in a key", "Main", "a=b", "x", file_, false},
      {"key that reads as a section", "Main", "[Stamp]", "x", file_, false},
      {"key that reads as a comment", "Main", " ;k", "x", file_, false},
      {"bracket in a section", "Ma]in", "k", "x", file_, false},
      {"line break in a section", "Main\n", "k", "x", file_, false},
  };
  for (const Case &c : cases) {
    // Restores host.ini for every row, so a row that wrongly writes cannot disturb the next one.
    WriteFileText(file_, kHostFile);
    // A missing file counts as empty text here, so a file wrongly created empty would go unnoticed
    // in this loop; the listings at the end catch it.
    std::string before = fs::exists(c.file) ? ReadFileText(c.file) : "";
    EXPECT_EQ((c.permissions ? WriteAsUser : Write)(c.section, c.key, c.value, c.file), 0) << c.what;
    EXPECT_EQ(fs::exists(c.file) ? ReadFileText(c.file) : "", before) << c.what;
  }
  // A null file name and an empty one are both refused.
  EXPECT_EQ(SystemProfile().WriteString("Main", "Name", "x", nullptr), 0);
  EXPECT_EQ(Write("Main", "Name", "x", ""), 0);
  EXPECT_EQ(ReadFileText(file_), kHostFile);
  ASSERT_EQ(chmod(Path("locked").c_str(), 0755), 0);
  EXPECT_EQ(Names(Path("locked")), std::vector<std::string>{"host.ini"}) << "a temporary file was left";
  EXPECT_EQ(Names(Path("open")), std::vector<std::string>{"readonly.ini"}) << "a temporary file was left";
  // The full list also shows that neither the missing folder nor the per-user folder was made.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"host.ini", "locked", "open", "plainfile"}));
}

TEST_F(ProfileTest, AWriteThatCannotFinishLeavesTheOldFile) {
  // A file size limit stands in for a full disk: the new file cannot be
  // written out. In a child, so that the limit stays there.
  WriteFileText(file_, kHostFile);
  pid_t child = fork();
  if (child == 0) {
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write call fail with an error that the code must handle.
    signal(SIGXFSZ, SIG_IGN);
    // 16 bytes is less than the old text alone, so no complete new version can be written.
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    _exit(Write("Main", "Name", std::string(100, 'v').c_str(), file_) != 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to judge.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not answer failure";
  EXPECT_EQ(ReadFileText(file_), kHostFile);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"host.ini"}) << "a temporary file was left";
}

TEST_F(ProfileTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  WriteFileText(file_, "[Main]\nAnchor=present\n");
  constexpr int kWriters = 4, kEach = 25;
  // Counts the writers still at work, and the reader loops until it reaches zero. A writer must
  // therefore count itself out, or the final join would wait forever.
  std::atomic<int> running{kWriters};
  // Counts refused writes as well as bad reads. The threads only add to it, and the check is made
  // after they are joined.
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // The key holds the writer's number and the round, as in k2_7, so no two writes share an
        // entry and a missing one was dropped by another write.
        std::string key = "k" + std::to_string(w) + "_" + std::to_string(i);
        if (Write("Main", key.c_str(), "v", file_) == 0) ++torn;
      }
      --running;
    });
  // However the writes interleave, a reader finds the file whole.
  threads.emplace_back([&] {
    while (running > 0) {
      char out[32];
      SystemProfile().ReadString("Main", "Anchor", "gone", out, sizeof out, file_.c_str());
      // The fallback "gone" would show a moment in which the file or its text was not there; a
      // cut-off value differs from "present" too.
      if (std::strcmp(out, "present") != 0) ++torn;
    }
  });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(torn, 0);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      std::string key = "k" + std::to_string(w) + "_" + std::to_string(i);
      // A write reads the whole file, changes one entry and puts it all back. Two writers starting
      // from the same text would drop one of the entries, so finding all 100 shows that they take
      // turns.
      EXPECT_EQ(Read("Main", key.c_str(), file_), "v") << key << " was lost";
    }
  // Nothing used for writing or for taking turns may stay behind in the folder.
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"host.ini"});
}

}   // namespace

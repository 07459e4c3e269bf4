// Profile files on Linux: the INI files that the Win32 private-profile
// functions keep, read and written here with the same rules, so that a file
// written by the Windows DLL (under Wine, with CR LF line ends) reads back
// here and the other way round.
//
// Where a file lives: a name with a '/' is used as it is, a relative one
// relative to the current directory. A bare name such as "product.ini",
// which Windows would put in its Windows directory, goes into a per-user
// folder instead: $KORVEL_PROFILE_DIR if set, else $XDG_CONFIG_HOME/korvel,
// else $HOME/.config/korvel (an empty variable counts as not set). Writing
// creates that folder, mode 0700 with its parents; reading never does.
//
// The file: "[section]" lines, "name=value" entries, comments starting with
// ';'. Names compare without regard to ASCII case and lose the blanks around
// them, as values do on reading; a value in matching quotes loses them. Every
// other line, comments included, is kept as it is, line ends included. A
// section named twice counts as one: reading finds the first matching entry,
// deleting removes every copy.
//
// Writing goes through at once (there is no cache to flush): the new file is
// built beside the old one under a temporary name, synced and renamed over
// it, so a crash leaves either the old profile or the new one. Writers of one
// folder, in this process or another, take turns on a lock of the folder, so
// that no update is lost between the read and the rename. A read-only
// profile is not rewritten, as on Windows.
#include "platform/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/regular_file.h"

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

struct Line {
  std::string text;   // without its line end
  std::string end;    // "\n", "\r\n", or "" for a last line without one
};

struct Ini {
  std::string bom;   // a UTF-8 mark before the first line, kept on rewriting
  std::vector<Line> lines;
  std::string newline = "\n";   // for added lines: the file's first line end
};

enum class Kind { Other, Comment, Section, Entry };

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// What a line is; name gets the section's or the entry's name, value the
// entry's value, both trimmed.
Kind Classify(const std::string &text, std::string *name, std::string *value) {
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  if (first == text.size()) return Kind::Other;
  if (text[first] == ';') return Kind::Comment;
  if (text[first] == '[') {
    size_t close = text.find(']', first);
    if (close != std::string::npos) {
      if (name) *name = Trim(text.substr(first + 1, close - first - 1));
      return Kind::Section;
    }
  }
  size_t eq = text.find('=');
  if (eq == std::string::npos) return Kind::Other;
  if (name) *name = Trim(text.substr(0, eq));
  if (value) *value = Trim(text.substr(eq + 1));
  return Kind::Entry;
}

Ini Parse(const std::string &data) {
  Ini ini;
  size_t pos = 0;
  if (data.compare(0, 3, kBom) == 0) {
    ini.bom = kBom;
    pos = 3;
  }
  bool styled = false;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      line.text = data.substr(pos, nl - pos);
      line.end = "\n";
      pos = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end.insert(0, "\r");
    }
    if (!styled && !line.end.empty()) {
      ini.newline = line.end == "\r" ? "\n" : line.end;
      styled = true;
    }
    ini.lines.push_back(std::move(line));
  }
  return ini;
}

std::string Render(const Ini &ini) {
  std::string out = ini.bom;
  for (const Line &line : ini.lines) out += line.text + line.end;
  return out;
}

// The index of the first line of every block of section, and of the line
// after each block (the next header or the end).
struct Block {
  size_t header, end;
};

std::vector<Block> Blocks(const Ini &ini, const std::string &section) {
  std::vector<Block> blocks;
  std::string name;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (Classify(ini.lines[i].text, &name, nullptr) != Kind::Section) continue;
    if (!blocks.empty() && blocks.back().end == ini.lines.size()) blocks.back().end = i;
    if (SameName(name, section)) blocks.push_back({i, ini.lines.size()});
  }
  return blocks;
}

// The first entry named key in section, or npos.
size_t FindEntry(const Ini &ini, const std::vector<Block> &blocks, const std::string &key, std::string *value) {
  std::string name;
  for (const Block &b : blocks)
    for (size_t i = b.header + 1; i < b.end; ++i)
      if (Classify(ini.lines[i].text, &name, value) == Kind::Entry && SameName(name, key)) return i;
  return std::string::npos;
}

// Adds a line before index at, giving a line end to a last line that has
// none, so that the two do not run together.
void InsertLine(Ini &ini, size_t at, std::string text) {
  if (at > 0 && (ini.lines[at - 1].end.empty() || ini.lines[at - 1].end == "\r")) ini.lines[at - 1].end = ini.newline;
  ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), ini.newline});
}

bool HasLineBreak(const char *s) { return std::strpbrk(s, "\r\n") != nullptr; }

// The folder for bare names, or "" when none can be named.
std::string ProfileDir() {
  const char *own = getenv("KORVEL_PROFILE_DIR");
  if (own && *own) return own;
  const char *xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/korvel";
  const char *home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/korvel";
  return "";
}

// The path of a profile file; "" when there is none. bare tells whether the
// name was a bare one, placed in the per-user folder.
std::string ResolvePath(const char *file, bool *bare) {
  *bare = false;
  if (!file || !*file) return "";
  if (std::strchr(file, '/')) return file;
  std::string dir = ProfileDir();
  if (dir.empty()) return "";
  *bare = true;
  return dir + "/" + file;
}

std::string DirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p, with mode 0700 for what it creates.
bool MakeDirs(const std::string &dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Load { Ok, Missing, Failed };

// Reads a whole profile file. Anything but a regular file fails, and never
// stalls the caller.
Load ReadWhole(const std::string &path, std::string *data, mode_t *mode) {
  struct stat st {};
  int fd = OpenRegularFd(path.c_str(), &st);
  if (fd < 0) return errno == ENOENT ? Load::Missing : Load::Failed;
  if (mode) *mode = st.st_mode & 07777;
  data->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return Load::Failed;
    }
    if (n == 0) break;
    data->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return Load::Ok;
}

bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a fresh temporary file beside path. A new profile is made with mode
// 0644 and the umask has its say, as for any new file; an old profile's bits
// are kept exactly.
int CreateTemp(const std::string &path, mode_t mode, bool exact, std::string *temp) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  std::string dir = DirOf(path);
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (base.size() > 200) base.resize(200);   // room for the suffix within NAME_MAX
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%lx", static_cast<long>(getpid()), counter++,
                  static_cast<unsigned long>(now.tv_nsec));
    *temp = dir + "/." + base + suffix;
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0 && exact && fchmod(fd, mode) != 0) {
      close(fd);
      unlink(temp->c_str());
      return -1;
    }
    return fd;
  }
  return -1;
}

// Puts data in place of path: a temporary file beside it, synced, renamed.
bool ReplaceFile(const std::string &path, const std::string &data, mode_t mode, bool exact, int dirFd) {
  std::string temp;
  int fd = CreateTemp(path, mode, exact, &temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  if (dirFd >= 0) fsync(dirFd);   // the rename itself onto the disk
  return true;
}

// Holds the lock of a folder for the lifetime of the object.
struct DirLock {
  int fd = -1;
  explicit DirLock(const std::string &dir) {
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~DirLock() {
    if (fd >= 0) close(fd);
  }
  DirLock(const DirLock &) = delete;
  DirLock &operator=(const DirLock &) = delete;
};

// Changes ini as the write asks; answers whether anything changed.
bool Apply(Ini &ini, const std::string &section, const char *key, const char *value) {
  std::vector<Block> blocks = Blocks(ini, section);
  if (!key) {   // the whole section, every copy of it
    for (size_t i = blocks.size(); i-- > 0;)
      ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(blocks[i].header),
                      ini.lines.begin() + static_cast<std::ptrdiff_t>(blocks[i].end));
    return !blocks.empty();
  }
  std::string name = Trim(key);
  if (!value) {   // the entry, every copy of it, so that none shows through
    bool changed = false;
    std::string found;
    for (size_t b = blocks.size(); b-- > 0;)
      for (size_t i = blocks[b].end; i-- > blocks[b].header + 1;)
        if (Classify(ini.lines[i].text, &found, nullptr) == Kind::Entry && SameName(found, name)) {
          ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(i));
          changed = true;
        }
    return changed;
  }
  size_t at = FindEntry(ini, blocks, name, nullptr);
  if (at != std::string::npos) {   // in place, under the name as the file spells it
    std::string spelled;
    Classify(ini.lines[at].text, &spelled, nullptr);
    std::string text = spelled + "=" + value;
    if (text == ini.lines[at].text) return false;
    ini.lines[at].text = std::move(text);
    return true;
  }
  if (!blocks.empty()) {   // after the section's last entry, or its header
    const Block &b = blocks.front();
    size_t after = b.header;
    for (size_t i = b.header + 1; i < b.end; ++i)
      if (Classify(ini.lines[i].text, nullptr, nullptr) == Kind::Entry) after = i;
    InsertLine(ini, after + 1, name + "=" + value);
    return true;
  }
  // A new section at the end, set off by a blank line from what is before.
  size_t end = ini.lines.size();
  if (end > 0 && !Trim(ini.lines[end - 1].text).empty()) InsertLine(ini, end++, "");
  InsertLine(ini, end, "[" + section + "]");
  InsertLine(ini, end + 1, name + "=" + value);
  return true;
}

int WriteProfile(const char *section, const char *key, const char *value, const char *file) {
  if (!section) return 0;   // with key and value null too this is the flush: nothing to flush
  // A line break, or a name that would read back as something else, would
  // change the file's structure.
  if (HasLineBreak(section) || std::strchr(section, ']')) return 0;
  if (key) {
    std::string name = Trim(key);
    if (HasLineBreak(key) || std::strchr(key, '=') || (!name.empty() && (name[0] == ';' || name[0] == '['))) return 0;
  }
  if (key && value && HasLineBreak(value)) return 0;
  bool deleting = !key || !value;

  bool bare = false;
  std::string path = ResolvePath(file, &bare);
  if (path.empty()) return 0;
  // A link stays a link: the file it names is the one rewritten.
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return 0;
    path = real;
    free(real);
  }
  if (bare && !deleting && !MakeDirs(DirOf(path))) return 0;

  DirLock lock(DirOf(path));
  std::string data;
  mode_t mode = 0644;
  Load load = ReadWhole(path, &data, &mode);
  if (load == Load::Failed) return 0;
  if (load == Load::Missing && deleting) return 1;   // nothing there to remove
  Ini ini = Parse(data);
  if (!Apply(ini, Trim(section), key, value)) return 1;
  // The rename would get past a read-only file's bits.
  if (load == Load::Ok && access(path.c_str(), W_OK) != 0) return 0;
  return ReplaceFile(path, Render(ini), mode, load == Load::Ok, lock.fd) ? 1 : 0;
}

// Copies text into out as far as size allows; answers the characters copied.
uint32_t CopyOut(const char *text, size_t length, char *out, uint32_t size) {
  size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// The fallback loses its trailing blanks, as Win32 documents for it.
uint32_t CopyFallback(const char *fallback, char *out, uint32_t size) {
  if (!fallback) fallback = "";
  size_t n = std::strlen(fallback);
  while (n > 0 && (fallback[n - 1] == ' ' || fallback[n - 1] == '\t')) --n;
  return CopyOut(fallback, n, out, size);
}

uint32_t ReadProfile(const char *section, const char *key, const char *fallback, char *out, uint32_t size,
                     const char *file) {
  if (!out || size == 0) return 0;
  if (!section || !key) {   // listing names is not offered
    out[0] = '\0';
    return 0;
  }
  bool bare = false;
  std::string path = ResolvePath(file, &bare);
  std::string data;
  if (path.empty() || ReadWhole(path, &data, nullptr) != Load::Ok) return CopyFallback(fallback, out, size);
  Ini ini = Parse(data);
  std::string value;
  if (FindEntry(ini, Blocks(ini, Trim(section)), Trim(key), &value) == std::string::npos)
    return CopyFallback(fallback, out, size);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return CopyOut(value.data(), value.size(), out, size);
}

// The seam's entries: nothing may escape to a C caller, so running out of
// memory (or any other throw of the standard library) is a plain failure.
int PosixWriteString(const char *section, const char *key, const char *value, const char *file) {
  try {
    return WriteProfile(section, key, value, file);
  } catch (...) {
    return 0;
  }
}

uint32_t PosixReadString(const char *section, const char *key, const char *fallback, char *out, uint32_t size,
                         const char *file) {
  try {
    return ReadProfile(section, key, fallback, out, size, file);
  } catch (...) {
    if (!out || size == 0) return 0;
    return (section && key) ? CopyFallback(fallback, out, size) : (out[0] = '\0', 0u);
  }
}

}   // namespace

const ProfileSeam &SystemProfile() {
  static const ProfileSeam seam = {PosixWriteString, PosixReadString};
  return seam;
}

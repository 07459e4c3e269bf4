// Reading and writing the users file, and checking a login against it.
#include "service/web/users_file.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "service/settings_file.h"

namespace service {

namespace {

constexpr size_t kLargestFile = 1 << 20;
// yescrypt's cost: libxcrypt's default, about 30 ms a guess on a machine
// of today's.
constexpr unsigned long kCost = 5;

// The hash of password under setting (a hash or a fresh salt); "" when it
// cannot be computed.
std::string Hash(const std::string &password, const char *setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char *hash = crypt_r(password.c_str(), setting, data.get());
  // crypt_r answers a string starting with '*' on failure.
  return hash && hash[0] != '*' ? hash : "";
}

// A new salt for yescrypt at kCost, from the system's randomness; "" when
// there is none.
std::string FreshSalt() {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  return crypt_gensalt_rn("$y$", kCost, nullptr, 0, salt, sizeof salt) ? salt : "";
}

// The file's bytes, once its mode is that of a file of secrets.
bool ReadFile(const std::string &path, std::string *text, std::string *error) {
  mode_t mode = 0;
  if (!ReadSettingsFile(path, kLargestFile, "a users file", text, &mode, error)) return false;
  const char *wrong = (mode & (S_IWGRP | S_IWOTH)) ? "its group or others may write it (chmod go-w)"
                      : (mode & S_IROTH)           ? "others may read it (chmod o-r)"
                                                   : nullptr;
  if (wrong) *error = path + ": " + wrong;
  return !wrong;
}

bool ParseUsers(const std::string &path, const std::string &text, std::vector<WebUser> *users, std::string *error) {
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    WebUser user{line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1)};
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Only yescrypt, as web-user writes it: a weaker scheme pasted in is refused.
    if (!ValidUserName(user.name) || user.hash.compare(0, 3, "$y$") != 0) {
      *error = where + "not a line \"NAME:HASH\" as web-user writes it";
      return false;
    }
    for (const WebUser &other : *users)
      if (other.name == user.name) {
        *error = where + user.name + ": a second line for that user";
        return false;
      }
    users->push_back(user);
  }
  return true;
}

}   // namespace

bool ValidUserName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

bool ReadUsersFile(const std::string &path, std::vector<WebUser> *users, std::string *error) {
  std::string text;
  users->clear();
  return ReadFile(path, &text, error) && ParseUsers(path, text, users, error);
}

bool CheckLogin(const std::vector<WebUser> &users, const std::string &name, const std::string &password) {
  // A name that is no user's costs a hash too, so the time tells nothing.
  static const std::string unknown = Hash("", FreshSalt().c_str());
  const WebUser *found = nullptr;
  for (const WebUser &user : users)
    if (user.name == name) found = &user;
  const std::string &stored = found ? found->hash : unknown;
  const std::string computed = Hash(password, stored.c_str());
  return found && !computed.empty() && computed.size() == stored.size() &&
         CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
}

bool SetUser(const std::string &path, const std::string &name, const std::string &password, std::string *error) {
  if (!ValidUserName(name)) {
    *error = name + ": a user's name is 1 to 64 of letters, digits, '.', '_' and '-'";
    return false;
  }
  std::vector<WebUser> users;
  struct stat st;
  const bool existed = stat(path.c_str(), &st) == 0;
  if (existed && !ReadUsersFile(path, &users, error)) return false;
  const std::string salt = FreshSalt();
  const std::string hash = salt.empty() ? "" : Hash(password, salt.c_str());
  if (hash.empty()) {
    *error = "no hash could be made (libxcrypt has no yescrypt?)";
    return false;
  }
  bool replaced = false;
  for (WebUser &user : users)
    if (user.name == name) {
      user.hash = hash;
      replaced = true;
    }
  if (!replaced) users.push_back({name, hash});
  std::string text;
  for (const WebUser &user : users) text += user.name + ":" + user.hash + "\n";
  const std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A file there keeps its owner, group and mode (the group the console
  // runs as may read it), never more than its owner's and group's reading.
  bool written = fd >= 0 && (!existed || (fchown(fd, st.st_uid, st.st_gid) == 0 &&
                                          fchmod(fd, st.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP)) == 0));
  written = written && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  if (fd >= 0 && close(fd) != 0) written = false;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  *error = temporary + ": " + std::strerror(errno);
  if (fd >= 0) unlink(temporary.c_str());
  return false;
}

}   // namespace service

// The web console's users: a file of "NAME:HASH" lines, one a user, each
// hash a salted yescrypt of the password (libxcrypt's crypt_r), so that the
// file gives no password away and each guess at one costs real work. The
// file is read only when it is kept as a config file holding secrets is: a
// regular file that neither its group nor others may write, and others may
// not read.
#pragma once
#include <string>
#include <vector>

namespace service {

struct WebUser {
  std::string name;
  std::string hash;
};

// A user's name as the file and a login take it: 1 to 64 of letters,
// digits, '.', '_' and '-'.
bool ValidUserName(const std::string &name);
// Reads the file; false with *error saying why (its mode, a line that is
// not a user, a name twice).
bool ReadUsersFile(const std::string &path, std::vector<WebUser> *users, std::string *error);
// Whether name and password are those of a user. The work is the same for a
// name that is no user's, and the hashes are compared in constant time.
bool CheckLogin(const std::vector<WebUser> &users, const std::string &name, const std::string &password);
// Writes the file with the user's hash of password, added or in place of
// its old one: as FILE.new, then renamed, so that a reader sees the old
// file or the new one. A file there keeps its owner, group and mode; one
// not there yet is made of mode 0600.
bool SetUser(const std::string &path, const std::string &name, const std::string &password, std::string *error);

}   // namespace service

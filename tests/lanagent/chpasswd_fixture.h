// The system's own account tool as the judge of a password change: a fake
// `chpasswd` first on the tree's PATH records its arguments and hands its
// standard input to the real chpasswd working on the tree's account files
// (`chpasswd -c SHA512 -R <tree>`, which needs root). password_is() then checks
// the hash it wrote.
#pragma once

#include <crypt.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "harness.h"

namespace kt {

// Whether the real tool can judge here (it chroots into the tree).
inline bool chpasswd_available(std::string* why) {
  if (geteuid() != 0) {
    *why = "chpasswd -R needs root; skipped";
    return false;
  }
  if (access("/usr/sbin/chpasswd", X_OK) != 0) {
    *why = "no /usr/sbin/chpasswd here; skipped";
    return false;
  }
  return true;
}

// Installs the wrapper; its calls() are the daemon's calls of chpasswd.
inline FakeTool& chpasswd_judge(SimRoot& root) {
  return root.fake("chpasswd").action("exec /usr/sbin/chpasswd -c SHA512 -R \"$KESTRUN_ROOT\"\n");
}

// Whether `user`'s hash in the tree's /etc/shadow is that of `password`.
inline bool password_is(const SimRoot& root, const std::string& user, const std::string& password) {
  std::istringstream in(root.read("/etc/shadow"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(user + ":", 0) != 0) continue;
    const size_t start = user.size() + 1;
    const std::string hash = line.substr(start, line.find(':', start) - start);
    if (hash.size() < 4 || hash[0] != '$') return false;
    struct crypt_data data {};
    const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
    return out != nullptr && hash == out;
  }
  return false;
}

}  // namespace kt

#define KT_REQUIRE_CHPASSWD()                                          \
  do {                                                                 \
    std::string kt_why_;                                               \
    if (!::kt::chpasswd_available(&kt_why_)) GTEST_SKIP() << kt_why_; \
  } while (0)

// The system's own account tool as the judge of a password change: a fake
// `chpasswd` first on the tree's PATH records its arguments and hands its
// standard input to the real chpasswd working on the tree's account files
// (`chpasswd -c SHA512 -R <tree>`). The tool chroots into the tree, so it runs
// as root of a user namespace whose host user is the unprivileged 65534, owner
// of the tree's account files for the test: it can change the tree's account files and nothing
// of this machine. password_is() then checks the hash it wrote.
#pragma once

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace kt {

// Whether the real tool can judge here (handing the tree to another user needs root).
inline bool chpasswd_available(std::string* why) {
  if (geteuid() != 0) {
    *why = "handing the tree to the namespace's user needs root; skipped";
    return false;
  }
  for (const char* tool : {"/usr/sbin/chpasswd", "/usr/bin/setpriv", "/usr/bin/unshare"}) {
    if (access(tool, X_OK) != 0) {
      *why = std::string("no ") + tool + " here; skipped";
      return false;
    }
  }
  return true;
}

// Installs the wrapper; its calls() are the daemon's calls of chpasswd.
inline FakeTool& chpasswd_judge(SimRoot& root) {
  // The user may pass through the tree and change its account files (the
  // tool locks and replaces them in /etc); everything else stays root's.
  chmod(root.dir().c_str(), 0711);
  std::vector<std::string> chown{"chown", "65534:65534", root.path("/etc")};
  for (const char* file : {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"})
    if (access(root.path(file).c_str(), F_OK) == 0) chown.push_back(root.path(file));
  run(chown);
  return root.fake("chpasswd").action(
      "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/unshare --user --map-root-user "
      "/usr/sbin/chpasswd -c SHA512 -R \"$KESTRUN_ROOT\"\n");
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

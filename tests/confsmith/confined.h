// Runs a judge (a server's own checker) that needs mounts of its own, in a
// user namespace whose root is an unprivileged user of this machine (65534),
// with its own mount and network namespaces: its mounts stay inside, and it
// can write nothing of this machine's that user could not.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace kt_confined {

// Runs `sh -c SCRIPT sh ARGS...` so confined, standard input from `in_path`,
// standard output to `out_path`, file descriptor 3 to `err_path` (the files are
// opened before the namespaces are made). Returns the wait status, or -1 when
// the namespaces cannot be made.
inline int run_sh(const std::string& script, const std::vector<std::string>& args, const std::string& in_path,
                  const std::string& out_path, const std::string& err_path) {
  int sync_up[2], sync_down[2];
  if (pipe(sync_up) != 0 || pipe(sync_down) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 3) < 0) _exit(120);
    char c;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(121);
    if (unshare(CLONE_NEWUSER) != 0) _exit(122);
    if (write(sync_up[1], "u", 1) != 1 || read(sync_down[0], &c, 1) != 1) _exit(123);
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) _exit(124);
    if (mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(125);
    std::vector<std::string> argv{"sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp("sh", cargv.data());
    _exit(127);
  }
  char c;
  int status = -1;
  if (pid > 0 && read(sync_up[0], &c, 1) == 1) {
    const std::string proc = "/proc/" + std::to_string(pid);
    kt::write_text(proc + "/uid_map", "0 65534 1\n");
    kt::write_text(proc + "/setgroups", "deny\n");
    kt::write_text(proc + "/gid_map", "0 65534 1\n");
    if (write(sync_down[1], "g", 1) == 1) waitpid(pid, &status, 0);
  }
  if (pid > 0 && status == -1) waitpid(pid, &status, 0);
  for (int fd : {sync_up[0], sync_up[1], sync_down[0], sync_down[1]}) close(fd);
  return status;
}

}  // namespace kt_confined

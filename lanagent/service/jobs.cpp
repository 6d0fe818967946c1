#include "service/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/senders.h"
#include "protocol/transport.h"
#include "service/daemon.h"

namespace lanagent {
namespace {

struct Job {
  pid_t pid = 0;           // the running child, 0 when none
  int result_fd = -1;      // read end of the pipe the child writes its result to
  bool ended = false;      // reaped; the reply is due
  uint32_t result = 0;
  uint32_t failed = 0;
  const ReplySender* reply = nullptr;
  SavedRequest request;
};

std::array<Job, static_cast<size_t>(JobKind::kCount)> g_jobs;

Job& job(JobKind kind) { return g_jobs[static_cast<size_t>(kind)]; }

// The child's result from its pipe, or the job's failure value.
void collect(Job& j) {
  uint8_t bytes[4];
  ssize_t n;
  do {
    n = read(j.result_fd, bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  j.result = n == static_cast<ssize_t>(sizeof bytes) ? kestrun::load_le32(bytes) : j.failed;
  close(j.result_fd);
  j.result_fd = -1;
  j.pid = 0;
  j.ended = true;
}

[[noreturn]] void run_child(int result_fd, pid_t parent, const std::function<uint32_t()>& work) {
  // The job ends with the daemon, however the daemon ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  CloseApsSockets();
  uint8_t bytes[4];
  kestrun::store_le32(bytes, work());
  ssize_t n;
  do {
    n = write(result_fd, bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

bool JobRunning(JobKind kind) { return job(kind).pid > 0 || job(kind).ended; }

bool StartJob(JobKind kind, const ReplySender& reply, uint32_t failed, const std::function<uint32_t()>& work) {
  Job& j = job(kind);
  if (JobRunning(kind)) return false;
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::fflush(nullptr);
  // Signals wait until the child has its own handling: a signal meant for the
  // child must not reach the daemon's signal pipe, which it shares until then.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    ServiceChildSignals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(fds[0]);
    run_child(fds[1], parent, work);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  j.pid = pid;
  j.result_fd = fds[0];
  j.failed = failed;
  j.reply = &reply;
  j.request = SaveRequest();
  return true;
}

bool JobReaped(pid_t pid) {
  for (Job& j : g_jobs) {
    if (j.pid <= 0 || j.pid != pid) continue;
    collect(j);
    return true;
  }
  return false;
}

void FinishJobs(bool wait) {
  for (Job& j : g_jobs) {
    if (wait && j.pid > 0) {
      const pid_t pid = j.pid;
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      collect(j);
    }
    if (!j.ended) continue;
    j.ended = false;
    const AnsweringSaved answering(j.request);
    (*j.reply)(j.result);
    j.request = {};
  }
}

void KillJobs() {
  for (Job& j : g_jobs) {
    if (j.pid <= 0) continue;
    kill(j.pid, SIGKILL);
    while (waitpid(j.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(j.result_fd);
    j = Job{};
  }
}

}  // namespace lanagent

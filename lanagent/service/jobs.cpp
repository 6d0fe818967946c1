#include "service/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "kestrun/base/bytes.h"
#include "kestrun/base/log.h"
#include "protocol/senders.h"
#include "protocol/transport.h"
#include "service/daemon.h"
#include "service/state.h"

namespace lanagent {
namespace {

struct Job {
  pid_t pid = 0;           // the running child, 0 when none
  int result_fd = -1;      // read end of the pipe the child writes its result to
  bool ended = false;      // reaped; the reply is due
  JobOutcome outcome;
  JobOutcome failed;
  const ReplySender* reply = nullptr;
  SavedRequest request;
};

std::array<Job, static_cast<size_t>(JobKind::kCount)> g_jobs;

Job& job(JobKind kind) { return g_jobs[static_cast<size_t>(kind)]; }

// Reads up to `n` bytes; how many came.
size_t read_all(int fd, uint8_t* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = read(fd, to + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void write_all(int fd, const uint8_t* from, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = write(fd, from + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

// The child's outcome from its pipe (its result, the payload's length, the
// payload), or the job's failure outcome. The child has ended: all it wrote is
// in the pipe, which holds far more than a payload may be.
void collect(Job& j) {
  uint8_t head[8];
  j.outcome = j.failed;
  if (read_all(j.result_fd, head, sizeof head) == sizeof head) {
    const uint32_t len = kestrun::load_le32(head + 4);
    std::vector<uint8_t> payload(std::min<size_t>(len, kMaxJobPayload));
    if (len <= kMaxJobPayload && read_all(j.result_fd, payload.data(), payload.size()) == payload.size())
      j.outcome = JobOutcome{kestrun::load_le32(head), std::move(payload)};
  }
  if (service().LockChild == j.pid) service().LockChild = 0;
  close(j.result_fd);
  j.result_fd = -1;
  j.pid = 0;
  j.ended = true;
}

[[noreturn]] void run_child(int result_fd, pid_t parent, const std::function<JobOutcome()>& work) {
  // The job ends with the daemon, however the daemon ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  CloseApsSockets();
  JobOutcome out = work();
  if (out.payload.size() > kMaxJobPayload) out.payload.resize(kMaxJobPayload);
  uint8_t head[8];
  kestrun::store_le32(head, out.result);
  kestrun::store_le32(head + 4, static_cast<uint32_t>(out.payload.size()));
  write_all(result_fd, head, sizeof head);
  write_all(result_fd, out.payload.data(), out.payload.size());
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

bool JobRunning(JobKind kind) { return job(kind).pid > 0 || job(kind).ended; }

pid_t StartJob(JobKind kind, const ReplySender& reply, const JobOutcome& failed,
               const std::function<JobOutcome()>& work) {
  Job& j = job(kind);
  if (JobRunning(kind)) return -1;
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);
  // Signals wait until the child has its own handling: a signal meant for the
  // child must not reach the daemon's signal pipe, which it shares until then.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    ServiceChildSignals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(fds[0]);
    run_child(fds[1], parent, work);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  setpgid(pid, pid);  // as the child does, so that a kill right away reaches the group
  j.pid = pid;
  j.result_fd = fds[0];
  j.failed = failed;
  j.reply = &reply;
  j.request = SaveRequest();
  return pid;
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
    (*j.reply)(j.outcome.result, j.outcome.payload);
    j.request = {};
    j.outcome = {};
  }
}

void KillJobs() {
  for (Job& j : g_jobs) {
    if (j.pid <= 0) continue;
    kill(-j.pid, SIGKILL);
    kill(j.pid, SIGKILL);
    while (waitpid(j.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(j.result_fd);
    j = Job{};
  }
}

}  // namespace lanagent

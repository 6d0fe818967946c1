// Long work of a request, off the receive loop: a child process does it and
// hands back its 32-bit result, while the loop goes on answering everyone else;
// when the child has ended, the loop sends the reply to the request that asked,
// exactly as it would have answered at once. One job of each kind at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lanagent {

struct ReplySender;

enum class JobKind { kChecksum, kCommand, kCount };

// What a job hands back: the reply's result and payload.
struct JobOutcome {
  uint32_t result = 0;
  std::vector<uint8_t> payload;
};
inline constexpr size_t kMaxJobPayload = 4096;

bool JobRunning(JobKind kind);

// Forks the child that runs `work` for the request being handled now, leader
// of a process group of its own (what it starts ends with it). When the child
// ends, its outcome is sent with `reply` (`failed` when it died without one).
// The child's process ID, or -1 when a job of this kind runs already or the
// fork fails.
pid_t StartJob(JobKind kind, const ReplySender& reply, const JobOutcome& failed,
               const std::function<JobOutcome()>& work);

// The reaper's part: true when `pid` was a job's child (its reply is then due).
bool JobReaped(pid_t pid);

// Sends the replies of the jobs that have ended. With `wait`, waits for the
// running ones first (for tests, which have no child signal).
void FinishJobs(bool wait = false);

// Kills every job's process group and waits for its child (the daemon is ending).
void KillJobs();

}  // namespace lanagent

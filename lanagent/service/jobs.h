// Long work of a request, off the receive loop: a child process does it and
// hands back its 32-bit result, while the loop goes on answering everyone else;
// when the child has ended, the loop sends the reply to the request that asked,
// exactly as it would have answered at once. One job of each kind at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace lanagent {

struct ReplySender;

enum class JobKind { kChecksum, kCount };

bool JobRunning(JobKind kind);

// Forks the child that runs `work` for the request being handled now. When the
// child ends, its result is sent with `reply` (`failed` when it died without
// one). False when a job of this kind runs already or the fork fails.
bool StartJob(JobKind kind, const ReplySender& reply, uint32_t failed, const std::function<uint32_t()>& work);

// The reaper's part: true when `pid` was a job's child (its reply is then due).
bool JobReaped(pid_t pid);

// Sends the replies of the jobs that have ended. With `wait`, waits for the
// running ones first (for tests, which have no child signal).
void FinishJobs(bool wait = false);

// Kills every job's child and waits for it (the daemon is ending).
void KillJobs();

}  // namespace lanagent

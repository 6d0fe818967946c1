// Running outside tools: an argument vector in, the wait status out. No shell is
// involved unless the caller names one with a fixed command text.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrun {

struct RunSpec {
  // argv[0] is the tool: an absolute path is resolved under the sandbox root,
  // a bare name is looked up through PATH.
  std::vector<std::string> argv;
  const std::string* input = nullptr;  // written to the tool's standard input; else /dev/null
  std::string* output = nullptr;       // standard output collected here; else inherited
  int output_fd = -1;                  // or standard output sent to this descriptor
  std::string* errors = nullptr;       // standard error collected here
  bool discard_stderr = false;         // standard error to /dev/null
  bool stderr_to_output = false;       // standard error joins the collected output
  std::vector<std::string> env;        // NAME=value entries added to the environment
  bool host_tool = false;              // argv[0] is the system's own (the shell): not under the root
};

// A fixed shell command text, run by the system's /bin/sh. Only for texts that
// hold no outside values: those travel as separate arguments of run_tool().
RunSpec shell_command(const std::string& text);

// Runs the tool and waits for it. Returns the wait status (as system() does: exit
// code times 256 for a normal exit), or -1 when it could not be started. A tool that
// cannot be executed exits with status 127.
int run_tool(const RunSpec& spec);

// The exit code of a wait status, or -1 when the child did not exit normally.
int exit_code(int wait_status);

// A started child whose standard output the caller reads from `out_fd`.
struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
};

// Starts the tool with standard output on a pipe (standard input from /dev/null).
// Returns pid -1 on failure.
Spawned spawn_reader(const RunSpec& spec);

// Starts the tool without waiting for it (standard input from /dev/null, standard
// output to `output_fd` or inherited, standard error as run_tool() sends it; the
// input/output/errors strings are not used). Returns its pid, or -1. The caller
// reaps it with wait_child() or waitpid().
pid_t spawn_tool(const RunSpec& spec);

// Waits for one particular child, retrying on EINTR. Returns its wait status, or -1.
int wait_child(pid_t pid);

}  // namespace kestrun

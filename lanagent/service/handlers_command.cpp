// ACP_COMMAND, ACP_FORMAT and ACP_ERASE_USER: the one-line command behind the
// permit and an authentication, the partitioning of the disks and the removal
// of the saved configuration.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "protocol/auth.h"
#include "protocol/senders.h"
#include "protocol/transport.h"
#include "service/command.h"
#include "service/handlers.h"
#include "service/jobs.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr char kNoMessage[] = "**no message**";

// The reply: 8 zero bytes, the text, its terminator and two more bytes.
void set_reply_text(ReplyBuffer& reply, const std::string& text) {
  reply.payload.assign(ACPCommand::kTextAt + text.size() + 3, 0);
  std::copy(text.begin(), text.end(), reply.payload.begin() + ACPCommand::kTextAt);
}

// Types 0 and 1: the text split at every space, the first word run as a program
// found on the PATH (or named by the path it gives).
kestrun::RunSpec split_command(const std::string& text) {
  kestrun::RunSpec spec;
  spec.host_tool = true;
  spec.argv = CommandWords(text);
  for (const std::string& a : spec.argv) std::printf("%s\n", a.c_str());
  std::fflush(stdout);
  return spec;
}

uint32_t run_words(const std::string& text, bool wait) {
  kestrun::RunSpec spec = split_command(text);
  if (spec.argv.empty()) return kFailed;
  const pid_t pid = kestrun::spawn_tool(spec);
  if (pid < 0) return kFailed;
  if (!wait) {
    service().LockChild = pid;
    return kFailed;
  }
  const int status = kestrun::wait_child(pid);
  service().LockChild = 0;
  return static_cast<uint32_t>(status);
}

// Type 2: through the shell into the output file, created afresh for it.
uint32_t run_into_file(const std::string& text) {
  const int fd = kestrun::create_fresh(kestrun::sys_path(kOneCommandOutput), 0600);
  if (fd < 0) {
    debug_print("cannot create %s: %s\n", kOneCommandOutput, std::strerror(errno));
    return kFailed;
  }
  kestrun::RunSpec spec = kestrun::shell_command(text);
  spec.output_fd = fd;
  const int status = kestrun::run_tool(spec);
  close(fd);
  service().LockChild = 0;
  return static_cast<uint32_t>(status);
}

// Type 3: through the shell, its output into the reply (cut at kMaxCommandOutput).
uint32_t run_for_output(const std::string& text, std::string* out) {
  const kestrun::Spawned child = kestrun::spawn_reader(kestrun::shell_command(text));
  if (child.pid < 0) return kFailed;
  char buf[512];
  while (out->size() < kMaxCommandOutput) {
    const ssize_t n = read(child.out_fd, buf, std::min(sizeof buf, kMaxCommandOutput - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  // What is left unread is cut: the shell gets no more room for it.
  close(child.out_fd);
  kestrun::wait_child(child.pid);
  out->resize(strnlen(out->c_str(), out->size()));
  return ACP_RESULT_OK;
}

// The reply of types 1 to 3, made in the job's child once the command has ended.
JobOutcome run_waited(const CommandCheck& c) {
  uint32_t result = kFailed;
  std::string output;
  switch (c.type) {
    case 1:
      debug_print("exec1 [%s]\n", c.text.c_str());
      result = run_words(c.text, true);
      break;
    case 2:
      debug_print("exec2 [%s]\n", c.text.c_str());
      result = run_into_file(c.text);
      break;
    default:
      debug_print("exec3 [%s]\n", c.text.c_str());
      result = run_for_output(c.text, &output);
      break;
  }
  ReplyBuffer reply;
  set_reply_text(reply, output.empty() ? std::string(kNoMessage) : output);
  debug_print("result=0x%x\n", result);
  return {result, std::move(reply.payload)};
}

// The password rule of the format and the erase: none for the requester that
// has just authenticated.
uint32_t format_password_check() {
  if (IsAuthenticatedRequester()) return ACP_RESULT_OK;
  return ApsPasswdCheck();
}

}  // namespace

std::vector<std::string> CommandWords(const std::string& text) {
  const std::string copy = text.substr(0, kMaxCommandWordsText);
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < kMaxCommandWords) {
    const size_t space = copy.find(' ', at);
    words.push_back(copy.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // The first word names the program: nothing runs without one.
  if (!words.empty() && words.front().empty()) words.clear();
  return words;
}

CommandCheck CheckCommandRequest(std::span<const uint8_t> payload, int64_t received, bool authenticated) {
  CommandCheck c;
  const ACPCommand cmd = DecodeACPCommand(payload.data(), payload.size());
  c.len = cmd.len;
  c.type = cmd.type;
  // The length field against what arrived, in 64 bits.
  const int64_t needed = int64_t{ACPHeader::kSize} + 12 + int64_t{cmd.len} - 1;
  if (received < needed) {
    debug_print("recvlen(%d)!=ACPHeader(%d)+ACPCommand(%d)+cmdlen(%ld)-1\n", static_cast<int>(received), 32, 12,
                static_cast<long>(static_cast<int32_t>(cmd.len)));
    c.malformed = true;
    return c;
  }
  // The text's characters up to its terminator, at most len + 1 (a length of -1
  // counts as 0), and never past the datagram.
  const uint64_t limit = cmd.len == 0xFFFFFFFF ? 0 : uint64_t{cmd.len} + 1;
  const size_t room = payload.size() > ACPCommand::kTextAt ? payload.size() - ACPCommand::kTextAt : 0;
  const uint8_t* text = payload.data() + std::min(payload.size(), ACPCommand::kTextAt);
  const size_t count = strnlen(reinterpret_cast<const char*>(text), static_cast<size_t>(std::min<uint64_t>(limit, room)));
  c.checklen = count;
  c.text.assign(reinterpret_cast<const char*>(text), count);
  c.runs = count == cmd.len && cmd.type < 4 && service().LockChild < 1 && IsPermitOneCommand() && authenticated;
  return c;
}

uint32_t FillCmdPacket(ReplyBuffer& reply) {
  // One authentication serves one command: the requester's own state is used
  // up here, whatever follows. Another sender's request leaves it alone.
  const bool authenticated = IsAuthenticatedRequester();
  if (authenticated) SetAuthenticated(false);
  set_reply_text(reply, "");

  const CommandCheck c = CheckCommandRequest(AcpPayload(), AcpReceivedLength(), authenticated);
  if (c.malformed) return kFailed;
  if (!c.runs) {
    debug_print("Don't permit One Command!!!! \n");
    return kFailed;
  }
  debug_print("Permit One Command!!!! \n");
  debug_print("len(%ld) checklen(%d) type(%ld)\n", static_cast<long>(c.len), static_cast<int>(c.checklen),
              static_cast<long>(c.type));
  set_reply_text(reply, kNoMessage);
  if (c.type == 0) {
    debug_print("exec1 [%s]\n", c.text.c_str());
    const uint32_t result = run_words(c.text, false);
    debug_print("result=0x%x\n", result);
    return result;
  }
  // A command that is waited for runs as long as the requester wants: in a job,
  // while the loop answers others. Until it ends, LockChild keeps further
  // commands out, as a background command does.
  JobOutcome failed{kFailed, reply.payload};
  const pid_t pid = StartJob(JobKind::kCommand, SendCmdReply, failed, [c] { return run_waited(c); });
  if (pid < 0) {
    debug_print("result=0x%x\n", kFailed);
    return kFailed;
  }
  service().LockChild = pid;
  reply.send = false;  // the job answers
  return ACP_RESULT_OK;
}

uint32_t FillFormatPacket(ReplyBuffer&) {
  if (format_password_check() != ACP_RESULT_OK) return ACP_RESULT_PASSWORD;
  kestrun::RunSpec spec;
  spec.argv = {kCreatePartition};
  if (kestrun::run_tool(spec) == 0) {
    debug_print(">%s:create_partition.sh succeeded.\n", "FillFormatPacket");
    return ACP_RESULT_OK;
  }
  debug_print(">%s:create_partition.sh failed.\n", "FillFormatPacket");
  return kFailed;
}

uint32_t FillEraseUserPacket(ReplyBuffer&) {
  if (format_password_check() != ACP_RESULT_OK) return ACP_RESULT_PASSWORD;
  // As "rm -f": a file that is not there is no failure.
  if (unlink(kestrun::sys_path(kSavedConfig).c_str()) == 0 || errno == ENOENT) {
    debug_print(">%s:file 'conf_save.tgz' has been erased.\n", "FillEraseUserPacket");
    return ACP_RESULT_OK;
  }
  debug_print(">%s:couldn't erase file 'conf_save.tgz'\n", "FillEraseUserPacket");
  return kFailed;
}

}  // namespace lanagent

// The one-command permit, the authentication step, and where their passwords
// come from. No password, scrambled or clear, is ever printed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client_run.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/private_file.h"
#include "kestrun/base/signals.h"
#include "protocol/scramble.h"
#include "protocol/transport.h"

namespace lanagent::client {

namespace {

constexpr char kAdminPrompt[] = "Enter admin's password -> ";
constexpr char kFromStdin[] = "-";

// One line from standard input, with the terminal's echo off while it is typed.
bool read_secret_line(std::string* out) {
  termios saved{};
  const bool tty = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  out->clear();
  bool got = false;
  for (;;) {
    char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = true;
    if (c == '\n') break;
    out->push_back(c);
  }
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::putchar('\n');
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return got;
}

bool too_long(const std::string& password) {
  if (password.size() <= kMaxPasswordLen) return false;
  std::printf("a password is at most %zu characters\n", kMaxPasswordLen);
  return true;
}

// The service password: the environment variable, else the first line of a file
// that only its owner can read.
bool service_password(std::string* out) {
  if (const char* env = std::getenv(kServicePasswordEnv); env != nullptr && env[0] != '\0') {
    *out = env;
    return true;
  }
  std::string text;
  switch (kestrun::read_private_file(kestrun::sys_path(kServicePasswordFile), 255, &text)) {
    case kestrun::PrivateFile::kMissing:
      std::printf("no service password: set %s or write it to %s (mode 0600)\n", kServicePasswordEnv,
                  kServicePasswordFile);
      return false;
    case kestrun::PrivateFile::kNotPrivate:
      std::printf("%s must be a file of this user readable by it alone\n", kServicePasswordFile);
      return false;
    case kestrun::PrivateFile::kOk:
      break;
  }
  // The first line; a NUL ends it as well.
  out->assign(text.c_str(), std::strcspn(text.c_str(), "\r\n"));
  const bool got = !text.empty();
  wipe(text);
  return got;
}

// The admin password typed at the prompt, read once per run.
bool typed_admin_password(ClientRun& run, std::string* out) {
  if (!run.admin_password_read) {
    std::fputs(kAdminPrompt, stdout);
    std::fflush(stdout);
    std::string line;
    read_secret_line(&line);
    // One word.
    line.resize(std::min(line.size(), line.find_first_of(" \t")));
    run.admin_password = line;
    run.admin_password_read = true;
    wipe(line);
  }
  *out = run.admin_password;
  return !too_long(*out);
}

// The 40-byte special-command record with the password scrambled from byte 8.
std::vector<uint8_t> special_record(uint8_t cmd, uint32_t action, const std::string& password, uint32_t key) {
  std::vector<uint8_t> record(ACPSpecial::kSize, 0);
  ACPSpecial s;
  s.cmd = cmd;
  s.action = action;
  EncodeACPSpecial(s, record.data());
  ScramblePassword(record.data() + ACPSpecial::kDataAt, kPasswordFieldLen, password.data(), password.size(), key);
  return record;
}

// Sends a special request to the target and waits for its reply; the reply's
// result, or -1 when none came.
int64_t special_exchange(ClientRun& run, const target_info& target, std::vector<uint8_t>& record) {
  uint32_t result = 0;
  const Expect expect{acp_reply_code(ACP_SPECIAL), 0, &target.mac};
  const WaitResult w = exchange(run, SendSpecial, target.ip, record, expect, [&](int* r) {
    result = AcpHeader().result;
    *r = 0;
    return Next::kStop;
  });
  explicit_bzero(record.data(), record.size());
  return w.stopped ? int64_t{result} : -1;
}

// The password of the permit request: the typed admin password for an appliance
// of a later protocol version, else the service password.
bool permit_password(ClientRun& run, const target_info& target, std::string* password) {
  const bool have = target.pkt_ver > ACP_PACKET_VERSION ? typed_admin_password(run, password)
                                                        : service_password(password);
  if (have && !too_long(*password)) return true;
  wipe(*password);
  return false;
}

// Sends the permit request (open or close); the reply's result, or -1 when none came.
int64_t permit_request(ClientRun& run, const target_info& target, uint32_t action, std::string& password) {
  std::vector<uint8_t> record = special_record(SPECIAL_CMD_EN_ONECMD, action, password, target.key);
  wipe(password);
  // Only the first block travels.
  record[ACPSpecial::kDataAt + kScrambleBlock] = 0;
  return special_exchange(run, target, record);
}

// INT, TERM and HUP while a permit is open: recorded in a pipe that the reply
// wait watches, so that the command ends its step and closes the permit.
kestrun::SignalPipe g_stop_signals;

}  // namespace

bool PermitSession::open() {
  std::string password;
  if (!permit_password(run_, target_, &password)) return false;
  if (!signals_on_ && g_stop_signals.open({SIGINT, SIGTERM, SIGHUP})) {
    signals_on_ = true;
    acp_context().wake_fd = g_stop_signals.fd();
  }
  const int64_t result = permit_request(run_, target_, kPermitOpen, password);
  // Without an answer the permit may have opened all the same.
  may_be_open_ = result == 0 || result < 0;
  if (result == 0) return true;
  close();
  return false;
}

bool PermitSession::interrupted() {
  if (signals_on_)
    for (int sig : g_stop_signals.take()) run_.stop_signal = sig;
  return run_.stop_signal != 0;
}

int PermitSession::close() {
  int result = 0;
  if (may_be_open_) {
    may_be_open_ = false;
    interrupted();
    // The close's own wait is not cut short: a further signal is recorded only.
    acp_context().wake_fd = -1;
    std::string password;
    result = permit_password(run_, target_, &password) &&
                     permit_request(run_, target_, kPermitClose, password) == 0
                 ? 0
                 : -1;
  }
  if (signals_on_) {
    interrupted();
    acp_context().wake_fd = -1;
    g_stop_signals.release();
    signals_on_ = false;
  }
  return result;
}

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

ClientRun::~ClientRun() {
  wipe(admin_password);
  wipe(update.password);
}

bool admin_password_argument(ClientRun& run, std::string* out) {
  return admin_password_option(run, run.argument, true, out);
}

bool admin_password_option(ClientRun& run, const std::string& given, bool was_given, std::string* out) {
  if (!was_given) return typed_admin_password(run, out);
  if (given == kFromStdin) {
    if (!run.admin_password_read) {
      read_secret_line(&run.admin_password);
      run.admin_password_read = true;
    }
    *out = run.admin_password;
  } else {
    *out = given;
  }
  return !too_long(*out);
}

int hq_client_PermitOneCommand(ClientRun& run, const target_info& target, uint32_t action) {
  std::string password;
  if (!permit_password(run, target, &password)) return -1;
  return permit_request(run, target, action, password) == 0 ? 0 : -1;
}

int hq_client_DoTryAuthen(ClientRun& run, const target_info& target, const std::string& password) {
  if (too_long(password)) return -1;
  std::vector<uint8_t> record = special_record(SPECIAL_CMD_AUTHENTICATE, 0, password, target.key);
  const int64_t result = special_exchange(run, target, record);
  if (run.verbose()) std::printf("result=%d\n", static_cast<int>(result));
  return result == 0 ? 0 : -1;
}

}  // namespace lanagent::client

// The file send and the firmware update, PC side: the password check
// (ACP_FIRMUP2), the announcement of size and checksum (ACP_FILESEND), the file
// over TCP with a progress bar, the end request with the transfer's verdict
// (ACP_FILESEND_END) and the appliance's final result. All of it runs in this
// process: a client that is killed simply closes its connection, and the
// appliance's receiver discards what it got.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "client/client_run.h"
#include "client/commands.h"
#include "client/update_steps.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "protocol/scramble.h"
#include "protocol/senders.h"
#include "protocol/transport.h"
#include "service/firmup.h"

namespace lanagent::client {

namespace {

constexpr size_t kFirmup2Size = 40;  // ACP_FIRMUP2
constexpr size_t kFileSendSize = 268;
constexpr size_t kFileSendPathAt = 12;
constexpr size_t kPasswordAt = 8;
constexpr char kBootPrefix[] = "/boot/";

constexpr size_t kSendPiece = 8u << 20;
constexpr uint64_t kSumBytesPerSecond = 8u << 20;
// An archive unpacks to many times its size: time for slow storage on top.
constexpr int kInstallSeconds = 60;
constexpr uint64_t kInstallBytesPerSecond = 2u << 20;
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 24;

volatile sig_atomic_t g_stop_signal = 0;
void on_stop_signal(int sig) { g_stop_signal = sig; }

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int end_wait_seconds(uint64_t size) {
  return static_cast<int>(kEndWaitSeconds + kReplyWaitSeconds + size / kSumBytesPerSecond);
}
int finish_wait_seconds(uint64_t size) { return static_cast<int>(kInstallSeconds + size / kInstallBytesPerSecond); }

StopSignals::StopSignals() {
  g_stop_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;  // no SA_RESTART: a blocked wait returns
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &sa, &saved_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved_pipe_);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &saved_[i], nullptr);
  sigaction(SIGPIPE, &saved_pipe_, nullptr);
}

int stop_signal() { return static_cast<int>(g_stop_signal); }

std::string mib(uint64_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return b;
}

namespace {

// ---- the progress bar --------------------------------------------------------------

// One line on standard error, redrawn in place at most ten times a second, when
// standard error is a terminal and -q was not given.
class ProgressBar {
 public:
  ProgressBar(uint64_t total, bool wanted)
      : total_(total), shown_(wanted && isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

  void update(uint64_t done) {
    if (!shown_) return;
    const auto now = Clock::now();
    if (drawn_ && now - last_ < kRedraw && done < total_) return;
    last_ = now;
    drawn_ = true;
    draw(done, now);
  }

  // Ends the line (after a last drawing of `done`).
  void end(uint64_t done) {
    if (!shown_ || !drawn_) return;
    draw(done, Clock::now());
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void draw(uint64_t done, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    const size_t filled = static_cast<size_t>(percent) * kBarWidth / 100;
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char left[48] = "--:--";
    if (done >= total_) {
      std::snprintf(left, sizeof left, "0:00");
    } else if (rate > 0) {
      const auto s = static_cast<uint64_t>(static_cast<double>(total_ - done) / rate);
      std::snprintf(left, sizeof left, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                    static_cast<unsigned long long>(s % 60));
    }
    // Drawn over the previous drawing; the end of a longer one is erased.
    std::fprintf(stderr, "\r[%s%s] %3d%%  %s of %s  %.1f MiB/s  %s left \033[K", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '-').c_str(), percent, mib(done).c_str(), mib(total_).c_str(),
                 rate / 1048576.0, left);
    std::fflush(stderr);
  }

  uint64_t total_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_, last_;
};

// ---- the TCP stream ----------------------------------------------------------------

enum class Sent { kAll, kNoConnection, kBroken, kStalled, kStopped, kFileShrank };

// A connection to the receiver on the appliance, from the run's interface. The
// receiver child may not listen yet when the announcement's reply comes: a
// refused connection is tried again for a few seconds.
int connect_receiver(const std::string& ifname, uint32_t ip, int* err) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectSeconds);
  for (;;) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
      *err = errno;
      return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kFileDataPort);
    to.sin_addr.s_addr = htonl(ip);
    int e = 0;
    if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size())) != 0) {
      e = errno;
    } else if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      e = errno;
      if (e == EINPROGRESS) {
        socklen_t len = sizeof e;
        if (!kestrun::wait_writable(s, kConnectSeconds))
          e = stopped() ? EINTR : ETIMEDOUT;
        else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) != 0)
          e = errno;
      }
    }
    if (e == 0) {
      // From here the send blocks in the kernel (fewer wake-ups than polling
      // for room), at most kStallSeconds at a time.
      const timeval stall{static_cast<time_t>(kStallSeconds), 0};
      if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) == 0 &&
          setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall) == 0)
        return s;
      e = errno;
    }
    close(s);
    *err = e;
    if (e != ECONNREFUSED || stopped() || std::chrono::steady_clock::now() >= until) return -1;
    usleep(20 * 1000);
  }
}

// Sends the file's `size` bytes, nothing else, and closes the connection.
Sent stream_file(const std::string& ifname, uint32_t ip, int fd, uint64_t size, ProgressBar& bar, uint64_t* sent,
                 int* err) {
  *sent = 0;
  *err = 0;
  const int s = connect_receiver(ifname, ip, err);
  if (s < 0) return stopped() ? Sent::kStopped : Sent::kNoConnection;
  bar.update(0);
  Sent how = Sent::kAll;
  off_t offset = 0;
  while (*sent < size) {
    if (stopped()) {
      how = Sent::kStopped;
      break;
    }
    const ssize_t n = sendfile(s, fd, &offset, static_cast<size_t>(std::min<uint64_t>(size - *sent, kSendPiece)));
    if (n > 0) {
      *sent += static_cast<uint64_t>(n);
      bar.update(*sent);
      continue;
    }
    if (n == 0) {
      how = Sent::kFileShrank;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The send timed out with no room freed.
      how = stopped() ? Sent::kStopped : Sent::kStalled;
      break;
    }
    *err = errno;
    how = Sent::kBroken;
    break;
  }
  close(s);
  bar.end(*sent);
  return how;
}

// ---- what the appliance answered ------------------------------------------------------

}  // namespace

constexpr Answer kAnswers[] = {
    {Step::kCheck, false, ACP_RESULT_PASSWORD, "refused the administrator password", kUpdatePassword},
    {Step::kCheck, false, ACP_RESULT_PRODUCT, "refused the product ID", kUpdateRefused},
    {Step::kCheck, false, ACP_RESULT_FILE_TYPE, "refused the firmware type", kUpdateRefused},
    {Step::kCheck, false, ACP_RESULT_NO_SPACE, "could not mount /boot, or it is too small", kUpdateRefused},
    {Step::kCheck, true, 0, "refused the firmware update", kUpdateRefused},
    {Step::kAnnounce, false, ACP_RESULT_PASSWORD, "refused the sender (no password check passed)", kUpdatePassword},
    {Step::kAnnounce, false, ACP_RESULT_PRODUCT, "refused the product ID", kUpdateRefused},
    {Step::kAnnounce, false, ACP_RESULT_NO_SPACE, "has not enough free space for the file", kUpdateRefused},
    {Step::kAnnounce, true, 0, "refused the path or size", kUpdateRefused},
    {Step::kEnd, false, ACP_RESULT_PASSWORD, "refused to end another sender's transfer", kUpdateCutShort},
    {Step::kEnd, true, 0, "found the file incomplete or damaged, and removed it", kUpdateCutShort},
    {Step::kFinish, false, ACP_RESULT_OK, "installed the file", kUpdateDone},
    {Step::kFinish, false, ACP_RESULT_FILE_TYPE, "refused the firmware type", kUpdateRefused},
    {Step::kFinish, true, 0, "could not install the file", kUpdateNotInstalled},
};

const Answer& answer_for(Step step, uint32_t result) {
  for (const Answer& a : kAnswers)
    if (a.step == step && (a.any || a.result == result)) return a;
  return kAnswers[std::size(kAnswers) - 1];
}

const char* step_name(Step step) {
  switch (step) {
    case Step::kCheck: return "password check";
    case Step::kAnnounce: return "announcement of the file";
    case Step::kEnd: return "end of the transfer";
    case Step::kFinish: return "installation";
  }
  return "";
}

UpdateFile::~UpdateFile() {
  if (fd >= 0) close(fd);
}

bool UpdateFile::open(const UpdateOptions& u, bool is_firmware, std::string* error) {
  firmware = is_firmware;
  if (u.file.empty()) return (*error = "set '-F local file'", false);
  dest = u.dest;
  if (dest.empty() && firmware) dest = kBootPrefix + base_name(u.file);
  if (dest.empty()) return (*error = "set '-D path on the appliance'", false);
  if (dest[0] != '/') return (*error = "the path on the appliance must be absolute", false);
  if (dest.size() >= kFilePathField) return (*error = "the path on the appliance is too long", false);
  fd = ::open(u.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return (*error = u.file + ": " + std::strerror(errno), false);
  if (!S_ISREG(st.st_mode)) return (*error = u.file + ": not a regular file", false);
  if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return (*error = u.file + ": larger than 4 GiB", false);
  uint64_t summed = 0;
  if (!file_checksum(fd, &sum, &summed)) return (*error = u.file + ": " + std::strerror(errno), false);
  size = summed;
  return true;
}

bool UpdateFile::boot_matters() const { return firmware || dest.rfind(kBootPrefix, 0) == 0; }

bool UpdateFile::check_stops(uint32_t result) const {
  return result != ACP_RESULT_OK && (boot_matters() || answer_for(Step::kCheck, result).status == kUpdatePassword);
}

std::vector<uint8_t> check_record(uint32_t firm_type, uint32_t product, const std::string& password, uint32_t key) {
  std::vector<uint8_t> check(kFirmup2Size, 0);
  kestrun::store_le32(&check[0], firm_type);
  kestrun::store_le32(&check[4], product);
  ScramblePassword(&check[kPasswordAt], kPasswordFieldLen, password.data(), password.size(), key);
  return check;
}

std::vector<uint8_t> announce_record(uint32_t product, const UpdateFile& file) {
  std::vector<uint8_t> announce(kFileSendSize, 0);
  kestrun::store_le32(&announce[0], product);
  kestrun::store_le32(&announce[4], static_cast<uint32_t>(file.size));
  kestrun::store_le32(&announce[8], file.sum);
  std::memcpy(&announce[kFileSendPathAt], file.dest.data(), file.dest.size());
  return announce;
}

namespace {

// ---- one run ---------------------------------------------------------------------------

class Update {
 public:
  Update(ClientRun& run, const char* name, bool firmware) : run_(run), name_(name), firmware_(firmware) {}
  ~Update() { wipe(password_); }
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  int run() {
    if (!prepare()) return finish(kUpdateLocal);
    if (hq_client_SearchTarget(run_, &target_) != 0) {
      std::puts("Can't find target!");
      return say_no_answer("discover");
    }
    StopSignals signals;
    const uint32_t product = run_.update.product_id != 0 ? run_.update.product_id : target_.product_id;

    uint32_t result = 0;
    std::vector<uint8_t> check = check_record(run_.update.firm_type, product, password_, target_.key);
    wipe(password_);
    const bool checked = request(SendFirmup2, check, &result);
    explicit_bzero(check.data(), check.size());
    if (!checked || stopped()) return interrupted_or_no_answer(Step::kCheck);
    if (file_.check_stops(result)) return say(Step::kCheck, result);

    if (!request(SendFileSend, announce_record(product, file_), &result)) {
      // The receiver may have started all the same.
      tell_failure();
      return interrupted_or_no_answer(Step::kAnnounce);
    }
    if (result != ACP_RESULT_OK) return say(Step::kAnnounce, result);

    ProgressBar bar(file_.size, !run_.update.quiet);
    uint64_t sent = 0;
    int err = 0;
    const Sent how = stream_file(run_.ifname, target_.ip, file_.fd, file_.size, bar, &sent, &err);
    if (how != Sent::kAll) {
      tell_failure();
      return say_cut_short(how, sent, err);
    }
    return end_and_finish();
  }

 private:
  // Options, the local file, its checksum, the password. False after a message.
  bool prepare() {
    std::string error;
    if (!file_.open(run_.update, firmware_, &error)) return local_error(error);
    return admin_password_option(run_, run_.update.password, run_.update.password_given, &password_);
  }

  bool local_error(const std::string& text) {
    std::printf("%s: %s\n", name_, text.c_str());
    return false;
  }

  int finish(int status) {
    run_.exit_status = status;
    std::fflush(stdout);
    return status == kUpdateDone ? 0 : -1;
  }

  int say(Step step, uint32_t result) {
    const Answer& a = answer_for(step, result);
    std::printf("%s %s: the appliance %s (result 0x%08x)\n", name_, file_.dest.c_str(), a.words, result);
    return finish(a.status);
  }

  int say_no_answer(const char* what) {
    std::printf("%s %s: no answer from the appliance to the %s\n", name_, file_.dest.c_str(), what);
    return finish(kUpdateNoAnswer);
  }

  int interrupted_or_no_answer(Step step) {
    if (!stopped()) return say_no_answer(step_name(step));
    std::printf("%s %s: stopped by signal %d during the %s\n", name_, file_.dest.c_str(), stop_signal(),
                step_name(step));
    return finish(kUpdateCutShort);
  }

  int say_cut_short(Sent how, uint64_t sent, int err) {
    std::string why;
    switch (how) {
      case Sent::kNoConnection: why = std::string("no connection to the receiver: ") + std::strerror(err); break;
      case Sent::kBroken: why = std::strerror(err); break;
      case Sent::kStopped: why = "stopped by signal " + std::to_string(stop_signal()); break;
      case Sent::kFileShrank: why = "the local file got shorter"; break;
      case Sent::kStalled:
        std::printf("%s %s: no answer from the appliance: it took no data for %u seconds (%llu of %llu bytes sent)\n",
                    name_, file_.dest.c_str(), kStallSeconds, static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(file_.size));
        return finish(kUpdateNoAnswer);
      case Sent::kAll: break;
    }
    std::printf("%s %s: the transfer broke off after %llu of %llu bytes: %s\n", name_, file_.dest.c_str(),
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(file_.size), why.c_str());
    return finish(kUpdateCutShort);
  }

  // One request to the target and its reply's result. False when none came.
  bool request(const RequestSender& sender, std::span<const uint8_t> payload, uint32_t* result) {
    const Expect expect{acp_reply_code(sender.code), 0, &target_.mac};
    const WaitResult w = exchange(run_, sender, target_.ip, payload, expect, [&](int* r) {
      *result = AcpHeader().result;
      *r = 0;
      return Next::kStop;
    });
    if (w.stopped && run_.verbose()) std::printf("%s result=0x%08x\n", sender.name, *result);
    return w.stopped;
  }

  // The end request with the failure verdict, so that the appliance stops its
  // receiver and removes what arrived.
  void tell_failure() {
    if (CreateApsClientSocket(run_.ifname.c_str()) != 0) return;
    if (SendFileSendEnd(target_.ip, {}, 1) == 0) {
      const Expect expect{acp_reply_code(ACP_FILESEND_END), 0, &target_.mac};
      reply_wait(run_, expect, nullptr, [&](int* r) {
        if (run_.verbose()) std::printf("%s result=0x%08x\n", SendFileSendEnd.name, AcpHeader().result);
        *r = 0;
        return Next::kStop;
      });
    }
    CloseApsSockets();
  }

  // The end request with the success verdict; its reply, and when that is 0 the
  // finish reply, which come on the same socket.
  int end_and_finish() {
    if (CreateApsClientSocket(run_.ifname.c_str()) != 0) return say_no_answer(step_name(Step::kEnd));
    Step step = Step::kEnd;
    bool answered = false;
    uint32_t result = 0;
    auto take = [&](int* r) {
      result = AcpHeader().result;
      *r = 0;
      return Next::kStop;
    };
    if (SendFileSendEnd(target_.ip) == 0) {
      const int end_wait = end_wait_seconds(file_.size);
      answered = reply_wait(run_, Expect{acp_reply_code(ACP_FILESEND_END), 0, &target_.mac, end_wait}, nullptr, take)
                     .stopped;
      if (answered && result == ACP_RESULT_OK) {
        step = Step::kFinish;
        const int finish_wait = finish_wait_seconds(file_.size);
        answered =
            reply_wait(run_, Expect{ACP_FILESEND_FINISH_REPLY, 0, &target_.mac, finish_wait}, nullptr, take).stopped;
      }
    }
    CloseApsSockets();
    if (!answered) return interrupted_or_no_answer(step);
    return say(step, result);
  }

  ClientRun& run_;
  const char* name_;
  bool firmware_;
  UpdateFile file_;
  std::string password_;
  target_info target_;
};

}  // namespace

namespace {

// One target as always; several (-I more than once or with a list, --all) in
// one run on one socket.
int update_command(ClientRun& run, const char* name, bool firmware) {
  if (run.update.all || run.update.targets.size() > 1) return fleet_update(run, name, firmware);
  return Update(run, name, firmware).run();
}

}  // namespace

int hq_client_FileSend(ClientRun& run) { return update_command(run, "filesend", false); }
int hq_client_Firmup(ClientRun& run) { return update_command(run, "firmup", true); }

}  // namespace lanagent::client

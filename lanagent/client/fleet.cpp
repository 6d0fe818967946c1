// The file send and the firmware update of many appliances in one run. One
// discover finds every target; then each target runs the exchange of a single
// update (password check, announcement, the file over TCP, end request, final
// result) as a small state machine, a bounded number at once, all in this one
// process: one event loop polls the client's UDP socket, on which every reply
// arrives, and each running target's TCP connection. One appliance's failure
// ends only its own exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/burst.h"
#include "client/client_run.h"
#include "client/update_steps.h"
#include "protocol/netif.h"
#include "protocol/senders.h"
#include "protocol/transport.h"

namespace lanagent::client {

namespace {

constexpr unsigned kDefaultJobs = 8;
constexpr unsigned kMaxJobs = 256;
// With --all whatever answers the discover is a target: a bound on what a
// flood of forged answers can make the client keep.
constexpr size_t kMaxTargets = 4096;
// A target whose address is not in the kernel's table yet: the kernel is made
// to ask (a datagram to a port nobody listens on), and the table is looked at
// again this often, for at most as long as the transport's own resolution.
constexpr int64_t kResolvePollMs = 20;
constexpr int64_t kResolveMs = 800;
constexpr uint16_t kProbePort = 39001;
constexpr int64_t kConnectRetryMs = 20;
constexpr size_t kSendPiece = 4u << 20;
constexpr int64_t kRedrawMs = 100;
constexpr size_t kBarWidth = 20;

enum class Phase {
  kQueued,       // waiting for a free place
  kResolve,      // its Ethernet address is being learnt
  kCheck,        // ACP_FIRMUP2 sent
  kAnnounce,     // ACP_FILESEND sent
  kConnect,      // the TCP connection to the receiver
  kStream,       // the file's bytes
  kTellFailure,  // ACP_FILESEND_END with the failure verdict sent
  kEnd,          // ACP_FILESEND_END sent
  kFinish,       // waiting for the final result
  kDone,
};

const char* phase_words(Phase p) {
  switch (p) {
    case Phase::kQueued: return "waiting";
    case Phase::kResolve: return "finding its address";
    case Phase::kCheck: return "password check";
    case Phase::kAnnounce: return "announcing the file";
    case Phase::kConnect: return "connecting";
    case Phase::kStream: return "sending";
    case Phase::kTellFailure: return "telling it the transfer failed";
    case Phase::kEnd: return "checking the file";
    case Phase::kFinish: return "installing";
    case Phase::kDone: return "done";
  }
  return "";
}

struct Target {
  uint32_t ip = 0;  // as asked for (-I), or as found
  bool found = false;
  target_info t;    // from its discover reply
  Phase phase = Phase::kQueued;
  int64_t deadline = 0;  // of the current wait (ms)
  int64_t resolve_until = 0;
  int64_t connect_until = 0;
  int64_t retry_at = 0;  // a refused connection is tried again then
  int tcp = -1;
  off_t offset = 0;
  int64_t last_progress = 0;
  // The outcome: its exit status and the words; `pending` while the appliance
  // is still being told that the transfer failed.
  int status = -1;
  std::string words;
  bool pending = false;

  bool active() const { return phase != Phase::kQueued && phase != Phase::kDone; }
  uint64_t sent() const { return static_cast<uint64_t>(offset); }
};

uint64_t mac_key(const MacAddr& m) {
  uint64_t k = 0;
  for (uint8_t b : m) k = (k << 8) | b;
  return k;
}

std::string result_words(const Answer& a, uint32_t result) {
  char code[32];
  std::snprintf(code, sizeof code, " (result 0x%08x)", result);
  return std::string("the appliance ") + a.words + code;
}

class Fleet {
 public:
  Fleet(ClientRun& run, const char* name, bool firmware) : run_(run), name_(name), firmware_(firmware) {}
  ~Fleet() {
    wipe(password_);
    for (Target& t : targets_)
      if (t.tcp >= 0) close(t.tcp);
    if (probe_ >= 0) close(probe_);
  }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  int run() {
    if (!prepare()) return finish_run(kUpdateLocal);
    if (CreateApsClientSocket(run_.ifname.c_str()) != 0) return finish_run(kUpdateLocal);
    reader_ = std::make_unique<BurstReader>(acp_context().udp_fd);
    StopSignals signals;
    table_ = !run_.update.quiet && isatty(STDOUT_FILENO) == 1;
    const bool any = discover();
    say_drops(*reader_, name_);
    int status = kUpdateNoAnswer;
    if (any && !choose_product()) {
      status = kUpdateLocal;
    } else if (any) {
      loop();
      status = summary();
    }
    CloseApsSockets();
    return finish_run(status);
  }

 private:
  // ---- before anything is sent ----------------------------------------------------

  bool prepare() {
    const UpdateOptions& u = run_.update;
    std::string error;
    if (!file_.open(u, firmware_, &error)) return local_error(error);
    if (u.all && !u.targets.empty()) return local_error("give either -I addresses or --all");
    jobs_ = kDefaultJobs;
    if (!u.jobs.empty()) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(u.jobs.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > kMaxJobs)
        return local_error("-J takes the number of appliances updated at once, 1 to " + std::to_string(kMaxJobs));
      jobs_ = static_cast<unsigned>(n);
    }
    for (uint32_t ip : u.targets) {
      if (std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.ip == ip; })) continue;
      Target t;
      t.ip = ip;
      targets_.push_back(t);
    }
    // The password is asked once, for every target.
    return admin_password_option(run_, u.password, u.password_given, &password_);
  }

  bool local_error(const std::string& text) {
    std::printf("%s: %s\n", name_, text.c_str());
    return false;
  }

  int finish_run(int status) {
    run_.exit_status = status;
    std::fflush(stdout);
    return status == kUpdateDone ? 0 : -1;
  }

  // ---- one discover for every target ------------------------------------------------

  // Broadcasts one discover and takes every target from the answers: the -I
  // addresses (the wait ends once all have answered) or, with --all, every
  // appliance that passes the -p and -f filters. False when none answered.
  bool discover() {
    remove_list_file();
    size_t missing = targets_.size();
    int listed = 0;
    if (SendDiscover(kBroadcastIp) == 0) {
      burst_wait(run_, *reader_, kDiscoverReplies, nullptr, [&](int* result) {
        const ACPHeader h = AcpHeader();
        const auto payload = AcpPayload();
        const ACPHReply r = DecodeACPHReply(payload.data(), payload.size());
        if (!passes_discover_filters(run_, r)) return Next::kWait;
        Target* t = take(r);
        if (t == nullptr) {
          append_list_line(++listed, r);
          return Next::kWait;
        }
        t->found = true;
        t->t.pkt_ver = h.packet_version;
        t->t.ip = r.ip;
        t->t.mask = r.mask;
        t->t.key = r.key;
        t->t.hostname = r.hostname.substr(0, kHostnameField);
        t->t.mac = r.eth0_mac;
        t->t.product_id = r.product_id;
        by_mac_[mac_key(r.eth0_mac)] = static_cast<size_t>(t - targets_.data());
        if (!run_.update.all && --missing == 0) {
          *result = 0;
          return Next::kStop;
        }
        return Next::kWait;
      });
    }
    for (Target& t : targets_)
      if (!t.found) end(t, kUpdateNoAnswer, "no answer from the appliance to the discover");
    if (std::none_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.found; }))
      std::puts("Can't find target!");
    if (!targets_.empty()) return true;
    std::printf("%s %s: no answer from any appliance to the discover\n", name_, file_.dest.c_str());
    return false;
  }

  // The target a discover reply stands for (added to the list with --all);
  // null when it is none.
  Target* take(const ACPHReply& r) {
    if (by_mac_.count(mac_key(r.eth0_mac)) != 0) return nullptr;  // answered twice
    if (run_.update.all) {
      if (targets_.size() >= kMaxTargets) return nullptr;
      // Growing the list moves the targets: the MAC index holds positions.
      targets_.emplace_back();
      targets_.back().ip = r.ip;
      return &targets_.back();
    }
    for (Target& t : targets_)
      if (!t.found && t.ip == r.ip) return &t;
    return nullptr;
  }

  // The product ID sent: -U, else with --all the -p filter or the one product
  // ID every appliance found shares, else each target's own.
  bool choose_product() {
    product_ = run_.update.product_id;
    if (product_ != 0 || !run_.update.all) return true;
    product_ = run_.product_filter;
    if (product_ != 0) return true;
    std::vector<uint32_t> seen;
    for (const Target& t : targets_)
      if (t.found && std::find(seen.begin(), seen.end(), t.t.product_id) == seen.end()) seen.push_back(t.t.product_id);
    if (seen.size() <= 1) return true;
    std::string ids;
    for (uint32_t id : seen) {
      char b[16];
      std::snprintf(b, sizeof b, "%s0x%x", ids.empty() ? "" : ", ", id);
      ids += b;
    }
    return local_error("appliances of several product IDs answered (" + ids + "): choose one with -p or -U");
  }

  // ---- the event loop ------------------------------------------------------------------

  void loop() {
    for (;;) {
      if (stopped() && !stopping_) stop_all();
      start_some();
      const int64_t now = now_ms();
      bool left = false;
      int64_t wake = std::numeric_limits<int64_t>::max();
      fds_.assign(1, pollfd{reader_->fd(), POLLIN, 0});
      owners_.assign(1, nullptr);
      for (Target& t : targets_) {
        if (t.phase == Phase::kQueued && !stopping_) left = true;
        if (!t.active()) continue;
        left = true;
        wake = std::min(wake, next_time(t));
        if (t.tcp >= 0) {
          fds_.push_back(pollfd{t.tcp, POLLOUT, 0});
          owners_.push_back(&t);
        }
      }
      if (!left) break;
      if (table_) wake = std::min(wake, last_draw_ + kRedrawMs);
      const int64_t wait = std::max<int64_t>(0, wake - now);
      const int n = poll(fds_.data(), fds_.size(), static_cast<int>(std::min<int64_t>(wait, 60000)));
      if (n < 0 && errno != EINTR) break;
      if (n > 0) {
        if (fds_[0].revents != 0) replies();
        for (size_t i = 1; i < fds_.size(); ++i)
          if (fds_[i].revents != 0) writable(*owners_[i]);
      }
      timers();
      draw(false);
    }
    draw(true);
  }

  // When the target next needs attention without any event.
  static int64_t next_time(const Target& t) {
    switch (t.phase) {
      case Phase::kResolve: return t.deadline;
      case Phase::kConnect: return t.tcp < 0 ? t.retry_at : t.deadline;
      case Phase::kStream: return t.last_progress + int64_t{kStallSeconds} * 1000;
      default: return t.deadline;
    }
  }

  void start_some() {
    if (stopping_) return;
    size_t running = 0;
    for (const Target& t : targets_) if (t.active()) ++running;
    for (Target& t : targets_) {
      if (running >= jobs_) break;
      if (t.phase != Phase::kQueued) continue;
      ++running;
      start(t);
    }
  }

  // ---- the exchange, step by step ----------------------------------------------------

  void start(Target& t) {
    MacAddr mac{};
    if (netif_arp_lookup(run_.ifname, t.t.ip, &mac)) return send_check(t);
    probe(t.t.ip);
    t.phase = Phase::kResolve;
    t.resolve_until = now_ms() + kResolveMs;
    t.deadline = now_ms() + kResolvePollMs;
  }

  void probe(uint32_t ip) {
    if (probe_ < 0) {
      probe_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (probe_ < 0) return;
      setsockopt(probe_, SOL_SOCKET, SO_BINDTODEVICE, run_.ifname.c_str(), static_cast<socklen_t>(run_.ifname.size()));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kProbePort);
    to.sin_addr.s_addr = htonl(ip);
    const uint8_t zeros[32] = {};
    sendto(probe_, zeros, sizeof zeros, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // Sends a request to the target and waits `seconds` for `code` from it.
  void ask(Target& t, Phase phase, const RequestSender& sender, std::span<const uint8_t> payload, int seconds,
           uint32_t verdict = 0) {
    t.phase = phase;
    // A request that cannot be sent gets no answer: the wait then ends at once.
    t.deadline = sender(t.t.ip, payload, verdict) == 0 ? now_ms() + int64_t{seconds} * 1000 : now_ms();
  }

  void send_check(Target& t) {
    const uint32_t product = product_ != 0 ? product_ : t.t.product_id;
    std::vector<uint8_t> check = check_record(run_.update.firm_type, product, password_, t.t.key);
    ask(t, Phase::kCheck, SendFirmup2, check, kReplyWaitSeconds);
    explicit_bzero(check.data(), check.size());
  }

  void send_announce(Target& t) {
    const uint32_t product = product_ != 0 ? product_ : t.t.product_id;
    ask(t, Phase::kAnnounce, SendFileSend, announce_record(product, file_), kReplyWaitSeconds);
  }

  // The end request with the failure verdict, so that the appliance stops its
  // receiver and removes what arrived; the outcome is told once it answered.
  void tell_failure(Target& t, int status, const std::string& words) {
    close_tcp(t);
    t.status = status;
    t.words = words;
    t.pending = true;
    ask(t, Phase::kTellFailure, SendFileSendEnd, {}, kReplyWaitSeconds, 1);
  }

  void connect_receiver(Target& t) {
    t.phase = Phase::kConnect;
    if (t.connect_until == 0) t.connect_until = now_ms() + int64_t{kConnectSeconds} * 1000;
    t.tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (t.tcp < 0) return cut_short(t, std::string("no connection to the receiver: ") + std::strerror(errno));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kFileDataPort);
    to.sin_addr.s_addr = htonl(t.t.ip);
    int e = 0;
    if (setsockopt(t.tcp, SOL_SOCKET, SO_BINDTODEVICE, run_.ifname.c_str(),
                   static_cast<socklen_t>(run_.ifname.size())) != 0 ||
        (connect(t.tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
      e = errno;
    t.deadline = now_ms() + int64_t{kConnectSeconds} * 1000;
    if (e != 0) connect_failed(t, e);
  }

  // The receiver child may not listen yet when the announcement's reply comes:
  // a refused connection is tried again for a few seconds.
  void connect_failed(Target& t, int e) {
    close_tcp(t);
    if (e == ECONNREFUSED && now_ms() < t.connect_until) {
      t.retry_at = now_ms() + kConnectRetryMs;
      return;
    }
    cut_short(t, std::string("no connection to the receiver: ") + std::strerror(e));
  }

  void writable(Target& t) {
    if (t.phase == Phase::kConnect) {
      int e = 0;
      socklen_t len = sizeof e;
      if (getsockopt(t.tcp, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
      if (e != 0) return connect_failed(t, e);
      t.phase = Phase::kStream;
      t.offset = 0;
      t.last_progress = now_ms();
    }
    if (t.phase != Phase::kStream) return;
    // As much as the connection takes now; the loop comes back when it has room.
    while (t.sent() < file_.size) {
      const ssize_t n =
          sendfile(t.tcp, file_.fd, &t.offset, static_cast<size_t>(std::min<uint64_t>(file_.size - t.sent(), kSendPiece)));
      if (n > 0) {
        t.last_progress = now_ms();
        continue;
      }
      if (n == 0) return cut_short(t, "the local file got shorter");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return cut_short(t, std::strerror(errno));
    }
    // All sent: the connection closes, and the end request follows.
    close_tcp(t);
    ask(t, Phase::kEnd, SendFileSendEnd, {}, end_wait_seconds(file_.size));
  }

  void cut_short(Target& t, const std::string& why) {
    tell_failure(t, kUpdateCutShort,
                 "the transfer broke off after " + std::to_string(t.sent()) + " of " + std::to_string(file_.size) +
                     " bytes: " + why);
  }

  void close_tcp(Target& t) {
    if (t.tcp >= 0) close(t.tcp);
    t.tcp = -1;
  }

  // Every reply the last drain took, each to the target that sent it.
  void replies() {
    reader_->drain();
    while (reader_->next()) {
      const ACPHeader h = AcpHeader();
      const auto it = by_mac_.find(mac_key(h.connection_id));
      if (it == by_mac_.end()) continue;
      Target& t = targets_[it->second];
      const uint32_t result = h.result;
      if (run_.verbose())
        std::printf("%s %s: reply 0x%04x result=0x%08x\n", name_, IpText(t.t.ip).c_str(), h.command, result);
      switch (t.phase) {
        case Phase::kCheck:
          if (h.command != acp_reply_code(ACP_FIRMUP2)) break;
          if (file_.check_stops(result)) {
            answered(t, Step::kCheck, result);
          } else {
            send_announce(t);
          }
          break;
        case Phase::kAnnounce:
          if (h.command != acp_reply_code(ACP_FILESEND)) break;
          if (result != ACP_RESULT_OK) {
            answered(t, Step::kAnnounce, result);
          } else {
            connect_receiver(t);
          }
          break;
        case Phase::kTellFailure:
          if (h.command == acp_reply_code(ACP_FILESEND_END)) settle(t);
          break;
        case Phase::kEnd:
          if (h.command != acp_reply_code(ACP_FILESEND_END)) break;
          if (result != ACP_RESULT_OK) {
            answered(t, Step::kEnd, result);
          } else {
            t.phase = Phase::kFinish;
            t.deadline = now_ms() + int64_t{finish_wait_seconds(file_.size)} * 1000;
          }
          break;
        case Phase::kFinish:
          if (h.command == ACP_FILESEND_FINISH_REPLY) answered(t, Step::kFinish, result);
          break;
        default:
          break;
      }
    }
  }

  // Waits that ended without their event.
  void timers() {
    const int64_t now = now_ms();
    for (Target& t : targets_) {
      if (!t.active()) continue;
      switch (t.phase) {
        case Phase::kResolve: {
          MacAddr mac{};
          // Past the time allowed the transport resolves once more itself (or
          // goes through the gateway), as a single update's request does.
          if (netif_arp_lookup(run_.ifname, t.t.ip, &mac) || now >= t.resolve_until)
            send_check(t);
          else if (now >= t.deadline)
            t.deadline = now + kResolvePollMs;
          break;
        }
        case Phase::kConnect:
          if (t.tcp < 0 && now >= t.retry_at) {
            connect_receiver(t);
          } else if (t.tcp >= 0 && now >= t.deadline) {
            connect_failed(t, ETIMEDOUT);
          }
          break;
        case Phase::kStream:
          if (now - t.last_progress >= int64_t{kStallSeconds} * 1000)
            tell_failure(t, kUpdateNoAnswer,
                         "no answer from the appliance: it took no data for " + std::to_string(kStallSeconds) +
                             " seconds (" + std::to_string(t.sent()) + " of " + std::to_string(file_.size) +
                             " bytes sent)");
          break;
        case Phase::kTellFailure:
          if (now >= t.deadline) settle(t);
          break;
        case Phase::kCheck:
        case Phase::kEnd:
        case Phase::kFinish:
          if (now >= t.deadline) no_answer(t, t.phase);
          break;
        case Phase::kAnnounce:
          // The receiver may have started all the same.
          if (now >= t.deadline)
            tell_failure(t, kUpdateNoAnswer,
                         std::string("no answer from the appliance to the ") + step_name(Step::kAnnounce));
          break;
        default:
          break;
      }
    }
  }

  static Step step_of(Phase p) {
    switch (p) {
      case Phase::kQueued:
      case Phase::kResolve:
      case Phase::kCheck: return Step::kCheck;
      case Phase::kAnnounce:
      case Phase::kConnect:
      case Phase::kStream:
      case Phase::kTellFailure: return Step::kAnnounce;
      case Phase::kEnd: return Step::kEnd;
      default: return Step::kFinish;
    }
  }

  void no_answer(Target& t, Phase p) {
    end(t, kUpdateNoAnswer, std::string("no answer from the appliance to the ") + step_name(step_of(p)));
  }

  void answered(Target& t, Step step, uint32_t result) {
    const Answer& a = answer_for(step, result);
    end(t, a.status, result_words(a, result));
  }

  // The failure verdict was answered (or not): the outcome it waited for.
  void settle(Target& t) {
    t.pending = false;
    end(t, t.status, t.words);
  }

  // INT, TERM or HUP: every running exchange ends, and every appliance that was
  // sent an announcement is told that the transfer failed.
  void stop_all() {
    stopping_ = true;
    const std::string why = "stopped by signal " + std::to_string(stop_signal());
    for (Target& t : targets_) {
      switch (t.phase) {
        case Phase::kQueued: end(t, kUpdateCutShort, why + " before it started"); break;
        case Phase::kStream: cut_short(t, why); break;
        case Phase::kAnnounce:
        case Phase::kConnect: tell_failure(t, kUpdateCutShort, why + " during the " + step_name(step_of(t.phase))); break;
        case Phase::kResolve:
        case Phase::kCheck:
        case Phase::kEnd:
        case Phase::kFinish: end(t, kUpdateCutShort, why + " during the " + step_name(step_of(t.phase))); break;
        default: break;
      }
    }
  }

  void end(Target& t, int status, const std::string& words) {
    close_tcp(t);
    t.phase = Phase::kDone;
    t.status = status;
    t.words = words;
    t.pending = false;
    if (!table_) {
      std::printf("%s\n", outcome_line(t).c_str());
      std::fflush(stdout);
    }
  }

  std::string label(const Target& t) const {
    std::string who = IpText(t.found ? t.t.ip : t.ip);
    if (t.found && !t.t.hostname.empty()) who = t.t.hostname + " (" + who + ")";
    return who;
  }

  std::string outcome_line(const Target& t) const {
    return std::string(name_) + " " + file_.dest + " to " + label(t) + ": " + t.words;
  }

  // ---- what is shown ---------------------------------------------------------------------

  // On a terminal: one line per appliance (name, address, bar, state), drawn
  // over the previous drawing at most ten times a second. When the appliances
  // do not fit the terminal, the running ones and a count of the others.
  void draw(bool last) {
    if (!table_) return;
    const int64_t now = now_ms();
    if (!last && now - last_draw_ < kRedrawMs) return;
    last_draw_ = now;
    winsize ws{};
    const size_t rows = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 2 ? ws.ws_row - 2u : 22u;
    std::string out;
    if (drawn_lines_ > 0) out += "\033[" + std::to_string(drawn_lines_) + "A";
    size_t lines = 0;
    const bool all_fit = targets_.size() <= rows;
    size_t waiting = 0, installed = 0, failed = 0;
    for (const Target& t : targets_) {
      if (t.phase == Phase::kQueued) ++waiting;
      if (t.phase == Phase::kDone) ++(t.status == kUpdateDone ? installed : failed);
      if (!all_fit && !t.active()) continue;
      if (lines >= rows) continue;
      out += "\r" + row(t) + "\033[K\n";
      ++lines;
    }
    if (!all_fit) {
      out += "\r" + std::to_string(installed) + " installed, " + std::to_string(failed) + " failed, " +
             std::to_string(waiting) + " waiting\033[K\n";
      ++lines;
    }
    // Lines left over from a longer drawing are cleared.
    for (size_t i = lines; i < drawn_lines_; ++i) out += "\r\033[K\n";
    if (drawn_lines_ > lines) out += "\033[" + std::to_string(drawn_lines_ - lines) + "A";
    drawn_lines_ = lines;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }

  std::string row(const Target& t) const {
    const std::string host = t.found ? t.t.hostname : "";
    const int percent = file_.size == 0 ? 100 : static_cast<int>(t.sent() * 100 / file_.size);
    const size_t filled = static_cast<size_t>(percent) * kBarWidth / 100;
    std::string state = phase_words(t.phase);
    if (t.phase == Phase::kStream) state += " " + mib(t.sent()) + " of " + mib(file_.size);
    if (t.phase == Phase::kDone)
      state = t.status == kUpdateDone ? "installed" : "failed (" + std::to_string(t.status) + "): " + t.words;
    char line[160];
    std::snprintf(line, sizeof line, "%-16s %-15s [%s%s] %3d%%  ", host.c_str(), IpText(t.found ? t.t.ip : t.ip).c_str(),
                  std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '-').c_str(), percent);
    return line + state;
  }

  // Every target's outcome; the exit status: 0 when every one installed, the
  // status they share when all failed alike, else kUpdateMixed.
  int summary() {
    size_t installed = 0;
    int shared = -1;
    bool alike = true;
    for (const Target& t : targets_) {
      if (t.status == kUpdateDone) {
        ++installed;
        continue;
      }
      if (shared >= 0 && shared != t.status) alike = false;
      shared = t.status;
    }
    std::printf("%s %s: %zu of %zu appliances installed the file\n", name_, file_.dest.c_str(), installed,
                targets_.size());
    for (const Target& t : targets_) std::printf("  %d  %s: %s\n", t.status, label(t).c_str(), t.words.c_str());
    if (installed == targets_.size()) return kUpdateDone;
    return installed == 0 && alike ? shared : kUpdateMixed;
  }

  ClientRun& run_;
  const char* name_;
  bool firmware_;
  UpdateFile file_;
  std::string password_;
  unsigned jobs_ = kDefaultJobs;
  uint32_t product_ = 0;
  std::vector<Target> targets_;
  std::map<uint64_t, size_t> by_mac_;
  std::unique_ptr<BurstReader> reader_;
  std::vector<pollfd> fds_;
  std::vector<Target*> owners_;
  int probe_ = -1;
  bool stopping_ = false;
  bool table_ = false;
  int64_t last_draw_ = 0;
  size_t drawn_lines_ = 0;
};

}  // namespace

int fleet_update(ClientRun& run, const char* name, bool firmware) { return Fleet(run, name, firmware).run(); }

}  // namespace lanagent::client

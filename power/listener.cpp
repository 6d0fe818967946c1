// The listening loop: the control socket, the signal sockets and the
// once-a-second pass over the PC list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrun/base/bytes.h"
#include "kestrun/base/clock.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"
#include "kestrun_bin.h"
#include "sleepwarden.h"
#include "swlog.h"
#include "wakepacket.h"

namespace sleepwarden {
namespace {

constexpr size_t kFrameMax = 1514;
using power::Mac;
using power::kSignalSize;
using power::kSignalWithTimeout;
using power::find_magic;
using power::format_mac;

struct Sockets {
  int control = -1;
  int media = -1;
  std::vector<int> signal;  // UDP sockets, or the one packet socket
  bool raw = false;
};

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of unknown type";
}

// Refuses to go on (fatal, naming the path) unless the path is free.
void require_control_path(const std::string& path) {
  const std::string what = clear_control_path(path);
  if (!what.empty()) log_line(LOG_CRIT, "control socket %s: %s stands there; not started", path.c_str(), what.c_str());
}

int bind_control(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    log_line(LOG_ERR, "socket failed: %s", std::strerror(errno));
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
  // Only root may talk to the daemon: the socket file is root's alone.
  const mode_t old = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
  if (rc != 0) {
    log_line(LOG_WARNING, "bind failed (unix): %s", std::strerror(errno));
    log_line(LOG_WARNING, "retry to bind after unlink");
    umask(old);
    // Only a stale socket is removed; anything else planted there since the
    // start-up check ends the daemon.
    require_control_path(path);
    umask(077);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
    if (rc != 0) log_line(LOG_CRIT, "bind failed (unix): %s: %s; not started", path.c_str(), std::strerror(errno));
  }
  umask(old);
  if (rc == 0) chmod(path.c_str(), 0600);
  return fd;
}

Sockets open_sockets(const State& st) {
  Sockets s;
  s.control = bind_control(kestrun::sys_path(kControlSocket));
  if (!st.flags.b) {
    s.raw = true;
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (fd < 0) log_line(LOG_ERR, "socket packet failed: %s", std::strerror(errno));
    else s.signal.push_back(fd);
    return s;
  }
  for (uint16_t port : st.flags.ports) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      log_line(LOG_ERR, "socket datagram failed: %s", std::strerror(errno));
      continue;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = port;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
      log_line(LOG_ERR, "bind failed: %s", std::strerror(errno));
      close(fd);
      continue;
    }
    if (ntohs(port) == kMediaPort) {
      s.media = fd;
      log_line(LOG_DEBUG, "set dtcp port sockfd %d", fd);
    }
    s.signal.push_back(fd);
  }
  return s;
}

void close_sockets(Sockets& s) {
  if (s.control >= 0) close(s.control);
  for (int fd : s.signal) close(fd);
  s = Sockets{};
}

// One control message: root's only, whole records only.
void read_control(State& st, PcList& list, int fd) {
  uint8_t buf[kEntrySize + 1];
  iovec iov{buf, sizeof buf};
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctl;
  msg.msg_controllen = sizeof ctl;
  const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) log_line(LOG_ERR, "recv failed: %s", std::strerror(errno));
    return;
  }
  const ucred* cred = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
      cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
  }
  if (cred == nullptr || cred->uid != 0) {
    log_line(LOG_ERR, "control message from uid %d dropped: only root may change the pclist",
             cred == nullptr ? -1 : static_cast<int>(cred->uid));
    return;
  }
  if (static_cast<size_t>(n) != kEntrySize) {
    log_line(LOG_ERR, "recv failed: %s", std::strerror(EMSGSIZE));
    return;
  }
  PcEntry e = decode_entry(buf);
  if (e.timeout == 0) e.timeout = st.flags.timeout;
  list.update(e);
}

struct Interface {
  std::string name;
  Mac mac{};
};

std::vector<Interface> interfaces() {
  std::vector<Interface> out;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  std::vector<ifreq> reqs;
  if (!power::ipv4_interfaces(fd, &reqs)) {
    log_line(LOG_ERR, "ioctl SIOCGIFCONF failed: %s", std::strerror(errno));
    close(fd);
    return out;
  }
  log_line(LOG_DEBUG, "interfaces:");
  for (ifreq& req : reqs) {
    if (std::strncmp(req.ifr_name, "lo", 2) == 0) continue;
    if (ioctl(fd, SIOCGIFHWADDR, &req) != 0) {
      log_line(LOG_ERR, "ioctl SIOCGIFHWADDR %s failed: %s", req.ifr_name, std::strerror(errno));
      continue;
    }
    Interface itf;
    itf.name = req.ifr_name;
    std::memcpy(itf.mac.data(), req.ifr_hwaddr.sa_data, 6);
    log_line(LOG_DEBUG, "  %s", itf.name.c_str());
    out.push_back(itf);
  }
  close(fd);
  return out;
}

// The default gateway of eth0, read through a pipe from a fixed command text.
std::string default_gateway() {
  kestrun::RunSpec spec = kestrun::shell_command("route -n | grep eth0 |awk '{print $2}'");
  std::string out;
  spec.output = &out;
  spec.discard_stderr = true;
  if (kestrun::run_tool(spec) == -1) return "";
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("0.0.0.0", 0) == 0) continue;
    log_line(LOG_DEBUG, "default gateway: %s", line.c_str());
    return line;
  }
  return "";
}

void trace_bytes(const State& st, int fd, const uint8_t* data, size_t len) {
  if (!st.flags.v || !st.flags.f) return;
  std::printf("recvdata sockfd %d", fd);
  for (size_t i = 0; i < len; ++i) std::printf(i % 16 == 0 ? "\n 0x%02x" : " 0x%02x", data[i]);
  std::printf("\n");
  std::fflush(stdout);
}

void recv_magicpacket(State& st, PcList& list, const Sockets& socks, int fd) {
  uint8_t data[kFrameMax];
  sockaddr_storage from{};
  socklen_t fromlen = sizeof from;
  const ssize_t got = recvfrom(fd, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromlen);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) log_line(LOG_ERR, "recv failed: %s", std::strerror(errno));
    return;
  }
  const size_t len = static_cast<size_t>(got);
  trace_bytes(st, fd, data, len);
  const bool media = fd == socks.media;
  const char* kind = "Magic Packet";
  bool active = true;
  if (!socks.raw) {
    const power::SignalKind k = power::udp_signal_kind(data, len, media);
    if (k == power::SignalKind::kNone) return;
    active = k == power::SignalKind::kActive;
    kind = active ? "active signal" : "shutdown signal";
  }
  const auto ifs = interfaces();
  bool noted = false;
  Mac target{};
  for (size_t from_byte = 0;;) {
    const long at = find_magic(data, len, from_byte, &target);
    if (at < 0 || (!socks.raw && at != 0)) {
      if (!noted) log_line(LOG_DEBUG, "received unknown packet");
      return;
    }
    from_byte = static_cast<size_t>(at) + 1;
    noted = true;
    std::string note = std::string("received ") + kind;
    log_line(LOG_DEBUG, "%s", note.c_str());
    bool mine = false;
    for (const auto& i : ifs) mine = mine || i.mac == target;
    if (!mine) {
      log_line(LOG_DEBUG, "  discard");
      continue;
    }
    if (socks.raw) {
      st.standby_requested = true;
      st.note = note + " from " + format_mac(data + 6);
      return;
    }
    PcEntry e = entry_from_sockaddr(reinterpret_cast<sockaddr*>(&from), fromlen);
    const std::string sender = entry_address(e);
    uint32_t timeout = st.flags.timeout;
    if (media) {
      timeout = kMediaTimeout;
      log_line(LOG_DEBUG, "%s timeout [%d]", "recv_magicpacket", static_cast<int>(kMediaTimeout));
    } else {
      log_line(LOG_DEBUG, "  from %s", sender.c_str());
      if (st.flags.s && st.flags.w && sender == default_gateway()) {
        log_line(LOG_DEBUG, "An active packet was sent from the default gateway.");
        continue;
      }
      if (len == kSignalWithTimeout) timeout = kestrun::load_be32(data + kSignalSize);
    }
    e.timeout = timeout;
    e.flags = active ? FLAG_DYNAMIC | FLAG_ACTIVE : FLAG_DYNAMIC;
    list.update(e);
    note += " from " + sender;
    if (len == kSignalWithTimeout) note += " timeout " + std::to_string(kestrun::load_be32(data + kSignalSize)) + "sec";
    st.note = note.substr(0, kMaxNote);
    return;
  }
}

// The media server's session count: from character 37 of its status file's
// first line; -1 when it cannot be opened, -2 when it cannot be read.
int getDTCPSessionCount() {
  FILE* fp = std::fopen(kestrun::sys_path("/usr/local/twonky-alt/fool").c_str(), "re");
  if (fp == nullptr) return -1;
  char line[128] = {};
  const bool ok = std::fgets(line, sizeof line, fp) != nullptr;
  std::fclose(fp);
  if (!ok) return -2;
  const int count = std::strlen(line) > 37 ? std::atoi(line + 37) : 0;
  log_line(LOG_DEBUG, "%s session_cnt %d", "getDTCPSessionCount", count);
  return count;
}

void keep_awake_for_sessions(bool prev) {
  char ifname[8] = {};
  if (LibKestrunBin_GetConfValInStringByKey(ifname, sizeof ifname, "DEVICE_NETWORK_PRIMARY") != 0)
    std::snprintf(ifname, sizeof ifname, "eth1");
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", ifname);
  const bool ok = ioctl(fd, SIOCGIFADDR, &req) == 0;
  close(fd);
  if (!ok) return;
  char addr[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, addr, sizeof addr);
  std::printf("%s\n", addr);
  std::fflush(stdout);
  kestrun::RunSpec spec;
  spec.argv = {"sleepwarden", "-c", addr, "active", std::to_string(kMediaTimeout)};
  kestrun::run_tool(spec);
  log_line(LOG_DEBUG, "%s sleepwarden -c %s active %d prev %d", "pclist_periodic", addr,
           static_cast<int>(kMediaTimeout), prev ? 1 : 0);
}

void dump_list(const State& st, const PcList& list) {
  const std::string tty = kestrun::sys_path("/dev/ttyS0");
  auto put = [](const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
  };
  if (!st.stdout_path.empty()) put(st.stdout_path, list.dump(false));
  if (st.stdout_path != "/dev/ttyS0") put(tty, list.dump(true));
}

}  // namespace

std::string clear_control_path(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return std::string("a path that cannot be examined (") + std::strerror(errno) + ")";
  }
  if (!S_ISSOCK(st.st_mode)) return kind_of(st.st_mode);
  // A socket that nobody is bound to any more refuses a connection: stale.
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("a socket that cannot be examined (") + std::strerror(errno) + ")";
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
  const int err = errno;
  close(fd);
  if (rc == 0) return "a socket in use by another process";
  if (err != ECONNREFUSED) return std::string("a socket that cannot be examined (") + std::strerror(err) + ")";
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::string("a stale socket that cannot be removed (") + std::strerror(errno) + ")";
  return "";
}

void refuse_unless_control_path_free() { require_control_path(kestrun::sys_path(kControlSocket)); }

uint32_t elapsed_seconds(int64_t now, int64_t last) {
  const int64_t d = now - last;
  return (d < 0 || d >= 300) ? 0 : static_cast<uint32_t>(d);
}

void listen(State& st, PcList& list) {
  Sockets socks = open_sockets(st);
  const bool virtual_clock = kestrun::clock_is_virtual();
  for (;;) {
    if (!st.flags.listfile.empty()) load_list_file(st.flags.listfile, &list);
    if (!st.flags.s && !st.note.empty()) {
      char host[256] = {};
      int timeout = 0;
      const int got = std::sscanf(st.note.c_str(), "received %*s %*s from %255s timeout %dsec", host, &timeout);
      st.note.clear();
      PcEntry e;
      std::string why;
      if (got >= 1) {
        if (!resolve_entry(host, &e, &why)) {
          log_line(LOG_WARNING, "unknown host %s: %s", host, why.c_str());
        } else {
          e.flags = FLAG_ACTIVE;
          e.timeout = got >= 2 ? static_cast<uint32_t>(timeout) : st.flags.timeout;
          list.update(e);
        }
      }
    }
    int64_t last = kestrun::clock_now();
    bool prev = false;
    bool failed = false;
    while (!st.standby_requested) {
      for (int sig : st.signals->take()) st.caught = sig;
      if (st.caught != 0) {
        log_line(LOG_NOTICE, "caught signal %d", st.caught);
        break;
      }
      std::vector<pollfd> fds;
      fds.push_back({st.signals->fd(), POLLIN, 0});
      if (socks.control >= 0) fds.push_back({socks.control, POLLIN, 0});
      for (int fd : socks.signal) fds.push_back({fd, POLLIN, 0});
      // On the test clock a second of waiting is a millisecond, and it moves the clock.
      const int r = poll(fds.data(), fds.size(), virtual_clock ? 1 : 1000);
      if (r < 0 && errno != EINTR) {
        log_line(LOG_WARNING, "poll failed: %s", std::strerror(errno));
        failed = true;
        break;
      }
      if (r == 0 && virtual_clock) kestrun::clock_set_virtual(kestrun::clock_now() + 1);
      for (size_t i = 1; r > 0 && i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        if (fds[i].fd == socks.control) read_control(st, list, fds[i].fd);
        else recv_magicpacket(st, list, socks, fds[i].fd);
      }
      if (st.standby_requested) break;
      const int64_t now = kestrun::clock_now();
      if (now == last) continue;
      const bool active_list = list.periodic(elapsed_seconds(now, last));
      last = now;
      bool active = active_list;
      int sessions = 0;
      if (st.flags.m) {
        sessions = getDTCPSessionCount();
        if (sessions > 0) {
          keep_awake_for_sessions(prev);
          active = true;
        }
      }
      log_line(LOG_DEBUG, "%s flags.standby %d active %d prev %d", "pclist_periodic", st.flags.s ? 1 : 0,
               active ? 1 : 0, prev ? 1 : 0);
      if (st.flags.s) {
        if (active) st.standby_requested = true;
      } else if (!active && prev) {
        if (st.flags.m) log_line(LOG_NOTICE, "%s [%d] session_cnt %d", "pclist_periodic", 635, sessions);
        st.standby_requested = true;
      }
      prev = active;
      log_line(LOG_DEBUG, "%s event %d prev %d", "pclist_periodic", st.standby_requested ? 1 : 0, prev ? 1 : 0);
    }
    if (st.standby_requested) {
      log_line(LOG_NOTICE, st.flags.s ? "resume to normal mode" : "go to standby mode");
      close_sockets(socks);
      return;
    }
    if (!failed && st.caught == SIGHUP) {
      list.reset();
      st.caught = 0;
      log_line(LOG_NOTICE, "sleepwarden restart");
      continue;
    }
    if (!failed && st.caught == SIGUSR1) {
      dump_list(st, list);
      st.caught = 0;
      continue;
    }
    close_sockets(socks);
    if (unlink(kestrun::sys_path(kControlSocket).c_str()) != 0)
      log_line(LOG_ERR, "socket unlink failed: %s", std::strerror(errno));
    return;
  }
}

}  // namespace sleepwarden

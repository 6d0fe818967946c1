// The receiver child of a file send: one TCP connection, from the requester's
// address only, whose bytes (the file, nothing else) go into the temporary file
// up to the announced size and never past it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kestrun/base/clock.h"
#include "kestrun/base/fileio.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "protocol/acp.h"
#include "protocol/transport.h"
#include "service/daemon.h"
#include "service/firmup.h"
#include "service/state.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::log_msg;

namespace {

// Writes a hand-over file. Its name is fixed and its folder shared, so it is made
// afresh: a planted link there is replaced, never written through.
bool write_handover(const char* abs, uint64_t value) {
  const int fd = kestrun::create_fresh(kestrun::sys_path(abs), 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(value);
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The temporary file, made afresh like the hand-over files.
int open_received(const std::string& abs) { return kestrun::create_fresh(kestrun::sys_path(abs), 0644); }

// tcp_recive_serv2: the listening socket on the interface's address and the data
// port, backlog 1. -1 on failure.
int tcp_recive_serv2(const std::string& ifname) {
  debug_print("%s: open socket\n", "tcp_recive_serv2");
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    log_msg(LOG_NOTICE, "could not open socket %s\n", std::strerror(errno));
    return -1;
  }
  if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifname.c_str(), static_cast<socklen_t>(ifname.size())) != 0) {
    log_msg(LOG_NOTICE, "could not bind socket %s\n", ifname.c_str());
    close(s);
    return -1;
  }
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  uint32_t own = 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kFileDataPort);
  a.sin_addr.s_addr = link().ipv4(ifname, &own) ? htonl(own) : htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    log_msg(LOG_NOTICE, "could not bind address to socket: %s(%d)\n", std::strerror(errno), errno);
    close(s);
    return -1;
  }
  if (listen(s, 1) != 0) {
    log_msg(LOG_NOTICE, "could not turn listen state: %s\n", std::strerror(errno));
    close(s);
    return -1;
  }
  return s;
}

void notice(const char* fmt, const char* what) {
  log_msg(LOG_NOTICE, fmt, what);
  debug_print(fmt, what);
}

// The one connection from `peer` (host order) within the time limit; connections
// from anywhere else are closed unread. -1 when none came.
int accept_peer(int listener, uint32_t peer, unsigned seconds) {
  const int64_t deadline = kestrun::clock_now() + seconds;
  for (;;) {
    const int64_t left = deadline - kestrun::clock_now();
    errno = 0;
    if (left <= 0 || !kestrun::wait_readable(listener, static_cast<unsigned>(left))) {
      if (kestrun::clock_now() < deadline && errno == EINTR) continue;
      notice("firmdata accept fail.: %s\n", std::strerror(ETIMEDOUT));
      return -1;
    }
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const int c = accept4(listener, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_CLOEXEC);
    if (c < 0) continue;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    if (ntohl(from.sin_addr.s_addr) != peer) {
      log_msg(LOG_NOTICE, "firmdata connection from %s refused: not the requester\n", text);
      close(c);
      continue;
    }
    debug_print("cli:%s\n", text);
    return c;
  }
}

// RecvFirmupData2: the bytes of one connection into the file, up to `size`.
// Returns the total received (0 after a read error).
uint64_t RecvFirmupData2(int listener, int file, uint64_t size, uint32_t peer, unsigned seconds) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kFirmPiece]);
  if (buf == nullptr) {
    debug_print(">%s: fail to allocate Memory\n", "RecvFirmupData2");
    return 0;
  }
  const int c = accept_peer(listener, peer, seconds);
  if (c < 0) return 0;
  uint64_t total = 0;
  while (total < size) {
    errno = 0;
    if (!kestrun::wait_readable(c, seconds)) {
      if (errno == EINTR) continue;
      notice("firmdata recv timeout.: %s\n", std::strerror(ETIMEDOUT));
      break;
    }
    const uint64_t want = std::min<uint64_t>(kFirmPiece, size - total);
    const ssize_t n = read(c, buf.get(), static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      notice("firmdata recv fail.: %s\n", std::strerror(errno));
      total = 0;
      break;
    }
    if (n == 0) break;  // the peer closed
    if (!write_all(file, buf.get(), static_cast<size_t>(n))) {
      debug_print(">%s: fwrite fail\n", "RecvFirmupData2");
      break;
    }
    total += static_cast<uint64_t>(n);
  }
  close(c);
  debug_print("F/W: total=%ld\n", static_cast<long>(total));
  return total;
}

// firm_recive2: the child's whole life; its exit status.
int firm_recive2(int listener, uint64_t size, uint32_t type, const std::string& received, uint32_t peer) {
  debug_print(">%s,kind=%d\n", "firm_recive2", static_cast<int>(type));
  const int file = write_handover(kFirmSizeFile, size) && write_handover(kFirmTypeFileName, type)
                       ? open_received(received)
                       : -1;
  uint64_t total = 0;
  if (file >= 0) total = RecvFirmupData2(listener, file, size, peer, kReceiveWaitSeconds);
  close(listener);
  if (file >= 0 && total == size && close(file) == 0) {
    debug_print(">%s:end.\n", "firm_recive2");
    return 0;
  }
  if (file >= 0) close(file);
  debug_print("firm_recive() error.\n");
  log_msg(LOG_NOTICE, "firm_recive() failed. exit(0)\n");
  for (const std::string& p : {std::string(kFirmSizeFile), std::string(kFirmTypeFileName), received})
    unlink(kestrun::sys_path(p).c_str());
  return -1;
}

void forget_receiver() {
  FileTransfer& t = service().transfer;
  t.receiver = 0;
  if (t.receiver_done >= 0) close(t.receiver_done);
  t.receiver_done = -1;
}

}  // namespace

// The listening socket is made before the fork, so that it is ready when the
// requester reads the reply and connects.
pid_t Create_firm_recive2_with_path(uint64_t size, uint32_t type, const std::string& received, uint32_t peer_addr) {
  const int listener = tcp_recive_serv2(AcpIfname());
  int done[2] = {-1, -1};
  if (listener < 0 || pipe2(done, O_CLOEXEC) != 0) {
    if (listener >= 0) close(listener);
    debug_print(">%s:fail.\n", "Create_firm_recive2_with_path");
    return -1;
  }
  std::fflush(nullptr);
  // Signals wait until the child has its own handling: a TERM meant for the
  // child must not reach the daemon's signal pipe, which the child shares
  // until then.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    ServiceChildSignals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(done[0]);
    CloseApsSockets();
    _exit(firm_recive2(listener, size, type, received, peer_addr) & 0xff);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(listener);
  close(done[1]);
  if (pid < 0) {
    close(done[0]);
    debug_print(">%s:fail.\n", "Create_firm_recive2_with_path");
    return -1;
  }
  FileTransfer& t = service().transfer;
  t.receiver = pid;
  t.receiver_done = done[0];
  return pid;
}

void KillFirmRecvServ() {
  const FileTransfer& t = service().transfer;
  if (t.receiver > 0) kill(t.receiver, SIGTERM);
  forget_receiver();
}

bool wait_receiver_end(unsigned seconds) {
  FileTransfer& t = service().transfer;
  if (t.receiver_done < 0) return true;
  const int64_t deadline = kestrun::clock_now() + seconds;
  for (;;) {
    if (kestrun::wait_readable(t.receiver_done, 1)) {
      if (t.receiver > 0) waitpid(t.receiver, nullptr, WNOHANG);
      forget_receiver();
      return true;
    }
    // A stop asked for meanwhile is answered now, as the loop would.
    ServicePollSignals();
    if (kestrun::clock_now() >= deadline) return false;
  }
}

void receiver_reaped(pid_t pid) {
  FileTransfer& t = service().transfer;
  if (pid == t.receiver) t.receiver = 0;  // its pipe tells the end check it ended
}

}  // namespace lanagent

// The namespace fixture itself: hosts on a bridge, a datagram across the veth pairs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "harness.h"

namespace {

int udp_socket(uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

TEST(NetLab, DatagramCrossesTheVethPairs) {
  KT_REQUIRE_NETNS();
  kt::NetLab lab;
  const auto& nas = lab.add_host("nas", "192.168.50.2/24");
  const auto& pc = lab.add_host("pc", "192.168.50.10/24");

  // The interface is named as asked, with its address and MAC, inside its namespace only.
  auto link = lab.exec(nas, {"ip", "-br", "addr", "show", "dev", "eth0"});
  EXPECT_NE(link.out.find("192.168.50.2/24"), std::string::npos) << link.out;
  auto mac = lab.exec(nas, {"cat", "/sys/class/net/eth0/address"});
  EXPECT_EQ(mac.out, nas.mac + "\n");
  EXPECT_EQ(kt::run({"ip", "-br", "link"}).out.find(nas.mac), std::string::npos) << "leaked to the host";

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t receiver = fork();
  if (receiver == 0) {
    close(pipefd[0]);
    int rc = lab.run_in(nas, [&] {
      int s = udp_socket(22936);
      char ready = s >= 0 ? 'r' : 'e';
      if (write(pipefd[1], &ready, 1) != 1 || s < 0) return 2;
      char buf[64] = {};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(s, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n != 5 || std::strcmp(buf, "hello") != 0) return 3;
      return from.sin_addr.s_addr == inet_addr("192.168.50.10") ? 0 : 4;
    });
    _exit(rc);
  }
  close(pipefd[1]);
  char ready = 0;
  ASSERT_EQ(read(pipefd[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'r');
  close(pipefd[0]);

  int sent = lab.run_in(pc, [] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(22936);
    to.sin_addr.s_addr = inet_addr("192.168.50.2");
    return sendto(s, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 5 ? 0 : 1;
  });
  EXPECT_EQ(sent, 0);
  int status = 0;
  ASSERT_EQ(waitpid(receiver, &status, 0), receiver);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "receiver in the nas namespace did not get the datagram";
}

}  // namespace

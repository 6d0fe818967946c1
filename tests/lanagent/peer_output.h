// Reading what the test peer (acp_peer) and the client print, for the namespace
// tests of the daemon.
#pragma once

#include <cstddef>
#include <string>

namespace lanagent_test {

// How often `what` occurs in `text`.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The result field of the reply `code` in acp_peer's send output, or -1.
inline long long result_in(const std::string& out, const std::string& code) {
  const size_t at = out.find("code=" + code);
  if (at == std::string::npos) return -1;
  const size_t r = out.find("result=", at);
  return r == std::string::npos ? -1 : std::stoll(out.substr(r + 7, 10), nullptr, 16);
}

}  // namespace lanagent_test

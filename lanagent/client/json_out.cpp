#include "client/json_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lanagent::client {

bool json_begin(ClientRun& run, JsonOutput& out) {
  // What stdio holds already (the verbose lines of the options) follows the
  // descriptor to standard error.
  out.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out.fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  run.json = &out;
  return true;
}

void json_reply(const ClientRun& run, Json reply) {
  if (run.json != nullptr) run.json->replies.push_back(std::move(reply));
}

bool json_write(const JsonOutput& out, const Json& doc) {
  // Texts from a reply are bytes, not always UTF-8: replaced, never refused.
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(out.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Json json_time(const std::array<uint16_t, 6>& t) {
  return Json{{"year", t[0]}, {"month", t[1]}, {"day", t[2]}, {"hour", t[3]}, {"minute", t[4]}, {"second", t[5]}};
}

}  // namespace lanagent::client

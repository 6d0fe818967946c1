#include "service/sources.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "kestrun/base/fileio.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "misc/ifinfo.h"
#include "misc/misc.h"

namespace lanagent {

std::optional<std::string> setting(const char* file, const char* key, size_t size) {
  std::vector<char> buf(size + 1, '\0');
  if (get_StringbyKey(kestrun::sys_path(file).c_str(), key, buf.data(), static_cast<int>(size)) == nullptr)
    return std::nullopt;
  return std::string(buf.data());
}

bool path_exists(const char* abs) {
  struct stat st {};
  return lstat(kestrun::sys_path(abs).c_str(), &st) == 0;
}

uint32_t read_product_id() {
  const std::string text = setting(kFirmwareFile, "PRODUCTID").value_or("");
  return text.empty() ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::string working_mode() { return setting(kInfoFile, "workingmode", 64).value_or(""); }

bool iscsi_working_mode() { return working_mode().compare(0, 5, "iSCSI") == 0; }

uint8_t starting_mode() { return path_exists(kHomarraRelease) ? 1 : 2; }

bool dotted_to_host(const std::string& text, uint32_t* out) {
  uint32_t net = 0;
  if (!strict_dotted(text, &net)) return false;
  *out = ntohl(net);
  return true;
}

uint32_t current_dns(int n) {
  char text[LIBKESTRUNBIN_DNS_SIZE] = {};
  uint32_t a = 0;
  if (LibKestrunBin_GetDNS(n, 1, text) != 0 || !dotted_to_host(text, &a)) return 0;
  return a;
}

bool mount_point_listed(const char* path, size_t limit) {
  std::string text;
  if (!kestrun::read_file(kestrun::sys_path(kProcMounts), &text)) return false;
  if (text.size() > limit) text.resize(limit);
  const std::string_view want(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // device, mount point, type, ...: the second blank-separated field.
    const size_t a = line.find(' ');
    if (a != std::string_view::npos) {
      const size_t b = line.find(' ', a + 1);
      if (line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1) == want) return true;
    }
    start = end + 1;
  }
  return false;
}

int IsMount(const char* path) {
  constexpr size_t kSearched = 10239;
  struct statfs st {};
  return mount_point_listed(path, kSearched) && statfs(kestrun::sys_path(path).c_str(), &st) == 0 ? 1 : 0;
}

}  // namespace lanagent

// Helpers shared by the disk modules.
#include <fcntl.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "disk_internal.h"
#include "internal.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/run.h"

namespace kestrun::lib {

bool md_array_info_default(int fd, const char* dev_path, MdArrayInfo* out) {
  if (const char* dir = std::getenv("KESTRUN_MD_INFO_DIR"); dir != nullptr && *dir != '\0') {
    std::string_view dev(dev_path);
    const std::string file = std::string(dir) + "/" + std::string(dev.substr(dev.rfind('/') + 1));
    std::vector<std::string> lines;
    if (!read_lines(file, &lines)) return false;
    MdArrayInfo info;
    struct Field {
      const char* key;
      int32_t MdArrayInfo::*member;
    };
    static constexpr Field kFields[] = {
        {"major_version", &MdArrayInfo::major_version}, {"md_minor", &MdArrayInfo::md_minor},
        {"level", &MdArrayInfo::level},                 {"raid_disks", &MdArrayInfo::raid_disks},
        {"state", &MdArrayInfo::state},                 {"active_disks", &MdArrayInfo::active_disks},
        {"working_disks", &MdArrayInfo::working_disks}, {"failed_disks", &MdArrayInfo::failed_disks},
        {"spare_disks", &MdArrayInfo::spare_disks},
    };
    for (const std::string& l : lines) {
      const size_t eq = l.find('=');
      if (eq == std::string::npos) continue;
      for (const Field& f : kFields)
        if (l.compare(0, eq, f.key) == 0) info.*f.member = static_cast<int32_t>(std::strtol(l.c_str() + eq + 1, nullptr, 10));
    }
    *out = info;
    return true;
  }
  mdu_array_info_t info{};
  if (ioctl(fd, GET_ARRAY_INFO, &info) != 0) return false;
  out->major_version = info.major_version;
  out->md_minor = info.md_minor;
  out->level = info.level;
  out->raid_disks = info.raid_disks;
  out->state = info.state;
  out->active_disks = info.active_disks;
  out->working_disks = info.working_disks;
  out->failed_disks = info.failed_disks;
  out->spare_disks = info.spare_disks;
  return true;
}

MdInfoFn md_array_info = md_array_info_default;

bool plain_dev_name(const char* name, std::string* out, bool* had_dev) {
  if (name == nullptr) return false;
  std::string_view n(name);
  bool dev = false;
  if (size_t p = n.find("dev/"); p != std::string_view::npos) {
    n.remove_prefix(p + 4);
    dev = true;
  }
  while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.remove_suffix(1);
  if (n.empty() || n.find('/') != std::string_view::npos) return false;
  out->assign(n);
  if (had_dev != nullptr) *had_dev = dev;
  return true;
}

bool copy_whole(char* dst, int size, std::string_view text) {
  if (dst == nullptr || size < 1 || text.size() >= static_cast<size_t>(size)) return false;
  std::memcpy(dst, text.data(), text.size());
  dst[text.size()] = '\0';
  return true;
}

QuietCmdline::QuietCmdline() : saved_(from_cmdline) { from_cmdline = 0; }
QuietCmdline::~QuietCmdline() { from_cmdline = saved_; }

bool read_lines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) return false;
  lines->clear();
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    lines->push_back(std::move(l));
  }
  return true;
}

bool contains_whole_name(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (size_t p = text.find(name); p != std::string_view::npos; p = text.find(name, p + 1)) {
    const size_t end = p + name.size();
    const bool starts = p == 0 || !std::isalnum(static_cast<unsigned char>(text[p - 1])) ||
                        !std::isalnum(static_cast<unsigned char>(name.front()));
    if (starts && (end >= text.size() || text[end] < '0' || text[end] > '9')) return true;
  }
  return false;
}

int data_partition_number() {
  char v[128] = {};
  if (LibKestrunBin_GetConfValInStringByKey(v, sizeof v, "DEVICE_HDD1_LINK") != 0) return 0;
  const char* u = std::strchr(v, '_');
  return u == nullptr ? 0 : std::atoi(u + 1);
}

int run_collect(const std::vector<std::string>& argv, std::string* out, bool with_stderr) {
  std::fflush(stdout);
  RunSpec spec;
  spec.argv = argv;
  spec.output = out;
  spec.stderr_to_output = with_stderr;
  spec.discard_stderr = !with_stderr;
  return run_tool(spec);
}

std::string diskinfo_value(const char* key, bool* found) {
  char v[512] = {};
  const bool ok = get_StringbyKey(sys_path(DISKINFO_FILE).c_str(), key, v, sizeof v) != nullptr;
  if (found != nullptr) *found = ok;
  return v;
}

}  // namespace kestrun::lib

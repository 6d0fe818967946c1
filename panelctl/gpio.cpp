#include "gpio.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrun/base/paths.h"

namespace panelctl::gpio {

bool put(const std::string& abs, std::string_view text) {
  int fd = open(kestrun::sys_path(abs).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return true;
  ssize_t n;
  do {
    n = write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

std::optional<std::string> first_line(const std::string& abs, size_t max) {
  FILE* f = std::fopen(kestrun::sys_path(abs).c_str(), "re");
  if (f == nullptr) return std::nullopt;
  std::string line;
  int ch;
  while (line.size() < max && (ch = std::fgetc(f)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
  std::fclose(f);
  return line;
}

bool readable(const std::string& abs) {
  int fd = open(kestrun::sys_path(abs).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int count_usb_rails() {
  DIR* d = opendir(kestrun::sys_path(kPowerControlDir).c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::strncmp(e->d_name, "usb", 3) == 0) ++n;
  closedir(d);
  return n;
}

std::string rail_file(const char* family, int index) { return std::string(family) + std::to_string(index); }

}  // namespace panelctl::gpio

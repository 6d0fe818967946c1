// Received signals and frames, control records, and sleep timer settings files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pclist.h"
#include "timerplan.h"
#include "wakepacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(size);
  if (size > 0) std::memcpy(buf.data(), data, size);
  for (bool any_length : {false, true}) {
    std::vector<uint8_t> copy = buf;
    power::udp_signal_kind(copy.data(), copy.size(), any_length);
  }
  power::Mac mac{};
  for (long at = power::find_magic(buf.data(), buf.size(), 0, &mac); at >= 0;
       at = power::find_magic(buf.data(), buf.size(), static_cast<size_t>(at) + 1, &mac)) {
  }
  if (size >= sleepwarden::kEntrySize) {
    sleepwarden::PcEntry e = sleepwarden::decode_entry(data);
    (void)sleepwarden::entry_address(e);
  }
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kestrun-fuzz-timer-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd >= 0) close(fd);
    return tmpl;
  }();
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    timerplan::Timers t;
    if (timerplan::read_settings(path, &t, false)) {
      (void)timerplan::crontab_text(t, false);
      (void)timerplan::check_power_on(t, 120000, 3, false);
    }
  }
  return 0;
}

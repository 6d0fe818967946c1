// Disk slot names (disk%d, usbdisk%d, bootdisk%d) and the kernel's device names:
// the platform tables, the two files that replace or extend them, both look-up
// directions with their fallbacks, and the slot tests that go with them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk_internal.h"
#include "internal.h"
#include "raid_internal.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

using kestrun::sys_path;

#define INTERNAL(n, p, s) {DISK_PATH_INTERNAL, n, p, s, -1, -1, nullptr}
#define USB(n, p, port, sub) {DISK_PATH_USB, n, p, nullptr, port, sub, nullptr}
#define BOOT(n, p) {DISK_PATH_BOOT, n, p, nullptr, -1, -1, nullptr}
#define END_ENTRY {DISK_PATH_END, 0, nullptr, nullptr, -1, -1, nullptr}
#define SAS_SLOT(n, k)                                                  \
  INTERNAL(n, "host0/port-0:" #k "/end_device-0:" #k, "0:0:" #k ":0"), \
      INTERNAL(n, "host0/target0:0:" #k "/0:0:" #k ":0", "0:0:" #k ":0")
#define HOST_SLOT(n, h) INTERNAL(n, "host" #h "/target" #h ":0:0/" #h ":0:0:0", #h ":0:0:0")

extern "C" {

const struct disk_path pinora_disk_set[11] = {
    HOST_SLOT(1, 0),
    HOST_SLOT(2, 1),
    HOST_SLOT(3, 2),
    HOST_SLOT(4, 3),
    USB(1, "pci0000:00/0000:00:1d.7", 1, -1),
    USB(2, "pci0000:00/0000:00:1d.7", 2, -1),
    USB(3, "pci0000:00/0000:00:1c.0/0000:04:00.0", 4, -1),
    USB(4, "pci0000:00/0000:00:1c.0/0000:04:00.0", 3, -1),
    USB(3, "pci0000:00/0000:00:1c.0/0000:04:00.0", 2, -1),
    USB(4, "pci0000:00/0000:00:1c.0/0000:04:00.0", 1, -1),
    END_ENTRY,
};

const struct disk_path cedrix_disk_set[28] = {
    SAS_SLOT(1, 0),
    SAS_SLOT(2, 1),
    SAS_SLOT(3, 2),
    SAS_SLOT(4, 3),
    SAS_SLOT(5, 4),
    SAS_SLOT(6, 5),
    SAS_SLOT(7, 6),
    SAS_SLOT(8, 7),
    HOST_SLOT(9, 1),
    HOST_SLOT(10, 2),
    HOST_SLOT(11, 7),
    HOST_SLOT(12, 8),
    USB(1, "pci0000:00/0000:00:1d.0", 1, 4),
    USB(2, "pci0000:00/0000:00:1d.0", 1, 3),
    USB(3, "pci0000:00/0000:00:1a.0", 1, 1),
    USB(4, "pci0000:00/0000:00:1a.0", 1, 2),
    USB(5, "pci0000:00/0000:00:1d.0", 1, 5),
    USB(6, "pci0000:00/0000:00:1d.0", 1, 6),
    BOOT(1, "host6/target6:0:0/6:0:0:0"),
    END_ENTRY,
};

const struct disk_path ostrel_12bay_disk_set[16] = {
    INTERNAL(1, "pci0000:00/0000:00:1f.2/host3/target3:0:0/3:0:0:0", nullptr),
    INTERNAL(2, "pci0000:00/0000:00:1f.2/host2/target2:0:0/2:0:0:0", nullptr),
    INTERNAL(3, "pci0000:00/0000:00:06.0/0000:01:00.0/host0/port-0:3/end_device-0:3", nullptr),
    INTERNAL(4, "pci0000:00/0000:00:06.0/0000:01:00.0/host0/port-0:0/end_device-0:0", nullptr),
    INTERNAL(5, "pci0000:00/0000:00:1f.2/host4/target4:0:0/4:0:0:0", nullptr),
    INTERNAL(6, "pci0000:00/0000:00:1c.0/0000:02:00.0/host1/port-1:0/end_device-1:0", nullptr),
    INTERNAL(7, "pci0000:00/0000:00:1c.0/0000:02:00.0/host1/port-1:2/end_device-1:2", nullptr),
    INTERNAL(8, "pci0000:00/0000:00:06.0/0000:01:00.0/host0/port-0:2/end_device-0:2", nullptr),
    INTERNAL(9, "pci0000:00/0000:00:1f.2/host5/target5:0:0/5:0:0:0", nullptr),
    INTERNAL(10, "pci0000:00/0000:00:1c.0/0000:02:00.0/host1/port-1:1/end_device-1:1", nullptr),
    INTERNAL(11, "pci0000:00/0000:00:1c.0/0000:02:00.0/host1/port-1:3/end_device-1:3", nullptr),
    INTERNAL(12, "pci0000:00/0000:00:06.0/0000:01:00.0/host0/port-0:1/end_device-0:1", nullptr),
    USB(1, "pci0000:00/0000:00:1d.0/usb2/2-1/2-1.7/2-1.7:1.0", -1, -1),
    USB(2, "pci0000:00/0000:00:1a.0/usb1/1-1/1-1.3/1-1.3:1.0", -1, -1),
    USB(3, "pci0000:00/0000:00:1a.0/usb1/1-1/1-1.1/1-1.1:1.0", -1, -1),
    END_ENTRY,
};

}  // extern "C"

#undef INTERNAL
#undef USB
#undef BOOT
#undef END_ENTRY
#undef SAS_SLOT
#undef HOST_SLOT

namespace {

using namespace kestrun::lib;

constexpr char kNewSysfsKernel[] = "2.6.31.8";

// The parsed table last handed out by LibKestrunBin_GetPlatformDiskSet.
const disk_path* g_parsed = nullptr;

bool is_builtin(const disk_path* t) {
  return t == pinora_disk_set || t == cedrix_disk_set || t == ostrel_12bay_disk_set;
}

// ---- parsing the two configuration files --------------------------------

struct Entry {
  int32_t kind = DISK_PATH_INTERNAL;
  int32_t number = 0;
  std::string path;
  std::string scsi;
  bool has_scsi = false;
  int32_t port = -1;
  int32_t sub_port = -1;
  std::string prefix;
  int slot = 0;  // extension slot (1 to 4) of an extension entry
};

disk_path* materialize(const std::vector<Entry>& entries) {
  auto* t = static_cast<disk_path*>(std::calloc(entries.size() + 1, sizeof(disk_path)));
  if (t == nullptr) return nullptr;
  auto dup = [](const std::string& s) { return strdup(s.c_str()); };
  size_t i = 0;
  for (const Entry& e : entries) {
    disk_path& d = t[i++];
    d.kind = e.kind;
    d.number = e.number;
    d.path = dup(e.path);
    d.scsi_addr = e.has_scsi ? dup(e.scsi) : nullptr;
    d.port = e.port;
    d.sub_port = e.sub_port;
    d.name_prefix = e.prefix.empty() ? nullptr : dup(e.prefix);
  }
  t[i] = disk_path{DISK_PATH_END, 0, nullptr, nullptr, -1, -1, nullptr};
  return t;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// A configuration line's key and value: leading blanks skipped, ';' and '#'
// lines are comments, the key is cut at white space.
bool config_line(const std::string& line, std::string* key, std::string* value) {
  size_t p = 0;
  while (p < line.size() && blank(line[p])) ++p;
  if (p >= line.size() || line[p] == ';' || line[p] == '#') return false;
  const size_t eq = line.find('=', p);
  if (eq == std::string::npos) return false;
  *key = line.substr(p, eq - p);
  if (size_t ws = key->find_first_of(" \t\r\n\v\f"); ws != std::string::npos) key->resize(ws);
  *value = line.substr(eq + 1);
  return true;
}

// The comma-separated fields of a value, leading blanks skipped, each ending at
// its first blank.
std::vector<std::string> fields(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    std::string f = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t b = 0;
    while (b < f.size() && blank(f[b])) ++b;
    f.erase(0, b);
    if (size_t e = f.find_first_of(" \t\r\n"); e != std::string::npos) f.resize(e);
    out.push_back(f);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int32_t number_field(const std::vector<std::string>& f, size_t i, int32_t missing) {
  if (i >= f.size() || f[i].empty()) return missing;
  char* end = nullptr;
  const long v = std::strtol(f[i].c_str(), &end, 10);
  if (end == f[i].c_str()) return 0;
  return static_cast<int32_t>(std::clamp(v, -1L, 0x7fffffffL));
}

std::string text_field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// Fills an internal entry from "number, path, scsi" (from field `at` on).
bool internal_entry(const std::vector<std::string>& f, size_t at, Entry* e) {
  e->kind = DISK_PATH_INTERNAL;
  e->number = number_field(f, at, 0);
  e->path = text_field(f, at + 1);
  e->scsi = text_field(f, at + 2);
  e->has_scsi = true;
  return e->number >= 1 && !e->path.empty() && !e->scsi.empty();
}

bool usb_entry(const std::vector<std::string>& f, size_t at, Entry* e) {
  e->kind = DISK_PATH_USB;
  e->number = number_field(f, at, 0);
  e->path = text_field(f, at + 1);
  e->port = number_field(f, at + 2, 0);
  e->sub_port = number_field(f, at + 3, -1);
  return e->number >= 1 && !e->path.empty() && e->port >= 1;
}

// The extension card: vendor 1912 device 0014/0015, or 1033 device 0194; the
// last such line of the PCI list wins.
bool ext_card(unsigned* vendor, unsigned* device) {
  std::vector<std::string> lines;
  if (!read_lines(sys_path("/proc/bus/pci/devices"), &lines)) return false;
  bool found = false;
  for (const std::string& l : lines) {
    if (l.size() < 13) continue;
    const std::string v = l.substr(5, 4), d = l.substr(9, 4);
    if ((v == "1912" && (d == "0014" || d == "0015")) || (v == "1033" && d == "0194")) {
      *vendor = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
      *device = static_cast<unsigned>(std::strtoul(d.c_str(), nullptr, 16));
      found = true;
    }
  }
  return found;
}

void print_entry_ext(const Entry& e) {
  if (e.kind == DISK_PATH_USB)
    std::printf("%s%d=USB,\t%d,\t%s,\t%d,\t%d\n", "extslot", e.slot, e.number, e.path.c_str(), e.port, e.sub_port);
  else
    std::printf("%s%d=SATA,\t%d,\t%s,\t%s\n", "extslot", e.slot, e.number, e.path.c_str(), e.scsi.c_str());
}

// ---- sysfs paths of devices ----------------------------------------------

bool link_text(const std::string& appliance_path, std::string* out) {
  char buf[4096];
  const ssize_t n = readlink(sys_path(appliance_path).c_str(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  out->assign(buf, static_cast<size_t>(n));
  return true;
}

bool new_sysfs() { return LibKestrunBin_IsOsNewerEqual(kNewSysfsKernel) == 1; }

// The appliance's sysfs path of a kernel block device and the link text it
// came from.
struct DevPath {
  std::string path;
  std::string target;
  bool usb = false;
};

bool device_path(const std::string& dev, DevPath* out) {
  if (new_sysfs()) {
    if (!link_text("/sys/block/" + dev, &out->target)) return false;
    out->path = "/sys/block/" + out->target;
  } else {
    if (!link_text("/sys/block/" + dev + "/device", &out->target)) return false;
    out->path = "/sys/block/" + dev + "/" + out->target;
  }
  out->usb = out->path.find("usb") != std::string::npos;
  return true;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < path.size()) {
    const size_t slash = path.find('/', p);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > p) out.push_back(path.substr(p, end - p));
    p = end + 1;
  }
  return out;
}

std::string component(const std::vector<std::string>& c, size_t k) { return k >= 1 && k <= c.size() ? c[k - 1] : ""; }

// Sorted names of a folder (dot names skipped); false when it cannot be read.
bool list_dir(const std::string& host_path, std::vector<std::string>* names) {
  DIR* d = opendir(host_path.c_str());
  if (d == nullptr) return false;
  names->clear();
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names->emplace_back(e->d_name);
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

// The USB check of a table entry: the component after the entry's path must be
// usb<bus>, and the bus/port(/hub port) text must occur in the link text.
bool usb_position_matches(const disk_path& e, const DevPath& dp) {
  // Entries without a port (the whole USB path in the table) match by path.
  if (e.port == -1) return true;
  const size_t at = dp.path.find(e.path);
  if (at == std::string::npos) return false;
  size_t p = at + std::strlen(e.path);
  while (p < dp.path.size() && dp.path[p] == '/') ++p;
  const size_t end = dp.path.find('/', p);
  const std::string comp = dp.path.substr(p, end == std::string::npos ? std::string::npos : end - p);
  if (comp.size() < 4 || comp.compare(0, 3, "usb") != 0 ||
      comp.find_first_not_of("0123456789", 3) != std::string::npos)
    return false;
  const int bus = std::atoi(comp.c_str() + 3);
  char text[256];
  if (e.sub_port != -1)
    std::snprintf(text, sizeof text, "/%s/%d-%d/%d-%d.%d/", comp.c_str(), bus, e.port, bus, e.port, e.sub_port);
  else
    std::snprintf(text, sizeof text, "/%s/%d-%d/", comp.c_str(), bus, e.port);
  return dp.target.find(text) != std::string::npos;
}

bool entry_fits_device(const disk_path& e, const DevPath& dp) {
  if (e.path == nullptr || dp.path.find(e.path) == std::string::npos) return false;
  if (e.kind == DISK_PATH_BOOT) return true;
  if (e.kind == DISK_PATH_INTERNAL) return !dp.usb;
  if (e.kind == DISK_PATH_USB) return dp.usb && usb_position_matches(e, dp);
  return false;
}

std::string slot_name(const disk_path& e) {
  const char* base = e.kind == DISK_PATH_BOOT  ? "bootdisk"
                     : e.name_prefix != nullptr ? e.name_prefix
                     : e.kind == DISK_PATH_USB  ? "usbdisk"
                                                : "disk";
  return std::string(base) + std::to_string(e.number);
}

bool forward_in(const disk_path* table, const DevPath& dp, std::string* name) {
  if (table == nullptr) return false;
  for (const disk_path* e = table; e->kind != DISK_PATH_END; ++e) {
    if (entry_fits_device(*e, dp)) {
      *name = slot_name(*e);
      return true;
    }
  }
  return false;
}

// Frees a table parsed for one look-up when the look-up ends.
struct TableHold {
  const disk_path* table;
  ~TableHold() {
    if (table != nullptr && !is_builtin(table)) disk_path_free(table);
  }
};

// ---- fallbacks without a table --------------------------------------------

std::string feature_text(const char* keyword) {
  char v[512] = {};
  LibKestrunBin_GetConfValInStringByKey(v, sizeof v, keyword);
  return v;
}

int number_from(const std::string& s, size_t from) {
  if (from >= s.size() || s[from] < '0' || s[from] > '9') return -1;
  return std::atoi(s.c_str() + from);
}

int usb_bus_of_serial(const std::string& identifier) {
  std::vector<std::string> lines;
  if (!read_lines(sys_path("/proc/bus/usb/devices"), &lines)) return -1;
  int bus = -1;
  for (const std::string& l : lines) {
    if (l.compare(0, 2, "T:") == 0) {
      const size_t b = l.find("Bus=");
      bus = b == std::string::npos ? -1 : std::atoi(l.c_str() + b + 4);
      if (debug > 9) std::printf("get_bus_number_from_udevid : bus=%d\n", bus);
    } else if (l.compare(0, 2, "S:") == 0) {
      const size_t s = l.find("SerialNumber=");
      if (s == std::string::npos) continue;
      std::string serial = l.substr(s + 13);
      serial = serial.substr(0, std::min(serial.find_first_of(" \t"), static_cast<size_t>(31)));
      if (debug > 9) std::printf("get_bus_number_from_udevid : serial=%s\n", serial.c_str());
      if (!serial.empty() && identifier.find(serial) != std::string::npos) return bus;
      bus = -1;
    }
  }
  return -1;
}

// The serial (usb_disk%d of the diskinfo file) of a USB slot, "" when unset.
std::string usb_slot_serial(int n) {
  char key[32];
  std::snprintf(key, sizeof key, "usb_disk%d", n);
  return diskinfo_value(key);
}

int fallback_forward(const std::string& dev, const DevPath& dp, std::string* name) {
  const bool fresh = new_sysfs();
  const std::vector<std::string> c = components(dp.path);
  if (dp.usb) {
    const std::string type = feature_text("USB_TREE_TYPE");
    std::string comp = component(c, fresh ? 8 : 9);
    int n = -1;
    if (type == "single-roothub") {
      n = number_from(component(c, 10), 2);
    } else if (type == "pinora-platform") {
      comp = component(c, 9);
      if (LibKestrunbin_Has7042ExtentionChip() || comp.compare(0, 2, "2-") == 0 || comp.compare(0, 2, "3-") == 0) {
        n = number_from(comp, 2);
      } else if (comp.compare(0, 2, "5-") == 0) {
        n = 5;
      } else if (comp.size() > 2) {
        const char ch = comp[2];
        n = (ch == '1' || ch == '3') ? 4 : (ch == '2' || ch == '4') ? 3 : -1;
      }
    } else if (type == "single-roothub+hub") {
      n = number_from(component(c, 11), 4);
    } else if (type == "veltra-platform") {
      char link[128] = {};
      if (get_StringbyKey(sys_path("/var/tmp/devlink").c_str(), dev.c_str(), link, sizeof link) == nullptr) return -1;
      n = number_from(link, 12);
      if (n < 1) return -1;
      const std::string serial = usb_slot_serial(n);
      if (serial.empty() || usb_bus_of_serial(serial) < 0) return -1;
    } else {
      n = number_from(comp, 3);
    }
    if (n < 1) return -1;
    *name = "usbdisk" + std::to_string(n);
    return 0;
  }
  const std::string type = feature_text("INTERNAL_SCSI_TYPE");
  std::string comp;
  bool minus_one = false;
  if (type == "multi-host") {
    if (dp.path.find("platform") != std::string::npos) {
      comp = component(c, 8);
    } else if (fresh) {
      comp = component(c, 7);
      if (LibKestrunBin_GetPlatform() == KESTRUN_PLATFORM_PINORA && LibKestrunbin_Has7042ExtentionChip() &&
          comp.find("host") == std::string::npos) {
        comp = component(c, 8);
        minus_one = true;
      }
    } else {
      comp = component(c, 9);
    }
  } else {
    comp = component(c, 9);
  }
  int n = -1;
  if (size_t h = comp.find("host"); h != std::string::npos) {
    const int host = number_from(comp, h + 4);
    if (host >= 0) n = host + 1 - (minus_one ? 1 : 0);
  } else if (size_t t = comp.find("target0:0:"); t != std::string::npos) {
    const int id = number_from(comp, t + 10);
    if (id >= 0) n = id + 1;
  }
  if (n < 1) return -1;
  *name = "disk" + std::to_string(n);
  return 0;
}

// The search keys of USB slot n on a tree type (an empty second key for none).
bool usb_keys(const std::string& type, int n, std::string* k1, std::string* k2) {
  auto f = [](const char* fmt, int v) {
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return std::string(b);
  };
  k2->clear();
  if (type == "single-roothub") {
    *k1 = f("1-%d", n);
  } else if (type == "single-roothub+hub") {
    *k1 = f("1-1.%d", n);
  } else if (type == "pinora-platform") {
    if (LibKestrunbin_Has7042ExtentionChip()) {
      *k1 = f("1-%d", n), *k2 = f("2-%d", n);
    } else {
      switch (n) {
        case 1:
        case 2: *k1 = f("2-%d", n), *k2 = f("3-%d", n); break;
        case 3: *k1 = "1-2", *k2 = "1-4"; break;
        case 4: *k1 = "1-1", *k2 = "1-3"; break;
        case 5: *k1 = "2-5", *k2 = "5-1"; break;
        default: return false;
      }
    }
  } else if (type == "corvale4d-platform") {
    switch (n) {
      case 1: *k1 = "4-1"; break;
      case 2: *k1 = "5-1"; break;
      case 3: *k1 = "1-2", *k2 = "2-2"; break;
      case 4: *k1 = "1-1", *k2 = "2-1"; break;
      case 5: *k1 = "1-3", *k2 = "2-3"; break;
      default: return false;
    }
  } else if (type == "veltra-platform") {
    const std::string serial = usb_slot_serial(n);
    const int b = serial.empty() ? -1 : usb_bus_of_serial(serial);
    if (b == 1 || b == 2) *k1 = f("%d-2", b);
    else if (b == 3) *k1 = f("%d-1", b);
    else return false;
  } else {
    *k1 = f("usb%d", n);
  }
  return true;
}

// The kernel name of the block device below a SCSI device's sysfs path.
bool block_below(const std::string& path, std::string* dev) {
  std::vector<std::string> names;
  if (new_sysfs()) {
    if (!list_dir(sys_path(path + "/block"), &names)) return false;
    for (const std::string& n : names)
      if (n.find("sd") != std::string::npos) return *dev = n, true;
    return false;
  }
  if (!list_dir(sys_path(path), &names)) return false;
  for (const std::string& n : names) {
    if (n.find("block:") == std::string::npos) continue;
    std::string target;
    if (!link_text(path + "/" + n, &target)) return false;
    *dev = target.substr(target.rfind('/') + 1);
    return !dev->empty();
  }
  return false;
}

constexpr char kScsiDevices[] = "/sys/bus/scsi/devices/";

int fallback_reverse(const std::string& name, std::string* dev) {
  std::string path;
  if (name.compare(0, 4, "disk") == 0) {
    const int n = number_from(name, 4);
    if (n < 1 || name.find_first_not_of("0123456789", 4) != std::string::npos) return -1;
    int i = n - 1;
    if (LibKestrunBin_GetPlatform() == KESTRUN_PLATFORM_PINORA && n - 1 > 3 && LibKestrunbin_Has7042ExtentionChip())
      i = n + 1;
    const std::string type = feature_text("INTERNAL_SCSI_TYPE");
    const char* fmt = type == "multi-channel" ? "0:%d:0:0"
                      : type == "multi-id"    ? "0:0:%d:0"
                      : type == "multi-lun"   ? "0:0:0:%d"
                                              : "%d:0:0:0";
    char id[32];
    std::snprintf(id, sizeof id, fmt, i);
    std::string target;
    if (!link_text(std::string(kScsiDevices) + id, &target)) return -1;
    path = kScsiDevices + target;
    if (path.find("usb") != std::string::npos) return -1;
  } else if (name.compare(0, 7, "usbdisk") == 0) {
    const int n = number_from(name, 7);
    if (n < 1 || name.find_first_not_of("0123456789", 7) != std::string::npos) return -1;
    std::string k1, k2;
    if (!usb_keys(feature_text("USB_TREE_TYPE"), n, &k1, &k2)) return -1;
    std::vector<std::string> entries;
    if (!list_dir(sys_path(kScsiDevices), &entries)) return -1;
    for (const std::string& e : entries) {
      std::string target;
      if (!link_text(kScsiDevices + e, &target)) continue;
      if (target.find(k1) != std::string::npos || (!k2.empty() && target.find(k2) != std::string::npos)) {
        path = kScsiDevices + target;
        break;
      }
    }
    if (path.empty()) return -1;
    if (new_sysfs()) {
      // The SCSI device of the slot's host, whichever of its entries matched.
      const size_t k = (n == 3 || n == 4) ? 15 : 14;
      const std::vector<std::string> c = components(path);
      const std::string host = component(c, k);
      if (host.size() <= 4 || c.size() < k) return -1;
      const int h = std::atoi(host.c_str() + 4);
      std::string cut;
      for (size_t j = 0; j < k; ++j) cut += "/" + c[j];
      path = cut + "/target" + std::to_string(h) + ":0:0/" + std::to_string(h) + ":0:0:0";
    }
  } else {
    return -1;
  }
  return block_below(path, dev) ? 0 : -1;
}

// ---- reverse look-up through a table ---------------------------------------

struct SlotQuery {
  std::string name;  // without /dev/
  int32_t kind;
  int number;  // -1 when the name has no number after "disk"
};

SlotQuery slot_query(const std::string& name) {
  SlotQuery q{name, DISK_PATH_INTERNAL, -1};
  if (name.find("usb") != std::string::npos) q.kind = DISK_PATH_USB;
  else if (name.find("bootdisk") != std::string::npos) q.kind = DISK_PATH_BOOT;
  if (size_t d = name.find("disk"); d != std::string::npos) {
    const std::string digits = name.substr(d + 4);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10)
      q.number = std::atoi(digits.c_str());
  }
  return q;
}

bool entry_names_slot(const disk_path& e, const SlotQuery& q) {
  if (e.kind != q.kind) return false;
  if (e.name_prefix != nullptr) return q.name == std::string(e.name_prefix) + std::to_string(e.number);
  return q.number >= 0 && e.number == q.number;
}

// -1: no entry of the table names the slot; -2: a link could not be read or no
// device fits; 0: found.
int reverse_in(const disk_path* table, const SlotQuery& q, std::string* dev) {
  if (table == nullptr) return -1;
  bool named = false;
  std::vector<std::string> blocks;
  bool listed = false;
  for (const disk_path* e = table; e->kind != DISK_PATH_END; ++e) {
    if (!entry_names_slot(*e, q)) continue;
    named = true;
    if (!listed) {
      if (!list_dir(sys_path("/sys/block"), &blocks)) return -2;
      listed = true;
    }
    for (const std::string& b : blocks) {
      if (b.find("sd") == std::string::npos) continue;
      DevPath dp;
      if (!device_path(b, &dp)) return -2;
      if (e->path == nullptr || dp.path.find(e->path) == std::string::npos) continue;
      if (e->kind == DISK_PATH_USB && !usb_position_matches(*e, dp)) continue;
      *dev = b;
      return 0;
    }
  }
  return named ? -2 : -1;
}

int print_result(const std::string& text, bool with_dev, char* dst, int size) {
  const std::string out = (with_dev ? "/dev/" : "") + text;
  if (!copy_whole(dst, size, out)) return -1;
  if (from_cmdline == 1) std::printf("%s\n", dst);
  return 0;
}

// The first '<>'-separated fields of a record line.
std::vector<std::string> record_fields(const std::string& line) {
  std::vector<std::string> out;
  size_t p = 0;
  while (true) {
    const size_t sep = line.find("<>", p);
    out.push_back(line.substr(p, sep == std::string::npos ? std::string::npos : sep - p));
    if (sep == std::string::npos) break;
    p = sep + 2;
  }
  return out;
}

// The block device named by a "block:<dev>" entry of SCSI host h's first
// device. False when the folder cannot be read; *result is -1 when the name did
// not fit (dst untouched when there is no entry).
bool scsi_block_name(int host, char* dst, int size, int* result) {
  char dir[160];
  std::snprintf(dir, sizeof dir, "/sys/class/scsi_host/host%d/device/target%d:0:0/%d:0:0:0/", host, host, host);
  DIR* d = opendir(sys_path(dir).c_str());
  if (d == nullptr) return false;
  *result = 0;
  while (dirent* e = readdir(d)) {
    const char* b = std::strstr(e->d_name, "block:");
    if (b == nullptr) continue;
    if (!copy_whole(dst, size, b + 6)) *result = -1;
    break;
  }
  closedir(d);
  return true;
}

}  // namespace

namespace kestrun::lib {

bool scsiname_of_host(int host, char* dst, int size) {
  int result = 0;
  return scsi_block_name(host, dst, size, &result) && result == 0;
}

}  // namespace kestrun::lib

extern "C" {

struct disk_path* get_DiskOrderConfig(void) {
  std::vector<std::string> lines;
  if (!read_lines(sys_path(DISK_PATH_CONF), &lines)) return nullptr;
  std::vector<Entry> entries;
  std::string hdd_prefix, usb_prefix;
  for (const std::string& l : lines) {
    std::string key, value;
    if (!config_line(l, &key, &value)) continue;
    const std::vector<std::string> f = fields(value);
    Entry e;
    if (key == "HDD_INTERNAL") {
      if (!internal_entry(f, 0, &e)) return nullptr;
      e.prefix = hdd_prefix;
    } else if (key == "HDD_USB") {
      if (!usb_entry(f, 0, &e)) return nullptr;
      e.prefix = usb_prefix;
    } else if (key == "HDD_BOOT") {
      e.kind = DISK_PATH_BOOT;
      e.number = number_field(f, 0, 0);
      e.path = text_field(f, 1);
      if (e.number < 1 || e.path.empty()) return nullptr;
    } else if (key == "HDD_DISKNAME") {
      hdd_prefix = text_field(f, 0);
      continue;
    } else if (key == "USB_DISKNAME") {
      usb_prefix = text_field(f, 0);
      continue;
    } else {
      continue;
    }
    entries.push_back(std::move(e));
  }
  // A file without a single entry would leave every disk nameless: not a table.
  if (entries.empty()) return nullptr;
  return materialize(entries);
}

struct disk_path* get_ExtSlotConfig(void) {
  const std::string conf = EXT_SLOT_CONF;
  std::vector<std::string> lines;
  if (!read_lines(sys_path(conf), &lines)) return nullptr;
  unsigned card_vendor = 0, card_device = 0;
  const bool card = ext_card(&card_vendor, &card_device);
  std::vector<Entry> entries;
  std::string sata_prefix[5], usb_prefix[5];
  bool dump = false;
  bool applies = true;  // lines before the first section header always apply
  for (const std::string& l : lines) {
    size_t p = 0;
    while (p < l.size() && blank(l[p])) ++p;
    if (p < l.size() && l[p] == '[') {
      unsigned v = 0, d = 0;
      if (std::sscanf(l.c_str() + p, "[%4x:%4x]", &v, &d) == 2) applies = !card || (v == card_vendor && d == card_device);
      continue;
    }
    std::string key, value;
    if (!applies || !config_line(l, &key, &value)) continue;
    auto fail = [&] {
      if (dump) std::printf("%s parse error LINE=%s=%s\n", conf.c_str(), key.c_str(), value.c_str());
      return nullptr;
    };
    int slot = 0;
    char tail = 0;
    if (key == "dump_config") {
      dump = value.compare(0, 3, "yes") == 0;
    } else if (key.compare(0, 7, "EXTSLOT") == 0 &&
               std::sscanf(key.c_str(), "EXTSLOT%d_SATADISKNAM%c", &slot, &tail) == 2 && tail == 'E' &&
               key == "EXTSLOT" + std::to_string(slot) + "_SATADISKNAME" && slot >= 1 && slot <= 4) {
      sata_prefix[slot] = text_field(fields(value), 0);
    } else if (key.compare(0, 7, "EXTSLOT") == 0 && std::sscanf(key.c_str(), "EXTSLOT%d_", &slot) == 1 &&
               key == "EXTSLOT" + std::to_string(slot) + "_USBDISKNAME" && slot >= 1 && slot <= 4) {
      usb_prefix[slot] = text_field(fields(value), 0);
    } else if (key.compare(0, 7, "extslot") == 0) {
      const std::string digits = key.substr(7);
      if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return fail();
      slot = std::atoi(digits.c_str());
      if (slot < 1 || slot > 4) return fail();
      const std::vector<std::string> f = fields(value);
      const std::string type = text_field(f, 0);
      Entry e;
      bool ok;
      if (type == "SATA" || type == "SCSI") {
        ok = internal_entry(f, 1, &e);
      } else if (type == "USB") {
        ok = usb_entry(f, 1, &e);
      } else {
        e.number = number_field(f, 1, 0);
        e.path = text_field(f, 2);
        ok = e.number >= 1 && !e.path.empty();
      }
      if (!ok) return fail();
      e.slot = slot;
      entries.push_back(std::move(e));
    }
  }
  for (Entry& e : entries) e.prefix = e.kind == DISK_PATH_USB ? usb_prefix[e.slot] : sata_prefix[e.slot];
  if (dump) {
    std::printf(";%s\n", conf.c_str());
    for (int s = 1; s <= 4; ++s) {
      if (!sata_prefix[s].empty()) std::printf("EXTSLOT%d_SATADISKNAME=%s\n", s, sata_prefix[s].c_str());
      if (!usb_prefix[s].empty()) std::printf("EXTSLOT%d_USBDISKNAME=%s\n", s, usb_prefix[s].c_str());
    }
    std::printf(";\n");
    for (const Entry& e : entries) print_entry_ext(e);
  }
  if (entries.empty()) return nullptr;
  return materialize(entries);
}

void disk_path_free(const struct disk_path* table) {
  if (table == nullptr || is_builtin(table)) return;
  if (table == g_parsed) g_parsed = nullptr;
  for (const disk_path* e = table; e->kind != DISK_PATH_END; ++e) {
    std::free(const_cast<char*>(e->path));
    std::free(const_cast<char*>(e->scsi_addr));
    std::free(const_cast<char*>(e->name_prefix));
  }
  std::free(const_cast<disk_path*>(table));
}

void disk_path_dump(const struct disk_path* table) {
  if (table == nullptr) return;
  for (int32_t kind : {DISK_PATH_INTERNAL, DISK_PATH_USB}) {
    for (const disk_path* e = table; e->kind != DISK_PATH_END; ++e) {
      if (e->kind != kind || e->name_prefix == nullptr) continue;
      std::printf("%s=%s\n", kind == DISK_PATH_INTERNAL ? "HDD_DISKNAME" : "USB_DISKNAME", e->name_prefix);
      break;
    }
  }
  std::printf(";\n");
  for (const disk_path* e = table; e->kind != DISK_PATH_END; ++e) {
    if (e->kind == DISK_PATH_INTERNAL)
      std::printf("HDD_INTERNAL=%d,\t%s,\t%s\n", e->number, e->path, e->scsi_addr != nullptr ? e->scsi_addr : "");
    else if (e->kind == DISK_PATH_USB)
      std::printf("HDD_USB=%d,\t%s,\t%d,\t%d\n", e->number, e->path, e->port, e->sub_port);
  }
}

const struct disk_path* LibKestrunBin_GetPlatformDiskSet(void) {
  if (disk_path* parsed = get_DiskOrderConfig()) {
    g_parsed = parsed;
    return parsed;
  }
  switch (LibKestrunBin_GetPlatform()) {
    case KESTRUN_PLATFORM_PINORA: return pinora_disk_set;
    case KESTRUN_PLATFORM_CEDRIX: return cedrix_disk_set;
    case KESTRUN_PLATFORM_OSTREL: return ostrel_12bay_disk_set;
    default: return nullptr;
  }
}

int LibKestrunBin_DumpDiskPathConfig(void) {
  TableHold t{LibKestrunBin_GetPlatformDiskSet()};
  if (t.table != nullptr) disk_path_dump(t.table);
  return 0;
}

int LibKestrunBin_GetDisknameFromDevname(const char* devname, char* dst, int size) {
  std::string dev;
  bool with_dev = false;
  if (dst == nullptr || !plain_dev_name(devname, &dev, &with_dev)) return -1;
  DevPath dp;
  if (!device_path(dev, &dp)) return -1;
  std::string name;
  TableHold main{LibKestrunBin_GetPlatformDiskSet()};
  if (main.table == nullptr) {
    if (fallback_forward(dev, dp, &name) != 0) return -1;
  } else if (!forward_in(main.table, dp, &name)) {
    TableHold ext{get_ExtSlotConfig()};
    if (!forward_in(ext.table, dp, &name)) return -1;
  }
  return print_result(name, with_dev, dst, size);
}

int LibKestrunBin_GetDevnameFromDiskname(const char* diskname, char* dst, int size) {
  std::string name;
  bool with_dev = false;
  if (dst == nullptr || !plain_dev_name(diskname, &name, &with_dev)) return -1;
  std::string dev;
  TableHold main{LibKestrunBin_GetPlatformDiskSet()};
  if (main.table == nullptr) {
    if (fallback_reverse(name, &dev) != 0) return -1;
  } else {
    const SlotQuery q = slot_query(name);
    int r = reverse_in(main.table, q, &dev);
    if (r == -1) {
      TableHold ext{get_ExtSlotConfig()};
      r = reverse_in(ext.table, q, &dev);
    }
    if (r != 0) return -1;
  }
  return print_result(dev, with_dev, dst, size);
}

int LibKestrunBin_GetScsiIDFromDiskname(const char* name, char* dst, int size) {
  std::string plain;
  if (dst == nullptr || !plain_dev_name(name, &plain, nullptr)) return -1;
  if (plain.find("sd") != std::string::npos) {
    char slot[128];
    QuietCmdline quiet;
    if (LibKestrunBin_GetDisknameFromDevname(plain.c_str(), slot, sizeof slot) != 0) return -1;
    plain = slot;
  }
  const SlotQuery q = slot_query(plain);
  if (q.kind != DISK_PATH_INTERNAL) return -1;
  TableHold t{LibKestrunBin_GetPlatformDiskSet()};
  if (t.table == nullptr) return -1;
  for (const disk_path* e = t.table; e->kind != DISK_PATH_END; ++e) {
    if (!entry_names_slot(*e, q)) continue;
    return print_result(e->scsi_addr != nullptr ? e->scsi_addr : "", false, dst, size);
  }
  return -1;
}

int LibKestrunBin_GetScsinameFromDisknumber(int host, char* dst, int size) {
  int result = 0;
  if (!scsi_block_name(host, dst, size, &result)) {
    std::printf("opendir failed\n");
    return -1;
  }
  return result;
}

int LibKestrunBin_IsConnectedDisk(int bay) {
  char file[96];
  std::snprintf(file, sizeof file, "/proc/kestrun/gpio/hotplug/sata%d", bay);
  std::vector<std::string> lines;
  if (read_lines(sys_path(file), &lines)) return !lines.empty() && lines[0] == "plugged" ? 1 : 0;
  char dev[64];
  std::snprintf(dev, sizeof dev, "/dev/disk%d", bay + 1);
  struct stat st {};
  return stat(sys_path(dev).c_str(), &st) == 0 ? 1 : 0;
}

int LibKestrunBin_IsPowerSupplyedDisk(int bay) {
  std::string out;
  run_collect({"/usr/local/sbin/panelctl", "-a", "hdd_set_power"}, &out);
  const std::string want = "hdd" + std::to_string(bay + 1);
  size_t p = 0;
  while (p < out.size()) {
    size_t end = out.find('\n', p);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(p, end - p);
    p = end + 1;
    if (line.substr(0, line.find_first_of("_=")) != want) continue;
    const size_t eq = line.find('=');
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    while (!value.empty() && value.back() == '\r') value.pop_back();
    return value == "on" ? 1 : 0;
  }
  return 0;
}

int LibKestrunBin_IsLvmVolume(const char* device) {
  std::vector<std::string> lines;
  if (device == nullptr || !read_lines(sys_path("/tmp/pvlist"), &lines)) return 0;
  for (const std::string& l : lines) {
    if (!contains_whole_name(l, device)) continue;
    const std::vector<std::string> f = record_fields(l);
    if (f.size() >= 3 && !f[2].empty()) return 1;
  }
  return 0;
}

int IsLVMDisk(const char* name) {
  std::vector<std::string> lines;
  int lvm = 0;
  if (name != nullptr && read_lines(sys_path("/tmp/pvlist"), &lines)) {
    for (const std::string& l : lines) {
      char field[1024];
      if (LibKestrunBin_GetSpecifiedKey(field, sizeof field, l.c_str(), "<>", 3) == 0 &&
          contains_whole_name(field, name)) {
        lvm = 1;
        break;
      }
    }
  }
  if (debug > 9)
    std::printf(lvm ? "[%s]>disk [%s] = LVM\n" : "[%s]>disk [%s] = normal\n", "IsLVMDisk", name ? name : "");
  return lvm;
}

int LibKestrunBin_GetAvailableDiskInfo(char* dst, int size) {
  if (dst == nullptr || size < 1) return -1;
  std::memset(dst, 0, static_cast<size_t>(size));
  std::vector<std::string> lines;
  if (!read_lines(sys_path(DISKINFO_FILE), &lines)) {
    std::printf("[%s] is not such file", DISKINFO_FILE);
    return 0;
  }
  bool candidate = false;
  for (const std::string& l : lines) {
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    const std::string value = l.substr(eq + 1);
    const bool is_array = l.compare(0, 5, "array") == 0 && value.compare(0, 4, "raid") == 0;
    const bool is_disk = l.compare(0, 4, "disk") == 0 && value.compare(0, 6, "normal") == 0;
    if (!is_array && !is_disk) continue;
    candidate = true;
    const std::string key = l.substr(0, eq);
    if (IsLVMDisk(key.c_str()) != 0) continue;
    return copy_whole(dst, size, key) ? 1 : -1;
  }
  return candidate ? 1 : 0;
}

char* LibKestrunBin_GetSpoolDir(char* dst, int size) {
  if (dst == nullptr || size < 1) return nullptr;
  std::vector<std::string> entries;
  if (!list_dir(sys_path("/mnt"), &entries)) {
    std::fprintf(stderr, "Can't open dir : /mnt\n");
    return nullptr;
  }
  char avail[128] = {};
  if (LibKestrunBin_GetAvailableDiskInfo(avail, sizeof avail) != 1) return nullptr;
  auto take = [&](const std::string& cand) {
    struct stat st {};
    if (stat(sys_path(cand).c_str(), &st) != 0 || cand.size() >= static_cast<size_t>(size)) return false;
    std::memset(dst, 0, static_cast<size_t>(size));
    std::memcpy(dst, cand.data(), cand.size());
    return true;
  };
  for (const std::string& e : entries) {
    const std::string cand = "/mnt/" + e + "/spool";
    if (debug > 9) std::printf("libkestrun_bin>[%s]szTestName [%s]\n", "LibKestrunBin_GetSpoolDir", cand.c_str());
    if (e == avail && take(cand)) return dst;
  }
  if (LibKestrunBin_GetConfOnOffValInIntByKey("SUPPORT_LVM") == 1) {
    char base[1024] = {};
    LibKestrunBin_GetConfValInStringByKey(base, sizeof base, "MOUNT_LVM_BASE");
    std::vector<std::string> lvs;
    if (read_lines(sys_path("/tmp/lvlist"), &lvs)) {
      for (const std::string& l : lvs) {
        std::string lv = record_fields(l)[0];
        if (lv.find("/dev/") != std::string::npos) lv.erase(0, 4);
        const std::string cand = std::string(base) + lv + "/spool";
        if (debug > 9)
          std::printf("libkestrun_bin>[%s]lvm szTestName [%s]\n", "LibKestrunBin_GetSpoolDir", cand.c_str());
        if (take(cand)) return dst;
      }
    }
  }
  return nullptr;
}

}  // extern "C"

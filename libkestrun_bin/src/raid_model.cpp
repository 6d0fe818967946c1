// The storage picture: md arrays, internal disks and the groups of disks that
// share a superblock uuid, from the diskinfo file, the kernel and mdadm; their
// searches and reports.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk_internal.h"
#include "internal.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "raid_internal.h"

using kestrun::sys_path;

extern "C" {

const struct diskinfo_tbl_entry diskinfo_tbl[17] = {
    {DISKINFO_NORMAL, "normal"},
    {DISKINFO_STANDBY, "standby"},
    {DISKINFO_DEGRADE, "degrade"},
    {DISKINFO_REMOVE, "remove"},
    {DISKINFO_STANDBY_REMOVED, "standby_removed"},
    {DISKINFO_DEGRADE_REMOVED, "degrade_removed"},
    {DISKINFO_REMOVE_REMOVED, "remove_removed"},
    {DISKINFO_ARRAY1, "array1"},
    {DISKINFO_ARRAY2, "array2"},
    {DISKINFO_OFF, "off"},
    {DISKINFO_RAID0, "raid0"},
    {DISKINFO_RAID1, "raid1"},
    {DISKINFO_RAID5, "raid5"},
    {DISKINFO_RAID6, "raid6"},
    {DISKINFO_RAID10, "raid10"},
    {DISKINFO_JBOD, "jbod"},
    {DISKINFO_UNKNOWN, "unkown"},
};

struct md_trans_entry md_trans_tbl[MD_TRANS_TBL_NUM];

struct kestrun_list arrayinfo_head = {&arrayinfo_head, &arrayinfo_head};
struct kestrun_list diskinfo_head = {&diskinfo_head, &diskinfo_head};
struct kestrun_list pareinfo_head = {&pareinfo_head, &pareinfo_head};

}  // extern "C"

namespace kestrun::lib {

void list_reset(kestrun_list* head) { head->next = head->prev = head; }

void list_push_front(kestrun_list* head, kestrun_list* node) {
  node->next = head->next;
  node->prev = head;
  head->next->prev = node;
  head->next = node;
}

uint32_t diskinfo_status_of(const std::string& name) {
  std::vector<std::string> lines;
  if (!read_lines(sys_path(DISKINFO_FILE), &lines)) return DISKINFO_UNKNOWN;
  const std::string prefix = name + "=";
  for (const std::string& l : lines) {
    if (l.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string value = l.substr(prefix.size());
    for (const diskinfo_tbl_entry& e : diskinfo_tbl)
      if (value == e.text) return e.code;
    return DISKINFO_UNKNOWN;
  }
  return DISKINFO_UNKNOWN;
}

void read_superblock(const std::string& target, superblock_info* sb) {
  std::memset(sb->uuid, 0, sizeof sb->uuid);
  sb->preferred_minor = sb->raid_level = sb->raid_devices = sb->total_devices = -1;
  std::vector<std::string> argv{"/sbin/mdadm"};
  if (target.find("disk") != std::string::npos) {
    argv.insert(argv.end(), {"--examine", target + "_" + std::to_string(data_partition_number())});
  } else {
    argv.insert(argv.end(), {"-D", target});
  }
  std::string out;
  if (run_collect(argv, &out) == -1) {
    std::printf("get mdadm info failed (target:%s)\n", target.c_str());
    return;
  }
  auto after = [](const std::string& line, size_t at, size_t len) {
    std::string v = line.substr(at + len);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    return v;
  };
  size_t p = 0;
  while (p < out.size()) {
    size_t e = out.find('\n', p);
    if (e == std::string::npos) e = out.size();
    const std::string line = out.substr(p, e - p);
    p = e + 1;
    size_t at;
    if ((at = line.find("UUID : ")) != std::string::npos) {
      // A version-1 member names its array by "Array UUID"; its own "Device
      // UUID" would put it in a group of its own. A uuid ends at a blank (0.90
      // output may add "(local to host ...)").
      if (at >= 7 && line.compare(at - 7, 7, "Device ") == 0) continue;
      std::string uuid = after(line, at, 7);
      uuid = uuid.substr(0, uuid.find_first_of(" \t"));
      copy_whole(sb->uuid, sizeof sb->uuid, uuid.substr(0, sizeof sb->uuid - 1));
    } else if ((at = line.find("Preferred Minor : ")) != std::string::npos) {
      sb->preferred_minor = std::atoi(after(line, at, 18).c_str());
    } else if ((at = line.find("Raid Level : ")) != std::string::npos) {
      const std::string level = after(line, at, 13);
      sb->raid_level = level == "raid0" ? 0 : level == "raid1" ? 1 : level == "raid5" ? 5 : level == "raid6" ? 6 : -1;
    } else if ((at = line.find("Raid Devices : ")) != std::string::npos) {
      sb->raid_devices = std::atoi(after(line, at, 15).c_str());
    } else if ((at = line.find("Total Devices : ")) != std::string::npos) {
      sb->total_devices = std::atoi(after(line, at, 16).c_str());
    }
  }
}

void fill_sizes(const std::string& mount_point, partition_info* pi) {
  uint64_t total = 0, avail = 0;
  if (!fs_sizes(sys_path(mount_point), &total, &avail, nullptr)) return;
  pi->total_size = total;
  pi->avail_size = avail;
  pi->used_size = total - avail;
}

namespace {

// Every record ever made stays owned here: the lists are rebuilt without
// freeing (other records may still point at the old ones).
std::vector<std::unique_ptr<arrayinfo>> g_arrays;
std::vector<std::unique_ptr<diskinfo>> g_disks;
std::vector<std::unique_ptr<pareinfo>> g_groups;
std::vector<std::unique_ptr<pareinfo_member>> g_members;

void set_unknown(arrayinfo* a) {
  a->major = a->minor = a->level = a->raid_disks = a->state = -1;
  a->active_disks = a->working_disks = a->failed_disks = a->spare_disks = -1;
  a->superblock.preferred_minor = a->superblock.raid_level = -1;
  a->superblock.raid_devices = a->superblock.total_devices = -1;
}

void copy_text(char* dst, size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

int max_disk_num_raw() {
  char v[13] = {};
  if (!feature_value("MAX_DISK_NUM", v, sizeof v) || v[0] == '\0') return 8;
  return std::atoi(v);
}

void fill_trans_table() {
  std::memset(md_trans_tbl, 0, sizeof md_trans_tbl);
  static const char* const kSystem[3][2] = {
      {"DEV_BOOT", "array_boot"}, {"DEV_ROOTFS1", "array_rootfs"}, {"DEV_SWAP1", "array_swap"}};
  for (int i = 0; i < 3; ++i) {
    copy_text(md_trans_tbl[i].feature_name, 128, kSystem[i][0]);
    copy_text(md_trans_tbl[i].array_name, 128, kSystem[i][1]);
  }
  const int n = max_disk_num_raw();
  if (n < 4) return;
  // Arrays 1 to N - 3, within the table's 16 entries.
  for (int k = 1, i = 3; i < n && i < MD_TRANS_TBL_NUM; ++k, ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "array%d_dev", k);
    const std::string dev = diskinfo_value(key);
    std::string feature;
    if (!dev.empty()) {
      feature = "DEVICE_HDD" + (dev.size() > 4 ? dev.substr(4) : std::string()) + "_EDP";
      if (feature.size() >= sizeof md_trans_tbl[i].feature_name) continue;  // would not fit: skipped
    } else {
      bool found = false;
      std::snprintf(key, sizeof key, "array%d", k);
      diskinfo_value(key, &found);
      if (!found) break;
      feature = "DEVICE_MD" + std::to_string(k) + "_REAL";
    }
    copy_text(md_trans_tbl[i].feature_name, 128, feature);
    copy_text(md_trans_tbl[i].array_name, 128, "array" + std::to_string(k));
  }
}

}  // namespace

arrayinfo* new_array() {
  g_arrays.push_back(std::make_unique<arrayinfo>());
  return g_arrays.back().get();
}

}  // namespace kestrun::lib

using namespace kestrun::lib;

namespace {

template <typename T>
T* record_of(kestrun_list* node) {
  return reinterpret_cast<T*>(node);  // the list node is each record's first member
}

std::string last_component(const char* text) {
  std::string s = text != nullptr ? text : "";
  return s.substr(s.rfind('/') + 1);
}

void print_sizes(const partition_info& pi) {
  std::printf("size total         : %llu\n", static_cast<unsigned long long>(pi.total_size));
  std::printf("size used          : %llu\n", static_cast<unsigned long long>(pi.used_size));
  std::printf("size avail         : %llu\n", static_cast<unsigned long long>(pi.avail_size));
  std::printf("used parcent       : %llu\n", static_cast<unsigned long long>(used_percent(pi)));
}

}  // namespace

namespace kestrun::lib {

uint64_t used_percent(const partition_info& pi) {
  return pi.total_size == 0 ? 0 : pi.used_size * 100 / pi.total_size;
}

}  // namespace kestrun::lib

extern "C" {

int LibKestrunBin_InitMdInfo(void) {
  fill_trans_table();
  list_reset(&arrayinfo_head);
  for (int i = 0; i < MD_TRANS_TBL_NUM; ++i) {
    const md_trans_entry& t = md_trans_tbl[i];
    if (t.feature_name[0] == '\0') continue;
    char md[128] = {};
    if (LibKestrunBin_GetConfValInStringByKey(md, sizeof md, t.feature_name) != 0 || md[0] == '\0' ||
        std::strchr(md, '/') != nullptr)
      continue;
    const std::string dev = std::string("/dev/") + md;
    const int fd = open(sys_path(dev).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    arrayinfo* a = new_array();
    std::memset(a, 0, sizeof *a);
    set_unknown(a);
    copy_text(a->md_name, sizeof a->md_name, md);
    copy_text(a->name, sizeof a->name, t.array_name);
    a->diskinfo_status = diskinfo_status_of(t.array_name);
    MdArrayInfo info;
    if (md_array_info(fd, dev.c_str(), &info)) {
      a->major = 9;
      a->minor = info.md_minor;
      a->level = info.level;
      a->raid_disks = info.raid_disks;
      a->state = info.state;
      a->active_disks = info.active_disks;
      a->working_disks = info.working_disks;
      a->failed_disks = info.failed_disks;
      a->spare_disks = info.spare_disks;
      read_superblock(dev, &a->superblock);
    } else if (debug > 101) {
      std::printf("md %s is not exist(not active)\n", dev.c_str());
    }
    const std::string mnt = std::string("/mnt/") + t.array_name;
    if (IsMounted(mnt.c_str()) == 1) fill_sizes(mnt, &a->partition_info);
    list_push_front(&arrayinfo_head, &a->list);
    close(fd);
  }
  return 0;
}

int LibKestrunBin_InitDiskInfo(void) {
  list_reset(&diskinfo_head);
  const int max = LibKestrunBin_GetMaxDiskNum();
  for (int n = 1; n <= max; ++n) {
    const int i = n - 1;
    g_disks.push_back(std::make_unique<diskinfo>());
    diskinfo* d = g_disks.back().get();
    std::memset(d, 0, sizeof *d);
    std::snprintf(d->name, sizeof d->name, "disk%d", n);
    if (debug > 101) std::printf("checking connect status.\n");
    int hot_swap;
    {
      QuietCmdline quiet;
      hot_swap = LibKestrunBin_GetConfValByKey("SUPPORT_HOT_SWAP");
    }
    if (hot_swap != 1 || LibKestrunBin_IsConnectedDisk(i) == 1) d->status |= DISK_STATUS_CONNECTED;
    if (debug > 101) std::printf("power supplyed or not.\n");
    if (LibKestrunBin_IsPowerSupplyedDisk(i) == 1) d->status |= DISK_STATUS_POWERED;
    if (debug > 101) std::printf("power supplyed or not checked.\n");
    if (scsiname_of_host(i, d->scsiname, sizeof d->scsiname)) d->status |= DISK_STATUS_SCSINAME;
    if (debug > 101) std::printf("tmp_scsi_device_name=%s\n", d->scsiname);
    const std::string dev = "/dev/" + std::string(d->name);
    if (const int fd = open(sys_path(dev).c_str(), O_RDWR | O_CLOEXEC); fd >= 0) {
      d->status |= DISK_STATUS_OPENED;
      close(fd);
    }
    const std::string mnt = "/mnt/" + std::string(d->name);
    if (debug > 101) std::printf("disk_mpt_path=%s\n", mnt.c_str());
    if (IsMounted(mnt.c_str()) == 1) {
      d->status |= DISK_STATUS_MOUNTED;
      if (debug > 101) std::printf("%s mounted\n", mnt.c_str());
      fill_sizes(mnt, &d->partition_info);
      if (debug > 101)
        std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(d->partition_info.total_size),
                    static_cast<unsigned long long>(d->partition_info.used_size),
                    static_cast<unsigned long long>(d->partition_info.avail_size));
    }
    // An empty bay has no signature to read; that is no message for the panel.
    if (debug > 101) {
      load_signature_at(sys_path(dev), &d->sig);
    } else {
      quiet_signature_at(sys_path(dev), &d->sig);
    }
    d->diskinfo_status = diskinfo_status_of(d->name);
    read_superblock(dev, &d->superblock);
    list_push_front(&diskinfo_head, &d->list);
  }
  return 0;
}

int LibKestrunBin_InitPareInfo(void) {
  list_reset(&pareinfo_head);
  const int max = LibKestrunBin_GetMaxDiskNum();
  int seen = 0;
  for (kestrun_list* n = diskinfo_head.next; n != &diskinfo_head && seen < max; n = n->next, ++seen) {
    diskinfo* d = record_of<diskinfo>(n);
    if (d->superblock.uuid[0] == '\0') continue;
    if (debug > 101) std::printf("%s : %s\n", d->name, d->superblock.uuid);
    pareinfo* g = LibKestrunBin_SearchPareInfo(d->superblock.uuid, SEARCH_BY_UUID);
    if (g == nullptr) {
      g_groups.push_back(std::make_unique<pareinfo>());
      g = g_groups.back().get();
      std::memset(g, 0, sizeof *g);
      list_reset(&g->members);
      std::memcpy(g->uuid, d->superblock.uuid, sizeof g->uuid);
      g->level = d->superblock.raid_level;
      g->raid_devices = d->superblock.raid_devices;
      g->total_devices = d->superblock.total_devices;
      // The array: md<preferred minor>; without one (version-1 superblocks), the
      // array record with the same uuid.
      arrayinfo* a = nullptr;
      if (d->superblock.preferred_minor >= 0) {
        const std::string md = "md" + std::to_string(d->superblock.preferred_minor);
        if (debug > 101) std::printf("md_name=%s\n", md.c_str());
        a = LibKestrunBin_SearchArrayInfo(md.c_str(), SEARCH_BY_MD_NAME);
      } else {
        a = LibKestrunBin_SearchArrayInfo(d->superblock.uuid, SEARCH_BY_UUID);
      }
      if (a != nullptr) {
        std::memcpy(g->array_name, a->name, sizeof g->array_name);
        if (debug > 101) std::printf("array_name=%s\n", g->array_name);
      } else {
        std::printf("can't get arrayinfo @ %s\n", d->name);
      }
      list_push_front(&pareinfo_head, &g->list);
      if (debug > 101) std::printf("pareinfo added. uuid=%s\n", g->uuid);
    }
    g_members.push_back(std::make_unique<pareinfo_member>());
    pareinfo_member* m = g_members.back().get();
    m->disk = d;
    list_push_front(&g->members, &m->list);
    if (debug > 101) std::printf("DISKINFO(%s) added to UUID(%s) list\n", d->name, g->uuid);
  }
  return 0;
}

struct arrayinfo* LibKestrunBin_SearchArrayInfo(const char* text, int mode) {
  if (text == nullptr || (mode != SEARCH_BY_ARRAY_NAME && mode != SEARCH_BY_MD_NAME && mode != SEARCH_BY_UUID) ||
      (mode == SEARCH_BY_UUID && *text == '\0'))
    return nullptr;
  for (kestrun_list* n = arrayinfo_head.next; n != &arrayinfo_head; n = n->next) {
    arrayinfo* a = record_of<arrayinfo>(n);
    if (debug > 9) std::printf("ARRAY : %s\n", a->name);
    const char* field = mode == SEARCH_BY_ARRAY_NAME ? a->name : mode == SEARCH_BY_MD_NAME ? a->md_name : a->superblock.uuid;
    if (std::strcmp(field, text) == 0) return a;
  }
  return nullptr;
}

struct diskinfo* LibKestrunBin_SearchDiskInfo(const char* text, int mode) {
  if (text == nullptr || (mode != SEARCH_BY_NAME && mode != SEARCH_BY_UUID) || (mode == SEARCH_BY_UUID && *text == '\0'))
    return nullptr;
  for (kestrun_list* n = diskinfo_head.next; n != &diskinfo_head; n = n->next) {
    diskinfo* d = record_of<diskinfo>(n);
    if (debug > 9) std::printf("DISK  : %s\n", d->name);
    if (std::strcmp(mode == SEARCH_BY_NAME ? d->name : d->superblock.uuid, text) == 0) return d;
  }
  return nullptr;
}

struct pareinfo* LibKestrunBin_SearchPareInfo(const char* text, int mode) {
  if (text == nullptr || (mode != SEARCH_BY_ARRAY_NAME && mode != SEARCH_BY_UUID) || *text == '\0') return nullptr;
  for (kestrun_list* n = pareinfo_head.next; n != &pareinfo_head; n = n->next) {
    pareinfo* g = record_of<pareinfo>(n);
    if (std::strcmp(mode == SEARCH_BY_UUID ? g->uuid : g->array_name, text) == 0) return g;
  }
  return nullptr;
}

const char* str_md_level(int level) {
  switch (level) {
    case 0: return "raid0";
    case 1: return "raid1";
    case 5: return "raid5";
    case 6: return "raid6";
    default: return "Unkown";
  }
}

const char* str_md_state(int state) {
  switch (state) {
    case 0: return "faulty";
    case 1: return "active";
    case 2: return "sync";
    case 3: return "removed";
    case 9: return "write_mostly";
    default: return "Unkown";
  }
}

const char* str_diskinfo_value(uint32_t code) {
  for (const diskinfo_tbl_entry& e : diskinfo_tbl)
    if (e.code == code) return e.text;
  return "unkown";
}

int LibKestrunBin_ShowMdInfo(const char* name) {
  const std::string md = last_component(name);
  arrayinfo* a = LibKestrunBin_SearchArrayInfo(md.c_str(), SEARCH_BY_MD_NAME);
  if (a == nullptr) {
    std::printf("ARRAY         : %s\n", name != nullptr ? name : "");
    std::printf("  not exist\n");
    return -1;
  }
  std::printf("Raid Information\n");
  std::printf("name               : %s\n", a->name);
  std::printf("md_name            : %s\n", a->md_name);
  std::printf("level              : %s\n", str_md_level(a->level));
  std::printf("state              : %s\n", str_md_state(a->state));
  std::printf("raid_disks         : %d\n", a->raid_disks);
  std::printf("active_disks       : %d\n", a->active_disks);
  std::printf("working_disks      : %d\n", a->working_disks);
  std::printf("failed_disks       : %d\n", a->failed_disks);
  std::printf("spare_disks        : %d\n", a->spare_disks);
  std::printf("diskinfo_status    : %s\n", str_diskinfo_value(a->diskinfo_status));
  std::printf("uuid               : %s\n", a->superblock.uuid);
  if (a->members != nullptr) {
    std::printf("raid_disks name    :");
    pareinfo* g = LibKestrunBin_SearchPareInfo(a->superblock.uuid, SEARCH_BY_UUID);
    if (g == nullptr) g = LibKestrunBin_SearchPareInfo(a->name, SEARCH_BY_ARRAY_NAME);
    if (g != nullptr) {
      for (kestrun_list* n = g->members.next; n != &g->members; n = n->next)
        std::printf(" %s", record_of<pareinfo_member>(n)->disk->name);
      std::printf("\n");
    } else {
      std::printf(" Unkown\n");
    }
  }
  print_sizes(a->partition_info);
  return 0;
}

int LibKestrunBin_ShowDiskInfo(const char* name) {
  const std::string disk = last_component(name);
  diskinfo* d = LibKestrunBin_SearchDiskInfo(disk.c_str(), SEARCH_BY_NAME);
  if (d == nullptr) {
    std::printf("%s :   error\n", "LibKestrunBin_ShowDiskInfo");
    return -1;
  }
  std::printf("Basic Information\n");
  std::printf("name               : %s\n", d->name);
  std::printf("scsiname           : %s\n", d->scsiname);
  std::printf("status             : 0x%08x\n", d->status);
  std::printf("uuid               : %s\n", d->superblock.uuid);
  std::printf("\n");
  std::printf("Signature Information\n");
  std::printf("sig.sig_ver        : %d.%02d\n", d->sig.sig_ver_major, d->sig.sig_ver_minor);
  std::printf("sig.raw_device     : %s\n", d->sig.raw_device_name);
  std::printf("sig.mac_address    : %s\n", d->sig.mac_address);
  std::printf("sig.in_device      : %s\n", d->sig.in_device);
  std::printf("sig.cryptinfo      : %s\n", d->sig.cryptinfo);
  std::printf("\n");
  std::printf("InArray Information\n");
  std::printf("in_array(diskinfo) : %s\n", str_diskinfo_value(d->diskinfo_status));
  if (d->master_array != nullptr) std::printf("in_array(sb.uuid)  : %s\n", d->master_array->name);
  else std::printf("in_array(sb.uuid)  : no\n");
  arrayinfo* by_minor = nullptr;
  if (d->superblock.preferred_minor >= 0) {
    const std::string md = "md" + std::to_string(d->superblock.preferred_minor);
    by_minor = LibKestrunBin_SearchArrayInfo(md.c_str(), SEARCH_BY_MD_NAME);
  }
  if (by_minor != nullptr) std::printf("in_array(sb.minor) : %s\n", by_minor->name);
  else std::printf("in_array(sb.minor) : normal\n");
  if (d->superblock.raid_level != -1) std::printf("par_array_level    : raid%d\n", d->superblock.raid_level);
  else std::printf("par_array_level    : normal\n");
  print_sizes(d->partition_info);
  return 0;
}

}  // extern "C"

// The array helper command: reports on arrays and disks, a diskinfo file guessed
// from the md superblocks, the front panel's disk summary, each bay's usage and
// a free md device.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk_internal.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "raid_internal.h"

using kestrun::sys_path;
using namespace kestrun::lib;

namespace {

constexpr int kMaxArraySlots = 16;
constexpr int kMaxDiskSlots = 12;

template <typename T>
T* record_of(kestrun_list* node) {
  return reinterpret_cast<T*>(node);
}

// The status snapshot of arrays and bays (slot 0 unused).
struct Snapshot {
  uint32_t array_code[kMaxArraySlots + 1] = {};
  uint32_t disk_code[kMaxDiskSlots + 1] = {};
};

Snapshot take_snapshot() {
  Snapshot s;
  const int arrays = std::min(LibKestrunBin_GetMaxArrayNum(), kMaxArraySlots);
  for (int k = 1; k <= arrays; ++k) {
    const std::string name = "array" + std::to_string(k);
    if (arrayinfo* a = LibKestrunBin_SearchArrayInfo(name.c_str(), SEARCH_BY_ARRAY_NAME)) s.array_code[k] = a->diskinfo_status;
    else if (debug > 9) std::printf("array_mode=\n");
  }
  const int bays = std::min(LibKestrunBin_GetMaxDiskNum(), kMaxDiskSlots);
  for (int n = 1; n <= bays; ++n) {
    const std::string name = "disk" + std::to_string(n);
    if (diskinfo* d = LibKestrunBin_SearchDiskInfo(name.c_str(), SEARCH_BY_NAME)) s.disk_code[n] = d->diskinfo_status;
    else if (debug > 9) std::printf("disk_mode=\n");
  }
  return s;
}

const char* label6(uint32_t code) {
  switch (code) {
    case DISKINFO_RAID0: return "RAID0 ";
    case DISKINFO_RAID1: return "RAID1 ";
    case DISKINFO_RAID5: return "RAID5 ";
    case DISKINFO_RAID6: return "RAID6 ";
    case DISKINFO_RAID10: return "RAID10";
    case DISKINFO_JBOD: return "JBOD  ";
    default: return "";
  }
}

const char* label2(uint32_t code) {
  return code == DISKINFO_RAID0 ? "RAID0" : code == DISKINFO_RAID1 ? "RAID1" : "";
}

// The bays of each display class, in ascending order.
struct Classes {
  std::vector<int> s, t, b, r, a1, a2;
};

Classes classify(const Snapshot& snap, int bays) {
  Classes c;
  for (int n = 1; n <= bays; ++n) {
    switch (snap.disk_code[n]) {
      case DISKINFO_NORMAL: c.s.push_back(n); break;
      case DISKINFO_STANDBY:
      case DISKINFO_STANDBY_REMOVED: c.t.push_back(n); break;
      case DISKINFO_DEGRADE:
      case DISKINFO_DEGRADE_REMOVED: c.b.push_back(n); break;
      case DISKINFO_REMOVE:
      case DISKINFO_REMOVE_REMOVED: c.r.push_back(n); break;
      case DISKINFO_ARRAY1: c.a1.push_back(n); break;
      case DISKINFO_ARRAY2: c.a2.push_back(n); break;
      default: break;
    }
  }
  return c;
}

void unknown() { std::printf("HD Unknown\n"); }

void two_bay(const Snapshot& snap, const Classes& c) {
  const char* l = label2(snap.array_code[1]);
  const size_t S = c.s.size(), R = c.r.size(), B = c.b.size(), A1 = c.a1.size();
  if (S == 2) std::printf("HD    1,2           SINGLE");
  else if (S == 1 && R == 1) std::printf("HD  %d  : SINGLE     %d  : REMOVE", c.s[0], c.r[0]);
  else if (S == 1 && B == 1) std::printf("HD  %d  : SINGLE     %d  : BROKEN", c.s[0], c.b[0]);
  else if (A1 == 2) std::printf("HD 1-2 : %s", l);
  else if (A1 == 1 && B == 1) std::printf("HD  %d  : %s      %d  : BROKEN", c.a1[0], l, c.b[0]);
  else if (A1 == 1 && R == 1) std::printf("HD  %d  : %s      %d  : REMOVE", c.a1[0], l, c.r[0]);
  else unknown();
}

// The single, standby, removed and broken rows of the four-bay table.
bool four_bay_no_array(const Classes& c) {
  struct Kind {
    const std::vector<int>& bays;
    const char* word;  // as the table writes it after the colon
  };
  const Kind kinds[] = {{c.r, " REMOVE"}, {c.t, "STANDBY"}, {c.b, " BROKEN"}};
  const size_t S = c.s.size();
  if (S == 4) {
    std::printf("HD 1,2,3,4         SINGLE");
    return true;
  }
  for (const Kind& k : kinds) {
    const size_t n = k.bays.size();
    if (S == 3 && n == 1) {
      std::printf("HD %d,%d,%d: SINGLE     %d  :%s", c.s[0], c.s[1], c.s[2], k.bays[0], k.word);
      return true;
    }
    if (S == 2 && n == 2) {
      std::printf("HD %d,%d  : SINGLE   %d,%d  :%s", c.s[0], c.s[1], k.bays[0], k.bays[1], k.word);
      return true;
    }
    if (S == 1 && n == 3) {
      std::printf("HD  %d   : SINGLE  %d,%d,%d :%s", c.s[0], k.bays[0], k.bays[1], k.bays[2], k.word);
      return true;
    }
  }
  return false;
}

void four_bay(const Snapshot& snap, const Classes& c) {
  const char* l1 = label6(snap.array_code[1]);
  const char* l2 = label6(snap.array_code[2]);
  const size_t S = c.s.size(), T = c.t.size(), B = c.b.size(), R = c.r.size();
  const size_t A1 = c.a1.size(), A2 = c.a2.size();
  if (four_bay_no_array(c)) return;
  if (A1 == 4) return void(std::printf("HD 1-2-3-4          %s", l1));
  if (A2 == 4) return void(std::printf("HD 1-2-3-4          %s", l2));
  if (A1 == 3 || A2 == 3) {
    const std::vector<int>& x = A1 == 3 ? c.a1 : c.a2;
    const char* lx = A1 == 3 ? l1 : l2;
    if (S == 1) std::printf("HD %d-%d-%d: %s     %d  : SINGLE", x[0], x[1], x[2], lx, c.s[0]);
    else if (T == 1) std::printf("HD %d-%d-%d: %s     %d  :STANDBY", x[0], x[1], x[2], lx, c.t[0]);
    else if (R == 1) std::printf("HD %d-%d-%d: %s     %d  : REMOVE", x[0], x[1], x[2], lx, c.r[0]);
    else if (B == 1) std::printf("HD %d-%d-%d: %s     %d  : BROKEN", x[0], x[1], x[2], lx, c.b[0]);
    else unknown();
    return;
  }
  if (A1 == 2 && A2 == 2)
    return void(std::printf("HD %d-%d : %s    %d-%d : %s", c.a1[0], c.a1[1], l1, c.a2[0], c.a2[1], l2));
  if (A1 == 2 && A2 == 1) return void(std::printf("HD %d-%d : %s     %d  : %s", c.a1[0], c.a1[1], l1, c.a2[0], l2));
  if (A1 == 1 && A2 == 2) return void(std::printf("HD  %d  : %s    %d-%d : %s", c.a1[0], l1, c.a2[0], c.a2[1], l2));
  if (A1 == 1 && A2 == 1) return void(std::printf("HD  %d  : %s     %d  : %s", c.a1[0], l1, c.a2[0], l2));
  if ((A1 == 2 && A2 == 0) || (A2 == 2 && A1 == 0)) {
    const std::vector<int>& x = A1 == 2 ? c.a1 : c.a2;
    const char* lx = A1 == 2 ? l1 : l2;
    if (S == 2) std::printf("HD %d-%d : %s    %d,%d : SINGLE", x[0], x[1], lx, c.s[0], c.s[1]);
    else if (T == 2) std::printf("HD %d-%d : %s    %d,%d :STANDBY", x[0], x[1], lx, c.t[0], c.t[1]);
    else if (R == 2) std::printf("HD %d-%d : %s    %d,%d : REMOVE", x[0], x[1], lx, c.r[0], c.r[1]);
    else if (B == 2) std::printf("HD %d-%d : %s    %d,%d : BROKEN", x[0], x[1], lx, c.b[0], c.b[1]);
    else if (S == 1 && T == 1) std::printf("HD %d-%d : %s %dSINGLE %dSTANDBY", x[0], x[1], lx, c.s[0], c.t[0]);
    else if (S == 1 && R == 1) std::printf("HD %d-%d : %s %dSINGLE %dREMOVE", x[0], x[1], lx, c.s[0], c.r[0]);
    else if (S == 1 && B == 1) std::printf("HD %d-%d : %s %dSINGLE %dBROKEN", x[0], x[1], lx, c.s[0], c.b[0]);
    else if (T == 1 && R == 1) std::printf("HD %d-%d : %s %dSTANDBY %dREMOVE", x[0], x[1], lx, c.t[0], c.r[0]);
    else if (T == 1 && B == 1) std::printf("HD %d-%d : %s %dSTANDBY %dBROKEN", x[0], x[1], lx, c.t[0], c.b[0]);
    else if (R == 1 && B == 1) std::printf("HD %d-%d : %s %dREMOVE  %dBROKEN", x[0], x[1], lx, c.r[0], c.b[0]);
    else unknown();
    return;
  }
  if ((A1 == 1 && A2 == 0) || (A2 == 1 && A1 == 0)) {
    const int x = A1 == 1 ? c.a1[0] : c.a2[0];
    const char* lx = A1 == 1 ? l1 : l2;
    if (B != 1) return unknown();
    if (S == 2) std::printf("HD  %d  : %s    %d,%d : SINGLE", x, lx, c.s[0], c.s[1]);
    else if (T == 2) std::printf("HD  %d  : %s    %d,%d : STANDBY", x, lx, c.t[0], c.t[1]);
    else if (R == 2) std::printf("HD  %d  : %s    %d,%d : REMOVE", x, lx, c.r[0], c.r[1]);
    else if (S == 1 && T == 1) std::printf("HD  %d  : %s %dSINGLE %dSTANDBY", x, lx, c.s[0], c.t[0]);
    else if (S == 1 && R == 1) std::printf("HD  %d  : %s %dSINGLE %dREMOVE", x, lx, c.s[0], c.r[0]);
    else if (T == 1 && R == 1) std::printf("HD  %d  : %s %dSTANDBY %dREMOVE", x, lx, c.t[0], c.r[0]);
    else unknown();
    return;
  }
  unknown();
}

void guess() {
  const int arrays = LibKestrunBin_GetMaxArrayNum();
  const int bays = LibKestrunBin_GetMaxDiskNum();
  int groups = 0;
  for (kestrun_list* n = pareinfo_head.next; n != &pareinfo_head; n = n->next) ++groups;
  if (groups == 0) {
    for (int k = 1; k <= arrays; ++k) std::printf("array%d=off\n", k);
    for (int n = 1; n <= bays; ++n) std::printf("disk%d=normal\n", n);
    return;
  }
  if (groups == 2) {
    std::printf("array%d=raid10\n", 1);
    for (int k = 2; k <= arrays; ++k) std::printf("array%d=off\n", k);
    for (int n = 1; n <= bays; ++n) std::printf("disk%d=array1\n", n);
  }
  int last_d = 0;
  for (int k = 1; k <= arrays; ++k) {
    const std::string name = "array" + std::to_string(k);
    pareinfo* g = LibKestrunBin_SearchPareInfo(name.c_str(), SEARCH_BY_ARRAY_NAME);
    if (g == nullptr) {
      std::printf("%s=off\n", name.c_str());
      continue;
    }
    if (debug > 101) {
      int members = 0, mastered = 0;
      for (kestrun_list* m = g->members.next; m != &g->members; m = m->next, ++members)
        std::printf("%s\n", record_of<pareinfo_member>(m)->disk->name);
      for (kestrun_list* n = diskinfo_head.next; n != &diskinfo_head; n = n->next) {
        diskinfo* d = record_of<diskinfo>(n);
        if (d->master_array != nullptr && name == d->master_array->name) ++mastered;
      }
      std::printf("members=%d master_array=%d\n", members, mastered);
    }
    // Both counts must be known (version-1 examine output has no total).
    const int d = (g->raid_devices >= 0 && g->total_devices >= 0) ? g->raid_devices - g->total_devices : 0;
    last_d = d;
    if (d > 0) {
      std::printf("Warning(%d)!!! : ", 0);
      std::printf("Not match between 'raid devices counts' and 'raid total devices counts'\n");
      std::printf("Warning(%d)!!! : ", 0);
      std::printf("Maybe %s is degraded.\n", name.c_str());
    }
    std::printf("%s=raid%d\n", name.c_str(), g->level);
  }
  const int part = data_partition_number();
  for (int n = 1; n <= bays; ++n) {
    const std::string name = "disk" + std::to_string(n);
    diskinfo* d = LibKestrunBin_SearchDiskInfo(name.c_str(), SEARCH_BY_NAME);
    if (d == nullptr) continue;
    if (d->master_array != nullptr) {
      std::printf("%s=%s\n", d->name, d->master_array->name);
    } else if (last_d == 0) {
      std::printf("%s=normal\n", d->name);
    } else if (d->status & DISK_STATUS_MOUNTED) {
      std::printf("%s : IS_MOUNT_OK condition\n", d->name);
      std::printf("%s=normal\n", d->name);
    } else {
      const std::string dev = "/dev/" + name + "_" + std::to_string(part);
      if (debug > 101) std::printf("Trying to mount test %s\n", dev.c_str());
      std::printf(LibKestrunBin_MountTest(dev.c_str()) == 0 ? "%s=array\n" : "%s=normal\n", d->name);
    }
  }
}

void bay_usage() {
  take_snapshot();
  const int bays = LibKestrunBin_GetMaxDiskNum();
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "disk" + std::to_string(n);
    diskinfo* d = n <= bays ? LibKestrunBin_SearchDiskInfo(name.c_str(), SEARCH_BY_NAME) : nullptr;
    uint64_t pct = 0;
    if (d != nullptr && d->master_array != nullptr) {
      const std::string mnt = std::string("/mnt/") + d->master_array->name;
      if (IsMounted(mnt.c_str()) == 1) pct = used_percent(d->master_array->partition_info);
    } else if (d != nullptr && (d->status & DISK_STATUS_MOUNTED)) {
      pct = used_percent(d->partition_info);
    }
    std::printf("%llu ", static_cast<unsigned long long>(pct));
  }
}

void empty_md_name() {
  for (int n = 11; n <= 15; ++n) {
    const std::string dev = "/dev/md" + std::to_string(n);
    const int fd = open(sys_path(dev).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    MdArrayInfo info;
    const bool in_use = md_array_info(fd, dev.c_str(), &info);
    close(fd);
    if (!in_use) {
      std::printf("%s\n", dev.c_str());
      return;
    }
  }
}

// Arrays learn their members and disks their array from the groups.
void link_groups() {
  for (kestrun_list* n = pareinfo_head.next; n != &pareinfo_head; n = n->next) {
    pareinfo* g = record_of<pareinfo>(n);
    arrayinfo* a = g->array_name[0] != '\0' ? LibKestrunBin_SearchArrayInfo(g->array_name, SEARCH_BY_ARRAY_NAME) : nullptr;
    if (a == nullptr) continue;
    a->members = &g->members;
    if (debug > 101) std::printf("%s connected UUID(%s) pareinfo\n", a->name, g->uuid);
    for (kestrun_list* m = g->members.next; m != &g->members; m = m->next) {
      diskinfo* d = record_of<pareinfo_member>(m)->disk;
      d->master_array = a;
      if (debug > 101) std::printf("%s : master_array setted to %s\n", d->name, a->name);
    }
  }
}

}  // namespace

extern "C" {

int LibKestrunBin_PrintLcdString(void) {
  if (debug > 101) std::printf("%s : Entered\n", "LibKestrunBin_PrintLcdString");
  const Snapshot snap = take_snapshot();
  const int bays = LibKestrunBin_GetMaxDiskNum();
  if (bays != 2 && bays != 4) {
    std::printf("Unsupported system disk number\n");
    return 0;
  }
  const Classes c = classify(snap, bays);
  if (debug > 101) {
    for (int n = 1; n <= bays; ++n) std::printf("pdiskinfo_disk[%d].status=%d\n", n, static_cast<int>(snap.disk_code[n]));
    std::printf("single_slot_num=%d\nstandby_slot_num=%d\ndegrade_slot_num=%d\nremove_slot_num=%d\n"
                "array_slot_num[0]=%d\narray_slot_num[1]=%d\n",
                static_cast<int>(c.s.size()), static_cast<int>(c.t.size()), static_cast<int>(c.b.size()),
                static_cast<int>(c.r.size()), static_cast<int>(c.a1.size()), static_cast<int>(c.a2.size()));
    std::printf(bays == 2 ? "%s : disk 2 routine.\n" : "%s : disk 4 routine.\n", "LibKestrunBin_PrintLcdString");
  }
  if (bays == 2) two_bay(snap, c);
  else four_bay(snap, c);
  return 0;
}

int LibKestrunBin_MdHelper(int argc, char** argv) {
  if (debug > 9) std::printf("argc = %d, argv[0] = %s\n", argc, argc > 0 && argv != nullptr ? argv[0] : "");
  LibKestrunBin_InitMdInfo();
  LibKestrunBin_InitDiskInfo();
  LibKestrunBin_InitPareInfo();
  link_groups();
  if (argc < 2 || argv == nullptr) return 0;
  const std::string sub = argv[1];
  if (debug > 9) std::printf("%s\n", sub.c_str());
  if (sub == "mdinfo" && argc == 3) {
    LibKestrunBin_ShowMdInfo(argv[2]);
  } else if (sub == "diskinfo" && argc == 3) {
    if (std::strcmp(argv[2], "guess") == 0) guess();
    else LibKestrunBin_ShowDiskInfo(argv[2]);
  } else if (sub == "diskmode") {
    LibKestrunBin_PrintLcdString();
  } else if (sub == "diskcap") {
    bay_usage();
  } else if (sub == "GetEmptyMdNameForTmp") {
    empty_md_name();
  }
  std::fflush(stdout);
  return 0;
}

}  // extern "C"

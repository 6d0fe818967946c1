// The storage information replies in-process, decoded by the test's own reader.
// Usage figures come from tmpfs mounts of known size, made at the tree's /mnt/...
// in a user namespace mapped to an unprivileged user with its own mount namespace;
// device sizes in the iSCSI mode come from loop devices through the real blockdev.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "datagram.h"
#include "fake_link.h"
#include "harness.h"
#include "kestrun/base/bytes.h"
#include "service/dispatch.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace lanagent;
using namespace lanagent_test;

constexpr uint32_t kRefused = 0xFFFFFFFF;
constexpr uint32_t kTmpfsMagic = 0x01021994;
constexpr uid_t kNobody = 65534;

// ---- the test's own decoders ----------------------------------------------------------

std::string text_at(const Bytes& p, size_t at, size_t max) {
  if (at >= p.size()) return "";
  const char* c = reinterpret_cast<const char*>(p.data() + at);
  return std::string(c, strnlen(c, std::min(max, p.size() - at)));
}
uint32_t u32(const Bytes& p, size_t at) { return at + 4 <= p.size() ? kestrun::load_le32(&p[at]) : 0xDEADBEEF; }
uint64_t u64(const Bytes& p, size_t at) { return at + 8 <= p.size() ? kestrun::load_le64(&p[at]) : 0xDEADBEEF; }
uint16_t u16(const Bytes& p, size_t at) { return at + 2 <= p.size() ? kestrun::load_le16(&p[at]) : 0xDEAD; }

struct Reply {
  uint16_t code = 0;
  uint32_t result = 0;
  Bytes p;
};

struct RaidEntry {
  int kind, index, status, status_index, lvm, lvm_cnt;
  bool operator==(const RaidEntry&) const = default;
};
std::vector<RaidEntry> raid_entries(const Bytes& p) {
  std::vector<RaidEntry> out;
  for (size_t at = 64; at + 8 <= p.size(); at += 8)
    out.push_back({p[at], p[at + 1], p[at + 2], p[at + 3], static_cast<int16_t>(u16(p, at + 4)),
                   static_cast<int16_t>(u16(p, at + 6))});
  return out;
}

struct Volume {
  uint32_t type, index, fs_type, bsize, blocks, bfree, bavail;
  std::string path;
  bool operator==(const Volume&) const = default;
};
std::vector<Volume> volumes(const Bytes& p) {
  std::vector<Volume> out;
  for (size_t at = 0; at + 92 <= p.size(); at += 92)
    out.push_back({u32(p, at), u32(p, at + 4), u32(p, at + 8), u32(p, at + 12), u32(p, at + 16), u32(p, at + 20),
                   u32(p, at + 24), text_at(p, at + 28, 64)});
  return out;
}

struct Usage64 {
  uint32_t fs_type;
  uint64_t bsize, blocks, bfree, bavail;
  bool operator==(const Usage64&) const = default;
};
struct Detail {
  uint32_t pkt_ver, len, index, kind, type, object;
  Usage64 u;
  std::string path;
};
Detail detail(const Bytes& p) {
  return {u32(p, 0),  u16(p, 4),  u32(p, 8), p.size() > 12 ? p[12] : 0u, u32(p, 16), u32(p, 20),
          {u32(p, 24), u64(p, 32), u64(p, 40), u64(p, 48), u64(p, 56)}, text_at(p, 64, 64)};
}

Usage64 unmounted() { return {0, 512, 2048, 0, 0}; }
// A tmpfs of `mib` MiB with `used_kib` KiB written to it.
Usage64 tmpfs(uint64_t mib, uint64_t used_kib = 0) {
  const uint64_t blocks = mib * 256, free = blocks - used_kib / 4;
  return {kTmpfsMagic, 4096, blocks, free, free};
}

Bytes detail_request(uint32_t index, uint8_t kind) {
  Bytes r(8, 0);
  kestrun::store_le32(r.data(), index);
  r[4] = kind;
  return r;
}
Bytes u32_request(uint32_t v) {
  Bytes r(4, 0);
  kestrun::store_le32(r.data(), v);
  return r;
}
Bytes text_request(const std::string& text, size_t size) {
  Bytes r(size, 0);
  std::copy(text.begin(), text.end(), r.begin());
  return r;
}

// ---- the appliance ----------------------------------------------------------------------

struct Mount {
  std::string path;  // appliance path
  uint64_t mib;
  uint64_t fill_kib;
};

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    root.appliance();
    chmod(root.dir().c_str(), 0755);  // the unprivileged user of the namespace walks it
    link.arp[kPcIp] = kPcMac;
    root.write("/etc/nas_feature",
               "SERIES_NAME=\"KS-4200\"\nMAX_ARRAY_NUM=2\nMAX_DISK_NUM=12\nMAX_USBDISK_NUM=2\n"
               "MOUNT_MC_BASE=/mnt/mc\n");
    root.write("/etc/tavik/diskinfo",
               "array1=raid5\narray2=off\n"
               "disk1=normal\ndisk2=array1\ndisk3=degrade\ndisk4=standby\ndisk5=faulty\ndisk6=normal\n"
               "disk7=normal\ndisk8=arr\ndisk9=mc\ndisk10=normal\n"
               "usb_disk1=usbdisk1\n");
    for (int n = 1; n <= 12; ++n)
      if (n != 6) root.write("/dev/disk" + std::to_string(n), "");  // disk 6 is pulled out
    root.write("/tmp/pvlist", "/dev/sdg6<>/dev/lvm_disk7<>disk7<>\n");
    root.write("/tmp/lvlist",
               "/dev/lvm_disk7/lvm110_media<>disk7<>2G\n"
               "/dev/lvm_disk7/lvm120_backup<>disk7<>1G\n"
               "a line without markers\n");
    root.write("/proc/partitions", "major minor  #blocks  name\n\n   8        0  976762584 sda\n   8        1     987966 sda1\n");
    for (const char* d : {"/mnt/array1", "/mnt/array2", "/mnt/disk1", "/mnt/disk10", "/mnt/usbdisk1", "/mnt/usbdisk2",
                          "/mnt/usbdisk12", "/mnt/lvm/lvm_disk7/lvm110_media", "/mnt/lvm/lvm_disk7/lvm120_backup"})
      root.mkdir(d);
    mounts = {{"/mnt/array1", 8, 1024}, {"/mnt/disk10", 4, 0}, {"/mnt/usbdisk2", 2, 512},
              {"/mnt/usbdisk12", 1, 0}, {"/mnt/lvm/lvm_disk7/lvm110_media", 3, 256}};
    list_mounts();
  }

  // The tree's mount table names exactly the mounts the test makes.
  void list_mounts() {
    std::string text = "rootfs / rootfs rw 0 0\n";
    for (const Mount& m : mounts) text += "tmpfs " + m.path + " tmpfs rw,relatime 0 0\n";
    root.write("/proc/mounts", text);
  }

  // Runs the requests in a child that has entered a user namespace mapped to an
  // unprivileged user and a mount namespace of its own, where the test's tmpfs
  // mounts are made; the replies come back through a pipe.
  std::vector<Reply> ask(const std::vector<Dgram>& requests) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      _exit(serve(requests, fds[1]));
    }
    close(fds[1]);
    std::string data;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    child_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<Reply> out;
    size_t at = 0;
    while (at + 4 <= data.size()) {
      const uint32_t n = kestrun::load_le32(reinterpret_cast<const uint8_t*>(data.data() + at));
      at += 4;
      Frame f{Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n))};
      at += n;
      if (f.raw.size() < 42 + 32) {
        out.push_back({});
        continue;
      }
      out.push_back({f.acp().command, f.acp().result, f.payload()});
    }
    return out;
  }

  int serve(const std::vector<Dgram>& requests, int out) {
    if (with_namespaces && enter_namespaces() != 0) return 99;
    for (const Dgram& d : requests) {
      auto frames = lanagent_test::dispatch(link, wire(d));
      Bytes raw = frames.size() == 1 ? frames[0].raw : Bytes{};
      uint8_t len[4];
      kestrun::store_le32(len, static_cast<uint32_t>(raw.size()));
      if (write(out, len, 4) != 4 || write(out, raw.data(), raw.size()) != static_cast<ssize_t>(raw.size()))
        return 98;
    }
    return 0;
  }

  int enter_namespaces() {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 1;
    prctl(PR_SET_DUMPABLE, 1);  // the id maps of a process that changed its ids are root's otherwise
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 2;
    auto put = [](const char* file, const std::string& text) {
      const int fd = open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 65534 1\n") ||
        !put("/proc/self/gid_map", "0 65534 1\n"))
      return 3;
    if (mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 4;
    for (const Mount& m : mounts) {
      const std::string at = root.path(m.path);
      const std::string opts = "size=" + std::to_string(m.mib) + "m";
      if (mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) return 5;
      if (m.fill_kib > 0) {
        const int fd = open((at + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(1024, 'x');
        for (uint64_t k = 0; k < m.fill_kib && fd >= 0; ++k)
          if (write(fd, block.data(), block.size()) != 1024) return 6;
        if (fd < 0) return 6;
        close(fd);
      }
    }
    return 0;
  }

  Reply one(const Dgram& d) {
    auto r = ask({d});
    EXPECT_EQ(child_status, 0) << "the appliance child failed";
    return r.empty() ? Reply{} : r[0];
  }

  // Skips the test when no user namespace can be made here.
  bool namespaces_work() {
    std::vector<Mount> none;
    std::swap(none, mounts);
    ask({});
    std::swap(none, mounts);
    return child_status == 0;
  }

  kt::SimRoot root;
  kt::SimRoot::Use use_root{root};
  FakeLink link;
  UseLink use_link{link};
  std::vector<Mount> mounts;
  bool with_namespaces = true;
  int child_status = -1;
};

#define REQUIRE_USERNS() \
  if (!namespaces_work()) GTEST_SKIP() << "no unprivileged user namespace with a mount namespace here"

TEST_F(Storage, RaidInfoSummary) {
  REQUIRE_USERNS();
  const Reply r = one({.code = ACP_GET_RAIDINFO});
  EXPECT_EQ(r.code, 0xCDB0);
  EXPECT_EQ(r.result, 0u);
  ASSERT_EQ(r.p.size(), (2u + 12 + 2 + 8) * 8);
  EXPECT_EQ(u32(r.p, 0), 0x00010000u);
  EXPECT_EQ(u16(r.p, 4), r.p.size());
  EXPECT_EQ(r.p[8], 2);
  EXPECT_EQ(r.p[9], 12);
  EXPECT_EQ(r.p[10], 2);
  EXPECT_EQ(r.p[11], 3);  // the lines of /tmp/lvlist
  EXPECT_EQ(Bytes(r.p.begin() + 12, r.p.begin() + 64), Bytes(52, 0));
  const std::vector<RaidEntry> want = {
      {0, 1, 5, 0, 0, 0},  {0, 2, 18, 0, 0, 0},                       // raid5, off
      {1, 1, 1, 0, 0, 0},  {1, 2, 19, 1, 0, 0},  {1, 3, 22, 0, 0, 0},  // normal, member of array1, degrade
      {1, 4, 20, 0, 0, 0}, {1, 5, 0, 0, 0, 0},   {1, 6, 1, 0, 0, 0},   // standby, faulty (no summary code)
      {1, 7, 1, 0, 1, 2},  {1, 8, 0, 0, 0, 0},   {1, 9, 26, 0, 0, 0},  // LVM with two volumes, "arr", mc
      {1, 10, 1, 0, 0, 0}, {1, 11, 0, 0, 0, 0},  {1, 12, 0, 0, 0, 0},
      {2, 1, 2, 0, 0, 0},  {2, 2, 0, 0, 0, 0},
  };
  EXPECT_EQ(raid_entries(r.p), want);
}

TEST_F(Storage, RaidInfoCountsTheRecordCannotCarry) {
  with_namespaces = false;
  root.write("/etc/nas_feature", "MAX_ARRAY_NUM=0\nMAX_DISK_NUM=1\nMAX_USBDISK_NUM=0\n");
  Reply r = one({.code = ACP_GET_RAIDINFO});
  ASSERT_EQ(r.p.size(), 72u);
  EXPECT_EQ(raid_entries(r.p), (std::vector<RaidEntry>{{1, 1, 1, 0, 0, 0}}));  // disks start at 64
  for (const char* bad : {"MAX_DISK_NUM=256\n", "MAX_DISK_NUM=-1\n", "MAX_DISK_NUM=4000000\n"}) {
    root.write("/etc/nas_feature", std::string("MAX_ARRAY_NUM=1\nMAX_USBDISK_NUM=2\n") + bad);
    r = one({.code = ACP_GET_RAIDINFO});
    EXPECT_EQ(r.result, kRefused) << bad;
    EXPECT_TRUE(r.p.empty()) << bad;
  }
}

TEST_F(Storage, VolumeTableWithWholeMountPoints) {
  REQUIRE_USERNS();
  const Reply r = one({.code = ACP_INFO_RAID});
  EXPECT_EQ(r.code, 0xC0E0);
  EXPECT_EQ(r.result, 0u);
  ASSERT_EQ(r.p.size(), 736u);
  const Usage64 a = tmpfs(8, 1024), d10 = tmpfs(4), u2 = tmpfs(2, 512);
  auto v = [](uint32_t type, uint32_t i, const Usage64& u, const std::string& path) {
    return Volume{type, i, u.fs_type, static_cast<uint32_t>(u.bsize), static_cast<uint32_t>(u.blocks),
                  static_cast<uint32_t>(u.bfree), static_cast<uint32_t>(u.bavail), path};
  };
  const Usage64 bare{0, 0, 0, 0, 0};
  const std::vector<Volume> want = {
      v(5, 0, a, "/mnt/array1"),
      // /mnt/disk10 is mounted, /mnt/disk1 is not: the folder's own file system is not reported.
      v(1, 1, unmounted(), "/mnt/disk1"),
      v(10, 2, bare, ""), v(11, 3, bare, ""),  // standby, faulty
      v(9, 4, bare, ""),                       // disk 6 pulled out
      v(8, 5, bare, ""),                       // disk 7 holds LVM
      v(1, 6, d10, "/mnt/disk10"),
      // /mnt/usbdisk12 is mounted, USB disk 1 is not: only USB disk 2 is listed.
      v(2, 7, u2, "/mnt/usbdisk2"),
  };
  EXPECT_EQ(volumes(r.p), want);
}

TEST_F(Storage, VolumeTableKeepsEightEntries) {
  with_namespaces = false;
  std::string info;
  for (int n = 1; n <= 12; ++n) info += "disk" + std::to_string(n) + "=standby\n";
  root.write("/etc/tavik/diskinfo", info);
  root.remove("/tmp/pvlist");
  const Reply r = one({.code = ACP_INFO_RAID});
  const auto v = volumes(r.p);
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[6].type, 10u);  // disk 7 (disk 6 is pulled out)
  EXPECT_EQ(v[7].index, 7u);
}

TEST_F(Storage, StandbyAnswers) {
  with_namespaces = false;
  root.write("/etc/homarra_standby", "");
  auto r = ask({{.code = ACP_INFO_RAID}, {.code = ACP_PART, .payload = text_request("/mnt/array1", 12)}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].result, kRefused);
  EXPECT_EQ(r[0].p, Bytes(736, 0));
  EXPECT_EQ(r[1].result, 0u);
  EXPECT_EQ(r[1].p, Bytes(96, 0));
}

TEST_F(Storage, DiskDetail) {
  REQUIRE_USERNS();
  struct Case {
    uint32_t index;
    uint8_t kind;
    uint32_t result, at8, type, object;
    Usage64 u;
    std::string path;
  };
  const Usage64 none{0, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {1, 1, 0, 1, 1, 1, unmounted(), "/mnt/disk1"},
      {10, 1, 0, 10, 1, 10, tmpfs(4), "/mnt/disk10"},
      // A member of array 1 is reported as that array, its own number nowhere.
      {2, 1, 0, 1, 5, 1, tmpfs(8, 1024), "/mnt/array1"},
      {4, 1, 0, 4, 10, 0, none, ""},
      {5, 1, 0, 5, 11, 0, none, ""},
      {6, 1, 0, 6, 9, 0, none, ""},
      {7, 1, 0, 7, 8, 0, none, ""},
      {8, 1, 0, 8, 0, 0, none, ""},  // "arr": too short to name an array
      {9, 1, 0, 9, 26, 0, unmounted(), "/mnt/mc9"},
      {11, 1, 0, 11, 0, 0, none, ""},  // no value
      {2, 0, 0, 2, 1, 2, unmounted(), "/mnt/array2"},
      {1, 2, 0, 1, 0, 0, none, ""},  // /mnt/usbdisk12 does not make USB disk 1 present
      {2, 2, 0, 2, 2, 2, tmpfs(2, 512), "/mnt/usbdisk2"},
      {1, 7, 0, 1, 0, 0, none, ""},  // an unknown kind
  };
  std::vector<Dgram> requests;
  for (const Case& c : cases) requests.push_back({.code = ACP_GET_HDDINFO_DETAIL, .payload = detail_request(c.index, c.kind)});
  requests.push_back({.code = ACP_GET_HDDINFO_DETAIL, .payload = detail_request(3, 0)});  // no array 3
  const auto replies = ask(requests);
  ASSERT_EQ(replies.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Reply& r = replies[i];
    SCOPED_TRACE(std::to_string(c.kind) + ":" + std::to_string(c.index));
    EXPECT_EQ(r.code, 0xCDC0);
    EXPECT_EQ(r.result, c.result);
    ASSERT_EQ(r.p.size(), 128u);
    const Detail d = detail(r.p);
    EXPECT_EQ(d.pkt_ver, 0x00010000u);
    EXPECT_EQ(d.len, 128u);
    EXPECT_EQ(d.index, c.at8);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.object, c.object);
    EXPECT_EQ(d.u, c.u);
    EXPECT_EQ(d.path, c.path);
  }
  EXPECT_EQ(replies.back().result, kRefused);
  EXPECT_TRUE(replies.back().p.empty());
}

TEST_F(Storage, LvmVolumes) {
  REQUIRE_USERNS();
  const auto r = ask({{.code = ACP_GET_LVMVOLUME_INFO},
                      {.code = ACP_GET_LVMINFO_DETAIL, .payload = u32_request(110)},
                      {.code = ACP_GET_LVMINFO_DETAIL, .payload = u32_request(120)},
                      {.code = ACP_GET_LVMINFO_DETAIL, .payload = u32_request(130)}});
  ASSERT_EQ(r.size(), 4u);
  // Three lines, two volumes: the unmarked line is skipped.
  EXPECT_EQ(r[0].code, 0xCDE0);
  ASSERT_EQ(r[0].p.size(), 28u);
  EXPECT_EQ(u32(r[0].p, 0), 0x00010000u);
  EXPECT_EQ(u16(r[0].p, 4), 28u);
  EXPECT_EQ(r[0].p[8], 3);
  EXPECT_EQ(Bytes(r[0].p.begin() + 9, r[0].p.begin() + 15), Bytes(6, 0));
  EXPECT_EQ(u32(r[0].p, 15), 110u);
  EXPECT_EQ(u32(r[0].p, 19), 120u);
  EXPECT_EQ(u32(r[0].p, 23), 0u);
  EXPECT_EQ(r[0].p[27], 0);

  const Bytes& p = r[1].p;
  EXPECT_EQ(r[1].code, 0xCDD0);
  EXPECT_EQ(r[1].result, 0u);
  ASSERT_EQ(p.size(), 156u);
  EXPECT_EQ(u16(p, 4), 156u);
  EXPECT_EQ(u32(p, 8), 110u);
  EXPECT_EQ(text_at(p, 12, 32), "media");
  EXPECT_EQ(u32(p, 44), 8u);
  EXPECT_EQ(u32(p, 48), 110u);
  EXPECT_EQ(u32(p, 56), 0u);
  const Usage64 u{u32(p, 52), u64(p, 60), u64(p, 68), u64(p, 76), u64(p, 84)};  // packed from 60
  EXPECT_EQ(u, tmpfs(3, 256));
  EXPECT_EQ(text_at(p, 92, 64), "/mnt/lvm/lvm_disk7/lvm110_media");

  EXPECT_EQ(r[2].result, kRefused);  // its folder is not mounted
  EXPECT_TRUE(r[2].p.empty());
  EXPECT_EQ(r[3].result, 0x8000000Bu);  // no such volume: the record still goes out
  ASSERT_EQ(r[3].p.size(), 156u);
  EXPECT_EQ(text_at(r[3].p, 12, 32), "");
  EXPECT_EQ(text_at(r[3].p, 92, 64), "");
}

TEST_F(Storage, LvmListMissingOrLong) {
  with_namespaces = false;
  root.remove("/tmp/lvlist");
  auto r = ask({{.code = ACP_GET_LVMVOLUME_INFO}, {.code = ACP_GET_LVMINFO_DETAIL, .payload = u32_request(110)},
                {.code = ACP_GET_RAIDINFO}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].result, kRefused);
  EXPECT_TRUE(r[0].p.empty());
  EXPECT_EQ(r[1].result, kRefused);
  EXPECT_EQ(r[2].p[11], 0);
  // More lines than the u8 count carries: the list stops at 255 entries.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "/dev/lvm_array1/lvm" + std::to_string(110 + i) + "_v<>array1\n";
  root.write("/tmp/lvlist", many);
  r = ask({{.code = ACP_GET_LVMVOLUME_INFO}});
  ASSERT_EQ(r[0].p.size(), (255u + 4) * 4);
  EXPECT_EQ(r[0].p[8], 255);
  EXPECT_EQ(u32(r[0].p, 15 + 254 * 4), 364u);
}

TEST_F(Storage, PartitionUsage) {
  REQUIRE_USERNS();
  const auto r = ask({{.code = ACP_PART, .payload = text_request("/mnt/disk10", 12)},
                      {.code = ACP_PART, .payload = text_request("/mnt/disk1", 11)},
                      // no terminator: the path ends with the payload
                      {.code = ACP_PART, .payload = text_request("/mnt/disk10", 11)}});
  ASSERT_EQ(r.size(), 3u);
  const Bytes& p = r[0].p;
  EXPECT_EQ(r[0].code, 0xC0D0);
  ASSERT_EQ(p.size(), 96u);
  EXPECT_EQ(u32(p, 0), kTmpfsMagic);
  EXPECT_EQ(u32(p, 4), 4096u);
  EXPECT_EQ(u32(p, 8), 1024u);
  EXPECT_EQ(u32(p, 12), 1024u);
  EXPECT_EQ(u32(p, 16), 1024u);
  EXPECT_GT(u32(p, 20), 0u);  // inodes
  EXPECT_EQ(text_at(p, 28, 64), "/mnt/disk10");
  EXPECT_EQ(u32(p, 92), 2u * 976762584u);  // sectors of /dev/sda, not sda1
  EXPECT_EQ(Bytes(r[1].p.begin(), r[1].p.begin() + 28), Bytes(28, 0));  // not mounted
  EXPECT_EQ(text_at(r[1].p, 28, 64), "/mnt/disk1");
  EXPECT_EQ(r[2].p, r[0].p);
}

TEST_F(Storage, IdentifyData) {
  with_namespaces = false;
  std::string text;
  for (int line = 0; line < 40; ++line) {
    for (int w = 0; w < 8; ++w) {
      char word[8];
      std::snprintf(word, sizeof word, "%04x ", line * 8 + w);
      text += word;
    }
    text += "\n";
  }
  root.write("/proc/ide/hda/identify", text);
  root.mkdir("/proc/ide/hdb");
  ASSERT_EQ(mkfifo(root.path("/proc/ide/hdb/identify").c_str(), 0644), 0);
  const auto r = ask({{.code = ACP_INFO_HDD, .payload = text_request("/proc/ide/hda", 64)},
                      {.code = ACP_INFO_HDD, .payload = text_request("/proc/ide/hda/", 64)},
                      {.code = ACP_INFO_HDD, .payload = text_request("/proc/ide/hdb", 64)},  // a FIFO: no hang
                      {.code = ACP_INFO_HDD, .payload = text_request("/proc/ide/hdc", 64)},
                      {.code = ACP_INFO_HDD, .payload = text_request("/proc/ide/hda", 63)}});
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].code, 0xC090);
  ASSERT_EQ(r[0].p.size(), 512u);
  for (size_t w = 0; w < 256; ++w) ASSERT_EQ(u16(r[0].p, w * 2), w) << w;  // 32 lines, the rest ignored
  EXPECT_EQ(r[1].p, r[0].p);
  EXPECT_EQ(r[2].p, Bytes(512, 0));
  EXPECT_EQ(r[3].p, Bytes(512, 0));
  EXPECT_EQ(r[3].result, 0u);
  EXPECT_EQ(r[4].result, kRefused);  // shorter than 96 bytes in all
  EXPECT_EQ(r[4].p, Bytes(512, 0));
}

// ---- iSCSI mode: device sizes from loop devices -------------------------------------------

TEST_F(Storage, IscsiModeSizesFromBlockDevices) {
  KT_REQUIRE_LOOP();
  with_namespaces = false;
  kt::LoopDevice md2(8 << 20), md4(3 << 20), disk3(5 << 20);
  root.write("/etc/tavik/info", "workingmode=iSCSI\n");
  root.write("/etc/tavik/diskinfo", "array1=raid1\narray2=raid10\ndisk1=array1\ndisk2=array1\ndisk3=normal\n");
  const struct {
    const char* name;
    const kt::LoopDevice* loop;
  } devices[] = {{"/dev/md2", &md2}, {"/dev/md4", &md4}, {"/dev/disk3_6", &disk3}};
  for (const auto& d : devices) ASSERT_EQ(symlink(d.loop->dev().c_str(), root.path(d.name).c_str()), 0);
  // blockdev is asked about the appliance's device names; here they live in the tree.
  const char* sbin = access("/usr/sbin/blockdev", X_OK) == 0 ? "/usr/sbin/blockdev" : "/sbin/blockdev";
  root.write("/.fakebin/blockdev", std::string("#!/bin/sh\nexec ") + sbin + " \"$1\" \"$KESTRUN_ROOT$2\"\n", 0755);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (root.fakebin() + ":" + old_path).c_str(), 1);
  const auto r = ask({{.code = ACP_INFO_RAID}, {.code = ACP_GET_HDDINFO_DETAIL, .payload = detail_request(2, 2)}});
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(r.size(), 2u);
  const std::vector<Volume> want = {
      {4, 0, 0, (8 << 20) / 256, 256, 0, 0, "/dev/md2"},
      {7, 1, 0, (3 << 20) / 256, 256, 0, 0, "/dev/md4"},
      {1, 2, 0, (5 << 20) / 256, 256, 0, 0, "/dev/disk3_6"},
  };
  auto v = volumes(r[0].p);
  v.resize(4, Volume{});
  EXPECT_EQ(std::vector<Volume>(v.begin(), v.begin() + 3), want);
  EXPECT_EQ(v[3], (Volume{0, 0, 0, 0, 0, 0, 0, ""}));  // no USB entries in iSCSI mode
  const Detail d = detail(r[1].p);
  EXPECT_EQ(r[1].result, 0u);
  EXPECT_EQ(d.type, 0u);
  EXPECT_EQ(d.path, "");
}

}  // namespace

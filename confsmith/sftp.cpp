// The SFTP-only login's access file (/etc/sftponly_config) and its
// authentication stack (/etc/pam.d/sshd).
//
// Accounts are locked into /mnt. Every user and group gets a section that hides
// the whole tree, hides the system folders of every volume (the system block),
// then shows each share read-write, read-only or not at all from the share's
// account lists and its SFTP flag.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "confsmith.h"
#include "kestrun/base/log.h"
#include "kestrun_bin.h"
#include "utils.h"

namespace confsmith {
namespace {

constexpr char kAccessFile[] = "/etc/sftponly_config";
constexpr char kPamSshd[] = "/etc/pam.d/sshd";

enum class Access { kNone, kRead, kFull };
enum class Section { kUser, kGroup };

// One share as the sections see it: the share, whether it is written at all
// (a left-out share's volume is hidden in the system block instead).
struct Entry {
  const ShareInfo* share;
  bool written;
};

class AccessWriter {
 public:
  explicit AccessWriter(Model& m) : model_(m), info_(m.info()) {
    entries(ShareKind::kInternal, &internal_);
    if (model_.shares(ShareKind::kUsb).count >= 1) entries(ShareKind::kUsb, &removable_);
    if (model_.shares(ShareKind::kMc).count >= 1) entries(ShareKind::kMc, &removable_);
    system_block();
  }

  std::string text() {
    out_.append("# config for sftp server\n\n");
    users(UserKind::kLocal, false);
    if (info_.domain || info_.ads) {
      out_.append("\n## domain users\n\n");
      users(UserKind::kDomain, true);
    } else if (info_.server) {
      out_.append("\n## autoadd users\n\n");
      users(UserKind::kAutoAdd, false);
    }
    std::printf("userinfo finished\n");
    groups(GroupKind::kLocal, false);
    if (info_.domain || info_.ads) {
      out_.append("\n## domain groups\n\n");
      groups(GroupKind::kDomain, true);
    }
    return std::move(out_);
  }

 private:
  void entries(ShareKind kind, std::vector<Entry>* out);
  void system_block();
  void users(UserKind kind, bool domain);
  void groups(GroupKind kind, bool domain);
  bool section_ok(const char* what, const std::string& name) const;
  void section(Section kind, const std::string& identity);
  Access access(Section kind, const ShareInfo& s, const std::string& identity) const;
  bool mounted(const std::string& path);

  Model& model_;
  const InfoSettings& info_;
  std::vector<Entry> internal_;
  std::vector<Entry> removable_;   // USB shares, then mc shares
  std::vector<std::string> hidden_volumes_;
  std::string system_;             // the same in every section
  std::map<std::string, bool> mount_state_;
  std::string out_;
};

// A share whose name, volume or account lists cannot be written safely is left
// out; its volume (when that name can be written) is hidden in every section's
// system block, so that the left-out folder is not readable through its
// volume, and the other shares of the volume open again below.
void AccessWriter::entries(ShareKind kind, std::vector<Entry>* out) {
  for (const ShareInfo& s : model_.shares(kind).records) {
    const bool ok = share_is_safe(s, kAccessFile);
    out->push_back({&s, ok});
    if (ok) continue;
    if (name_is_safe(s.volume)) {
      bool seen = false;
      for (const std::string& v : hidden_volumes_) seen = seen || v == s.volume;
      if (!seen) hidden_volumes_.push_back(s.volume);
    }
  }
}

bool AccessWriter::mounted(const std::string& path) {
  auto [it, fresh] = mount_state_.try_emplace(path, false);
  if (fresh) it->second = IsMounted(path.c_str()) == 1;
  return it->second;
}

// Every section hides every USB mount point here, the first one of a run
// included: a USB disk is reached only through the share entries below.
void AccessWriter::system_block() {
  std::string& o = system_;
  for (const char* p : {"/mnt/authtest", "/mnt/msdfs_root", "/mnt/ram", "/mnt/.info", "/mnt/info"})
    appendf(&o, "hidelist \"%s\"\n", p);
  char path[64];
  const int arrays = model_.feature("max_array", LibKestrunBin_GetMaxArrayNum);
  for (int n = 1; n <= arrays; ++n) {
    appendf(&o, "hidelist \"/mnt/array%d/spool\"\n", n);
    appendf(&o, "hidelist \"/mnt/array%d/mt-daapd\"\n", n);
    std::snprintf(path, sizeof path, "/mnt/array%d", n);
    const int kind = n <= kMaxArrays ? info_.array_kind[n - 1] : kArrayNone;
    if (kind == kArrayNone || !mounted(path)) appendf(&o, "hidelist \"%s\"\n", path);
  }
  const int disks = model_.feature("max_disk", LibKestrunBin_GetMaxDiskNum);
  for (int n = 1; n <= disks; ++n) {
    appendf(&o, "hidelist \"/mnt/disk%d/spool\"\n", n);
    appendf(&o, "hidelist \"/mnt/disk%d/mt-daapd\"\n", n);
    std::snprintf(path, sizeof path, "/mnt/disk%d", n);
    const int kind = n <= kMaxDisks ? info_.disk_kind[n - 1] : kDiskNormal;
    if (kind != kDiskNormal || !mounted(path)) appendf(&o, "hidelist \"%s\"\n", path);
  }
  const int usb = model_.feature("max_usbdisk", LibKestrunBin_GetMaxUsbdiskNum);
  for (int n = 1; n <= usb; ++n) appendf(&o, "hidelist \"/mnt/usbdisk%d\"\n", n);
  if (model_.feature_onoff("SUPPORT_LVM") == 1) {
    const std::string base = model_.feature_text("MOUNT_LVM_BASE", 1024);
    for (const LvVolume& lv : model_.lvlist().volumes) {
      if (!lv_name_is_safe(lv.name)) {
        kestrun::log_msg(LOG_WARNING, "logical volume [%s] left out of %s: the name cannot be written safely",
                         printable(lv.name).c_str(), kAccessFile);
        continue;
      }
      const std::string volume = lv_mount_point(base, lv);
      appendf(&o, "hidelist \"%s/spool\"\n", volume.c_str());
      appendf(&o, "hidelist \"%s/mt-daapd\"\n", volume.c_str());
      appendf(&o, "hidelist \"%s/lost+found\"\n", volume.c_str());
      if (!mounted(volume)) appendf(&o, "hidelist \"%s\"\n", volume.c_str());
    }
  }
  for (const std::string& v : hidden_volumes_) appendf(&o, "hidelist \"/mnt/%s\"\n", v.c_str());
}

bool AccessWriter::section_ok(const char* what, const std::string& name) const {
  // A missing list gives one section with an empty name, as the server has
  // always been given it.
  if (name.empty() || name_is_safe(name)) return true;
  kestrun::log_msg(LOG_WARNING, "%s [%s] left out of %s: the name cannot be written safely", what,
                   printable(name).c_str(), kAccessFile);
  return false;
}

void AccessWriter::users(UserKind kind, bool domain) {
  // A missing or empty list still gives one section, with an empty name.
  static const std::vector<UserInfo> kEmptyHead(1);
  const std::vector<UserInfo>& records = model_.users(kind).records;
  for (const UserInfo& u : records.empty() ? kEmptyHead : records) {
    if (!section_ok("user", u.name)) continue;
    appendf(&out_, "user %s\n", u.name.c_str());
    out_.append("allowssh no\nhidelist /\ndefaultdir \"/mnt\"\nchrootdir \"/mnt\"\nshowlist \"/mnt\"\nrolist \"/mnt\"\n");
    std::string identity;
    if (domain)
      appendf(&identity, "%s+\"%s\"", info_.workgroup.c_str(), u.name.c_str());
    else
      identity = u.name;
    section(Section::kUser, identity);
  }
}

void AccessWriter::groups(GroupKind kind, bool domain) {
  static const std::vector<GroupInfo> kEmptyHead(1);
  const std::vector<GroupInfo>& records = model_.groups(kind).records;
  for (const GroupInfo& g : records.empty() ? kEmptyHead : records) {
    std::printf("groupname %s\n", g.name.c_str());
    if (!section_ok("group", g.name)) continue;
    appendf(&out_, "group %s\n", g.name.c_str());
    out_.append("allowssh no\nhidelist /\ndefaultdir \"/mnt\"\nchrootdir \"/mnt\"\n");
    std::string identity;
    if (domain)
      appendf(&identity, "@%s+\"%s\"", info_.workgroup.c_str(), g.name.c_str());
    else
      identity = "@" + g.name;
    section(Section::kGroup, identity);
  }
}

// The identity is compared whole, however long: cut, it could name another
// account.
Access AccessWriter::access(Section kind, const ShareInfo& s, const std::string& identity) const {
  const std::string& rw = kind == Section::kUser ? s.rw_users : s.rw_groups;
  const std::string& ro = kind == Section::kUser ? s.ro_users : s.ro_groups;
  if (all_lists_all(s) || LibKestrunBin_IsContainedInStringList(rw.c_str(), identity.c_str(), ',') == 1)
    return Access::kFull;
  if (LibKestrunBin_IsContainedInStringList(ro.c_str(), identity.c_str(), ',') == 1) return Access::kRead;
  return Access::kNone;
}

void AccessWriter::section(Section kind, const std::string& identity) {
  std::string& o = out_;
  o.append(system_);
  bool mark = false;
  for (const Entry& e : internal_) {
    if (!e.written) continue;
    const ShareInfo& s = *e.share;
    if (s.sftp == 0) {
      appendf(&o, "hidelist \"/mnt/%s/%s\"\n", s.volume.c_str(), s.name.c_str());
      continue;
    }
    mark = true;
    const Access a = access(kind, s, identity);
    if (a == Access::kNone) {
      appendf(&o, "hidelist \"/mnt/%s/%s\"\n", s.volume.c_str(), s.name.c_str());
      continue;
    }
    appendf(&o, "showlist \"/mnt/%s/%s\"\n", s.volume.c_str(), s.name.c_str());
    appendf(&o, a == Access::kRead || s.read_only != 0 ? "rolist \"/mnt/%s/%s\"\n" : "rwlist \"/mnt/%s/%s\"\n",
            s.volume.c_str(), s.name.c_str());
  }
  for (const Entry& e : removable_) {
    if (!e.written) continue;
    const ShareInfo& s = *e.share;
    if (s.sftp == 0) {
      appendf(&o, "hidelist \"/mnt/%s\"\n", s.volume.c_str());
      continue;
    }
    if (!mark) {
      o.append("showlist \"/mnt\"\nrolist \"/mnt\"\n");
      mark = true;
    }
    const Access a = access(kind, s, identity);
    if (a == Access::kNone || !mounted("/mnt/" + s.volume)) {
      appendf(&o, "hidelist \"/mnt/%s\"\n", s.volume.c_str());
      continue;
    }
    appendf(&o, "showlist \"/mnt/%s\"\n", s.volume.c_str());
    appendf(&o, a == Access::kRead || s.read_only != 0 ? "rolist \"/mnt/%s\"\n" : "rwlist \"/mnt/%s\"\n",
            s.volume.c_str());
  }
}

}  // namespace

int generate_sftp(Model& model) {
  model.shares(ShareKind::kInternal);
  model.shares(ShareKind::kUsb);
  model.shares(ShareKind::kMc);
  announce_file(kAccessFile);
  if (install_file(kAccessFile, AccessWriter(model).text()) != 0) return -1;
  announce_file(kPamSshd);
  return install_file(kPamSshd, login_pam_stack(model.info())) != 0 ? -1 : 0;
}

}  // namespace confsmith

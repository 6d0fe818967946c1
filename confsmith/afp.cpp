// The AFP server's files: the volume list (/etc/atalk/AppleVolumes.default), its
// authentication stack (/etc/pam.d/netatalk), the server line
// (/etc/atalk/afpd.conf) and the interface file (/etc/atalk/atalkd.conf).
//
// Every share exported over AFP becomes one volume line; its four account lists
// become the volume's allow and read-only lists in the SMB list syntax.
#include <cstdio>
#include <string>
#include <string_view>

#include "confsmith.h"
#include "kestrun/base/log.h"
#include "kestrun_bin.h"
#include "utils.h"

namespace confsmith {
namespace {

constexpr char kVolumesFile[] = "/etc/atalk/AppleVolumes.default";
constexpr char kPamNetatalk[] = "/etc/pam.d/netatalk";
constexpr char kAfpdConf[] = "/etc/atalk/afpd.conf";
constexpr char kAtalkdConf[] = "/etc/atalk/atalkd.conf";
constexpr char kMnt[] = "/mnt";

// The Mac charset of each code page index (kCodePages order).
constexpr const char* kMacCharsets[23] = {
    "MAC_JAPANESE",      "MAC_ROMAN",    "MAC_CHINESE_SIMP", "MAC_KOREAN",        "MAC_CHINESE_TRAD",
    "MAC_JAPANESE",      "MAC_ROMAN",    "MAC_JAPANESE",     "MAC_JAPANESE",      "MAC_ROMAN",
    "MAC_CENTRALEUROPE", "MAC_CYRILLIC", "MAC_JAPANESE",     "MAC_ROMAN",         "MAC_TURKISH",
    "MAC_HEBREW",        "MAC_ROMAN",    "MAC_CENTRALEUROPE", "MAC_ROMAN",        "MAC_CENTRALEUROPE",
    "MAC_TURKISH",       "MAC_CENTRALEUROPE", "MAC_ROMAN"};

const char* mac_charset(int index) { return index >= 0 && index < 23 ? kMacCharsets[index] : "MAC_JAPANESE"; }

// Whether a blank of the text stands outside double quotes: the server splits
// a line's fields there (and strips the quotes it finds inside a field).
bool splits_at_blank(std::string_view text) {
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) return true;
  }
  return false;
}

// A path field: in double quotes when it holds a blank, else as it stands.
std::string path_field(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

class VolumeWriter {
 public:
  explicit VolumeWriter(Model& m) : model_(m), info_(m.info()) {}

  std::string text() {
    appendf(&out_, ":DEFAULT: options:usedots,upriv,tm perm:0666 maccharset:%s volcharset:UTF8\n",
            mac_charset(info_.codepage));
    if (info_.info_share) appendf(&out_, "%s/info \"info\" options:ro\n", kMnt);
    usb_shares();
    mc_shares();
    for (const ShareInfo& s : model_.shares(ShareKind::kInternal).records)
      if (s.afp != 0) volume(std::string(kMnt) + "/" + s.volume + "/" + s.name, s, s.read_only != 0);
    out_.append("#####END#####\n");
    return std::move(out_);
  }

 private:
  // The i-th record goes with the i-th USB mount point; every record takes a
  // number, exported or not.
  void usb_shares() {
    const int max = model_.feature("max_usbdisk", LibKestrunBin_GetMaxUsbdiskNum);
    const std::vector<ShareInfo>& usb = model_.shares(ShareKind::kUsb).records;
    for (int i = 1; i <= max && static_cast<size_t>(i) <= usb.size(); ++i) {
      const ShareInfo& s = usb[static_cast<size_t>(i) - 1];
      if (s.afp == 0) continue;
      char mount[32];
      std::snprintf(mount, sizeof mount, "/mnt/usbdisk%d", i);
      int fs = 0;
      if (mounts_.isMounted(mount, &fs) == 1)
        volume(std::string(kMnt) + "/" + s.volume, s, s.read_only != 0 || fs_is_read_only(fs));
    }
  }

  void mc_shares() {
    for (const ShareInfo& s : model_.shares(ShareKind::kMc).records) {
      if (s.afp == 0) continue;
      const std::string mount = "/mnt/" + s.volume;
      int fs = 0;
      if (mounts_.isMounted(mount, &fs) == 1) volume(mount, s, s.read_only != 0 || fs_is_read_only(fs));
    }
  }

  void volume(const std::string& path, const ShareInfo& s, bool read_only);

  Model& model_;
  const InfoSettings& info_;
  MountTable mounts_;
  std::string out_;
};

// Besides the checks every generator makes, two of this server's own: it
// expands '$' in a path or volume name into variables (user, client address,
// ...) and reads a field holding ':' as an option.
bool afp_name_rule(std::string_view name) { return name.find_first_of("$:") == std::string_view::npos; }

// The server takes a blank as the end of a field; only the account part of a
// DOMAIN+account element stands in the quotes that keep its blanks in. An
// element that would need quotes anywhere else is not written.
bool afp_account_rule(std::string_view element) {
  const std::string_view head = element.substr(0, element.find('+'));
  return head.find_first_of(" \t") == std::string_view::npos;
}

// The accounts of the appliance's own domain as bare names: "WORKGROUP+" taken
// off the front of each element (behind a group's '@'), never out of the middle
// of another name.
void strip_domain(std::string* list, const std::string& prefix) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list->find(',', pos);
    std::string_view element =
        std::string_view(*list).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (pos > 0) out += ',';
    if (!element.empty() && element.front() == '@') {
      out += '@';
      element.remove_prefix(1);
    }
    if (element.substr(0, prefix.size()) == prefix) element.remove_prefix(prefix.size());
    out.append(element);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  *list = std::move(out);
}

void VolumeWriter::volume(const std::string& path, const ShareInfo& s, bool read_only) {
  if (!share_is_safe(s, kVolumesFile, {.path_rule = afp_name_rule, .account_rule = afp_account_rule, .user_rule = smb_user_is_safe})) return;
  const bool all = all_lists_all(s);
  const bool none = s.rw_users.empty() && s.rw_groups.empty() && s.ro_users.empty() && s.ro_groups.empty();
  std::string line = path_field(path);
  appendf(&line, " \"%s\"", s.name.c_str());
  if (!all && !none) {
    std::string ro_users = s.ro_users, ro_groups = s.ro_groups, rw_users = s.rw_users, rw_groups = s.rw_groups;
    KstSambaFormatShaper(&ro_users, kShapeUsers);
    KstSambaFormatShaper(&ro_groups, kShapeGroups);
    KstSambaFormatShaper(&rw_users, kShapeUsers);
    KstSambaFormatShaper(&rw_groups, kShapeGroups);
    if (info_.domain || info_.ads) {
      // Accounts of the appliance's own domain stand as bare quoted names.
      std::string domain;
      appendf(&domain, "%s+", info_.workgroup.c_str());
      if (debug >= 0) std::printf("domain name:%s\n", domain.c_str());
      for (std::string* list : {&ro_users, &ro_groups, &rw_users, &rw_groups})
        if (!list->empty()) strip_domain(list, domain);
    }
    for (const std::string* list : {&ro_users, &ro_groups, &rw_users, &rw_groups}) {
      if (splits_at_blank(*list)) {
        kestrun::log_msg(LOG_WARNING, "share [%s] left out of %s: an account of its lists (%s) cannot be written safely",
                         printable(s.name).c_str(), kVolumesFile, printable(*list).c_str());
        return;
      }
    }
    line.append(" allow:");
    bool first = true;
    for (const std::string* list : {&ro_users, &ro_groups, &rw_users, &rw_groups}) {
      if (list->empty()) continue;
      if (!first) line.append(",");
      line.append(*list);
      first = false;
    }
    if (!ro_users.empty() || !ro_groups.empty()) {
      line.append(" rolist:").append(ro_users);
      if (!ro_users.empty() && !ro_groups.empty()) line.append(",");
      line.append(ro_groups);
    }
  }
  if (read_only) line.append(" options:ro");
  line.append("\n");
  out_.append(line);
}

constexpr const char* kPamLocal[] = {
    "#auth     required   pam_smb_auth.so debug\n", "auth      required   pam_unix.so\n",
    "#auth     required   pam_winbind.so debug\n", "account   required   pam_unix.so\n",
    "#account  required   pam_winbind.so debug\n"};
constexpr const char* kPamDomain[] = {
    "#auth     required   pam_smb_auth.so debug\n", "#auth     required   pam_unix.so\n",
    "auth      sufficient pam_winbind.so debug\n", "auth      required   pam_unix.so\n",
    "#account  required   pam_unix.so\n",          "account   sufficient pam_winbind.so debug\n",
    "account   required   pam_unix.so\n"};
constexpr const char* kPamServer[] = {
    "auth      required   pam_smb_auth.so debug\n", "#auth     required   pam_unix.so\n",
    "#auth     required   pam_winbind.so debug\n", "account   required   pam_unix.so\n",
    "#account  required   pam_winbind.so debug\n"};
constexpr const char* kPamTail[] = {"#password required   pam_cracklib.so\n",
                                    "#password required   pam_unix.so use_authtok\n",
                                    "session   required   pam_unix.so\n"};

template <size_t N>
void append_all(std::string* out, const char* const (&lines)[N]) {
  for (const char* l : lines) out->append(l);
}

std::string pam_netatalk(const InfoSettings& info) {
  std::string out = "#%PAM-1.0\n";
  switch (security_of(info)) {
    case Security::kServer: append_all(&out, kPamServer); break;
    case Security::kDomain:
    case Security::kAds: append_all(&out, kPamDomain); break;
    case Security::kShare:
    case Security::kUser: append_all(&out, kPamLocal); break;
  }
  append_all(&out, kPamTail);
  return out;
}

std::string afpd_conf(const InfoSettings& info) {
  std::string out = "- -transall -uamlist ";
  if (!info.domain && !info.ads && !info.server && info.guest_account) out.append("uams_guest.so,");
  appendf(&out, "uams_clrtxt.so,uams_dhx.so,uams_dhx2.so -maccodepage %s -unixcodepage UTF8\n",
          mac_charset(info.codepage));
  return out;
}

}  // namespace

int generate_atalk(Model& model) {
  model.shares(ShareKind::kInternal);
  model.shares(ShareKind::kUsb);
  model.shares(ShareKind::kMc);
  const InfoSettings& info = model.info();

  announce_file(kVolumesFile);
  if (install_file(kVolumesFile, VolumeWriter(model).text()) != 0) return -1;
  announce_file(kPamNetatalk);
  if (install_file(kPamNetatalk, pam_netatalk(info)) != 0) return -1;
  announce_file(kAfpdConf);
  if (install_file(kAfpdConf, afpd_conf(info)) != 0) return -1;
  announce_file(kAtalkdConf);
  const bool bridge = model.feature_onoff("SUPPORT_NETWORK_BRIDGE") == 1;
  return install_file(kAtalkdConf, bridge ? "br0\n" : "eth0\n") != 0 ? -1 : 0;
}

}  // namespace confsmith

// The FTP server's configuration (/etc/proftpd/proftpd.conf) and its
// authentication stack (/etc/pam.d/ftp).
//
// The server sees the whole /mnt tree, so the file hides and locks everything
// that is not a share, then gives each share a directory block whose limits
// follow the share's user and group lists. Each line is written exactly, with
// its indent; the server reads at most 4096 characters of a line, so long lists
// are written in pieces.
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ftp.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"
#include "utils.h"

namespace confsmith {

bool SplitToHandlableLength(std::string_view src, std::string_view sep, size_t split_len, std::string* front,
                            std::string* back) {
  if (sep.empty()) {
    std::printf("%s : sep must be specified.\n", "SplitToHandlableLength");
    return false;
  }
  if (sep.size() >= split_len) {
    std::printf("%s : Wrong condition. Requested split_len is shorter than separater length.\n",
                "SplitToHandlableLength");
    return false;
  }
  front->assign(src);
  back->clear();
  if (src.size() <= split_len) return true;
  for (size_t pos = split_len - sep.size(); pos >= 1; --pos) {
    if (src.compare(pos, sep.size(), sep) != 0) continue;
    front->assign(src.substr(0, pos));
    back->assign(src.substr(pos + sep.size()));
    break;
  }
  return true;
}

void ftp_list_line(std::string* out, std::string_view directive, std::string_view list) {
  std::string text(list), front, back;
  while (!text.empty()) {
    if (!SplitToHandlableLength(text, ",", kFtpListPiece, &front, &back)) {
      std::printf("SplitToHandlableLength failed");
      return;
    }
    out->append(directive).append(" ").append(front).append("\n");
    text.swap(back);
  }
}

bool ftp_name_is_safe(std::string_view name) {
  return name_is_safe(name) && name.find_first_of("*?") == std::string_view::npos;
}

bool ftp_account_is_safe(std::string_view element) {
  if (element.find_first_of(" \t") != std::string_view::npos) return false;
  const size_t start = element.find_first_not_of('@');
  if (start != std::string_view::npos && (element[start] == '!' || element[start] == '#')) return false;
  for (const char* keyword : {"AND", "OR", "regex"})
    if (element.size() == std::strlen(keyword) && strncasecmp(element.data(), keyword, element.size()) == 0)
      return false;
  return true;
}

bool ftp_path_is_safe(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  size_t pos = 1;
  while (pos <= path.size()) {
    const size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, slash - pos);
    // An empty part (a doubled or trailing '/') names the same folder.
    if (!part.empty() && !ftp_name_is_safe(part)) return false;
    pos = slash + 1;
  }
  return true;
}

std::string ftp_dir_arg(std::string_view path) {
  if (path.find(' ') == std::string_view::npos) return std::string(path);
  std::string quoted = "\"";
  quoted.append(path).append("\"");
  return quoted;
}

namespace {

constexpr char kProftpdConf[] = "/etc/proftpd/proftpd.conf";
constexpr char kPamFtp[] = "/etc/pam.d/ftp";

constexpr const char* kHead[] = {
    "ServerType              standalone\n",
    "DefaultServer           on\n",
    "ServerIdent             off\n",
    "\n",
    "AuthPAM                 on\n",
    "AuthPAMConfig           ftp\n",
    "AuthOrder               mod_auth_pam.c* mod_auth_unix.c\n",
    "\n",
    "Port                    21\n",
    "Umask                   000\n",
    "TimesGMT                off\n",
    "UseReverseDNS           off\n",
    "MaxInstances            100\n",
    "RootLogin               off\n",
};

constexpr const char* kTransfer[] = {
    "DefaultTransferMode     binary\n",
    "TimeoutIdle             900\n",
    "TimeoutNoTransfer       900\n",
    "TimeoutLogin            120\n",
    "ShowSymLinks            off\n",
    "\n",
    "SetEnv                  TZ :/etc/localtime\n",
    "\n",
    "<IfModule mod_lang.c>\n",
    "LangEngine              on\n",
    "UseEncoding off\n",
    "LangPath                /etc/proftpd/locale\n",
    "</IfModule>\n",
    "\n",
    "<IfModule mod_condeconv.c>\n",
    "CharsetLocal            UTF-8\n",
};

constexpr const char* kAfterCharset[] = {
    "</IfModule>\n",
    "\n",
    "ScoreboardFile          /var/log/scoreboardfile\n",
    "\n",
    "AllowStoreRestart       on\n",
    "AllowRetrieveRestart    on\n",
    "AllowOverwrite          on\n",
    "\n",
    "SocketOptions rcvBuf    131070\n",
    "SocketOptions sndBuf    131070\n",
    "\n",
    "<Directory />\n",
    "  <Limit All>\n",
    "    IgnoreHidden on\n",
    "  </Limit>\n",
    "  <Limit WRITE>\n",
    "    DenyAll\n",
    "  </Limit>\n",
    "</Directory>\n",
    "\n",
};

constexpr const char* kHiddenTail[] = {"    HideNoAccess on\n", "  <Limit ALL>\n", "    DenyAll\n", "  </Limit>\n",
                                       "</Directory>\n", "\n"};
constexpr const char* kAnonHiddenTail[] = {"    HideNoAccess on\n", "    <Limit ALL>\n", "      DenyAll\n",
                                           "    </Limit>\n", "  </Directory>\n"};

constexpr const char* kAnonymousHead[] = {
    "  <Limit All>\n",   "    IgnoreHidden on\n", "  </Limit>\n",   "  <Limit READ>\n",      "  </Limit>\n",
    "  <Limit WRITE>\n", "    DenyAll\n",         "  </Limit>\n",   "  <Limit SITE_CHMOD>\n", "    DenyAll\n",
    "  </Limit>\n",      "\n",
};

// The cipher list admits no export, SSLv2, RC4 or unauthenticated suites.
constexpr char kTlsBlock[] =
    "\n"
    "<IfModule mod_tls.c>\n"
    "TLSEngine on\n"
    "TLSProtocol SSLv23\n"
    "TLSCipherSuite HIGH:MEDIUM:!aNULL:!eNULL:!EXP:!LOW:!RC4:!SSLv2\n"
    "# Are clients required to use FTP over TLS when talking to this server?\n"
    "TLSRequired off\n"
    "# Server's certificate\n"
    "TLSRSACertificateFile /etc/apache/server.crt\n"
    "TLSRSACertificateKeyFile /etc/apache/server.key\n"
    "# Authenticate clients that want to use FTP over TLS?\n"
    "TLSVerifyClient off\n"
    "</IfModule>\n";

template <size_t N>
void put(std::string* out, const char* const (&texts)[N]) {
  for (const char* t : texts) out->append(t);
}

// A group list without the '@' that marks each element as a group; an '@'
// further in belongs to the group's name.
std::string without_at(std::string_view list) {
  std::string out;
  out.reserve(list.size());
  bool element_start = true;
  for (char c : list) {
    if (c == '@' && element_start) continue;
    element_start = c == ',';
    out += c;
  }
  return out;
}

// "a" and "b" joined by a comma, either left out when empty.
std::string joined(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "," + b;
}

class FtpWriter {
 public:
  explicit FtpWriter(Model& m)
      : model_(m),
        info_(m.info()),
        dfs_(m.msdfs()),
        groups_(m.system_groups()),
        security_(security_of(info_)),
        local_(local_accounts(info_)),
        replication_(m.feature("ftp:replication", [] { return LibKestrunBin_GetConfValByKey("SUPPORT_REPLICATION"); }) ==
                     1),
        raid_(m.feature("raid", LibKestrunBin_IsSupportRaid) == 1),
        max_arrays_(std::min(m.feature("max_array", LibKestrunBin_GetMaxArrayNum), kMaxArrays)),
        max_disks_(std::min(m.feature("max_disk", LibKestrunBin_GetMaxDiskNum), kMaxDisks)),
        max_usb_(m.feature("max_usbdisk", LibKestrunBin_GetMaxUsbdiskNum)) {
    const List<ShareInfo>& usb = m.shares(ShareKind::kUsb);
    const List<ShareInfo>& mc = m.shares(ShareKind::kMc);
    if (usb.count >= 1) usb_ = &usb.records;
    if (mc.count >= 1) mc_ = &mc.records;
    shares_ = &m.shares(ShareKind::kInternal).records;
    check_shares();
  }

  std::string proftpd_conf();
  std::string pam_ftp() const;

 private:
  void check_shares();
  void hidden_block(std::string_view path);
  void read_only_block(std::string_view path);
  void directory(const char* indent, std::string_view path);
  void volume_tail(const std::string& root);
  void lists(std::string_view directive, std::string_view list) { ftp_list_line(&out_, directive, list); }
  void group_expansion(std::string_view directive, std::string_view groups);
  const std::string& members_of(const SystemGroup& g);
  void default_users();
  void access_rules(const ShareInfo& s, bool read_only);
  void anon_hidden_tail(bool empty_line = true);
  void anon_write_tail(bool deny);
  void hide_entries(const char* folder, bool (FtpWriter::*pick)(std::string_view) const, bool log);
  bool root_entry(std::string_view name) const;
  bool stale_usb_entry(std::string_view name) const;
  void usb_shares(bool anonymous);
  void mc_shares();
  void internal_shares();
  void lvm_volumes();
  void anonymous();
  bool path_ok(const char* what, std::string_view path);
  bool ok(const ShareInfo& s) const { return left_out_.count(&s) == 0; }
  bool volume_hidden(const std::string& root) const { return hidden_volumes_.count(root) != 0; }

  Model& model_;
  const InfoSettings& info_;
  const MsdfsInfo& dfs_;
  const SystemGroups& groups_;
  const Security security_;
  const bool local_;
  const bool replication_;
  const bool raid_;
  const int max_arrays_, max_disks_, max_usb_;
  const std::vector<ShareInfo>* usb_ = nullptr;
  const std::vector<ShareInfo>* mc_ = nullptr;
  const std::vector<ShareInfo>* shares_ = nullptr;
  std::set<const ShareInfo*> left_out_;
  std::set<std::string> hidden_volumes_;  // "/mnt/VOLUME" of internal shares left out
  std::map<const SystemGroup*, std::string> members_;  // each group's members the file can carry
  MountTable mounts_;
  std::string out_;
};

// Shares the file cannot carry are left out; an internal share's folder would
// then fall back to its volume's rules, so that volume is written hidden.
void FtpWriter::check_shares() {
  const NameRules rules{.path_rule = ftp_name_is_safe, .account_rule = ftp_account_is_safe};
  for (const std::vector<ShareInfo>* list : {usb_, mc_, shares_}) {
    if (list == nullptr) continue;
    for (const ShareInfo& s : *list) {
      if (share_is_safe(s, kProftpdConf, rules)) continue;
      left_out_.insert(&s);
      if (list == shares_) hidden_volumes_.insert("/mnt/" + s.volume);
    }
  }
}

bool FtpWriter::path_ok(const char* what, std::string_view path) {
  if (ftp_path_is_safe(path)) return true;
  kestrun::log_msg(LOG_WARNING, "%s [%s] left out of %s: the name cannot be written safely", what,
                   printable(path).c_str(), kProftpdConf);
  return false;
}

void FtpWriter::directory(const char* indent, std::string_view path) {
  out_.append(indent).append("<Directory ").append(ftp_dir_arg(path)).append(">\n");
}

void FtpWriter::hidden_block(std::string_view path) {
  directory("", path);
  out_.append("    HideNoAccess on\n  <Limit ALL>\n    DenyAll\n  </Limit>\n</Directory>\n\n");
}

void FtpWriter::read_only_block(std::string_view path) {
  directory("", path);
  out_.append("  <Limit WRITE>\n    DenyAll\n  </Limit>\n</Directory>\n\n");
}

void FtpWriter::anon_hidden_tail(bool empty_line) {
  put(&out_, kAnonHiddenTail);
  if (empty_line) out_.append("\n");
}

void FtpWriter::anon_write_tail(bool deny) {
  out_.append("    <Limit WRITE>\n");
  out_.append(deny ? "      DenyAll\n" : "      AllowAll\n");
  out_.append("    </Limit>\n  </Directory>\n\n");
}

// A mounted volume root is read-only with its system folders hidden; an
// unmounted one (or one holding a share left out) is hidden.
void FtpWriter::volume_tail(const std::string& root) {
  if (mounts_.IsMounted(root) != 1) {
    hidden_block(root);
    return;
  }
  if (volume_hidden(root))
    hidden_block(root);
  else
    read_only_block(root);
  for (const char* sub : {"/spool", "/mt-daapd", "/lost+found"}) hidden_block(root + sub);
}

// A group's members as the file can carry them: a member that is not a safe
// account is left out (logged once per run).
const std::string& FtpWriter::members_of(const SystemGroup& g) {
  auto [it, fresh] = members_.try_emplace(&g);
  if (!fresh) return it->second;
  std::string& kept = it->second;
  std::string_view all = g.members;
  size_t pos = 0;
  bool first = true;
  while (pos <= all.size()) {
    const size_t comma = std::min(all.find(',', pos), all.size());
    const std::string_view m = all.substr(pos, comma - pos);
    if (!m.empty() && (!account_is_safe(m) || !ftp_account_is_safe(m))) {
      kestrun::log_msg(LOG_WARNING, "member [%s] of group [%s] left out of %s: the name cannot be written safely",
                       printable(m).c_str(), printable(g.name).c_str(), kProftpdConf);
    } else {
      if (!first) kept += ',';
      kept.append(m);
      first = false;
    }
    pos = comma + 1;
  }
  return kept;
}

// The members of each named system group, then "nobody"; the text goes out as
// list lines, so a large group never makes a line the server cannot read.
void FtpWriter::group_expansion(std::string_view directive, std::string_view names) {
  std::string text;
  size_t pos = 0;
  while (pos <= names.size()) {
    const size_t comma = std::min(names.find(',', pos), names.size());
    const std::string_view name = names.substr(pos, comma - pos);
    if (const SystemGroup* g = groups_.find(name); g != nullptr) {
      if (debug > 9) {
        std::printf("%s vs %s\n", std::string(name).c_str(), g->name.c_str());
        std::printf("%s user is %s\n", g->name.c_str(), g->members.c_str());
      }
      text.append(members_of(*g)).append(",");
    }
    pos = comma + 1;
  }
  text.append("nobody");
  lists(directive, text);
}

void FtpWriter::default_users() {
  std::string text = "admin,guest,";
  if (const SystemGroup* g = groups_.find("hdusers"); g != nullptr) text.append(members_of(*g)).append(",");
  lists("    AllowUser", text);
}

void FtpWriter::access_rules(const ShareInfo& s, bool read_only) {
  std::string& o = out_;
  if (all_lists_all(s)) {
    o.append("  <Limit WRITE>\n");
    o.append(read_only ? "    DenyAll\n" : "    AllowAll\n");
    o.append("  </Limit>\n</Directory>\n\n");
    return;
  }
  const std::string& W = s.rw_users;
  const std::string& X = s.rw_groups;
  const std::string& Y = s.ro_users;
  const std::string& Z = s.ro_groups;
  const std::string x = without_at(X), z = without_at(Z);

  o.append("  <Limit ALL>\n    DenyAll\n");
  lists("    AllowUser", Y);
  lists("    AllowUser", W);
  if (!Z.empty() || !X.empty()) {
    lists("    AllowGroup", z);
    lists("    AllowGroup", x);
    if (local_) group_expansion("    AllowUser", joined(z, x));
  }
  if (W.empty() && X.empty() && Y.empty() && Z.empty()) default_users();
  o.append("  </Limit>\n");

  o.append("  <Limit READ>\n");
  lists("    AllowUser", Y);
  if (!Z.empty()) {
    lists("    AllowGroup", z);
    if (local_) group_expansion("    AllowUser", z);
  }
  o.append("  </Limit>\n");

  o.append("  <Limit WRITE>\n");
  if (read_only) {
    o.append("    DenyAll\n");
  } else {
    o.append("    Order deny,allow\n");
    lists("    DenyUser", Y);
    if (!Z.empty()) {
      lists("    DenyGroup", z);
      if (local_) group_expansion("    DenyUser", z);
    }
    lists("    AllowUser", W);
    if (!X.empty()) {
      lists("    AllowGroup", x);
      if (local_) group_expansion("    AllowUser", x);
    }
    if (W.empty() && X.empty()) {
      if (Y.empty() && Z.empty())
        default_users();
      else
        o.append("    DenyAll\n");
    }
  }
  o.append("  </Limit>\n");
  o.append("</Directory>\n\n");
}

// Hidden blocks for the entries of a folder that `pick` selects, in name
// order; an entry the file cannot carry is left out (logged when `log`).
void FtpWriter::hide_entries(const char* folder, bool (FtpWriter::*pick)(std::string_view) const, bool log) {
  DIR* d = opendir(kestrun::sys_path(folder).c_str());
  if (d == nullptr) {
    std::printf("opendir failed\n");
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != ".." && (this->*pick)(n)) names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += n;
    if (log ? path_ok("folder", path) : ftp_path_is_safe(path)) hidden_block(path);
  }
}

// Every top-level folder but /mnt, when the server's root is "/".
bool FtpWriter::root_entry(std::string_view name) const { return name != "mnt"; }

// Mount points of USB disks the model does not have.
bool FtpWriter::stale_usb_entry(std::string_view name) const {
  if (name.substr(0, 7) != "usbdisk") return false;
  const long number = std::strtol(std::string(name.substr(7)).c_str(), nullptr, 10);
  return number < 1 || number > max_usb_;
}

// USB disk i pairs with the share at the cursor once some USB share names it.
void FtpWriter::usb_shares(bool anonymous) {
  size_t cursor = 0;
  for (int i = 1; i <= max_usb_; ++i) {
    char mount[32];
    std::snprintf(mount, sizeof mount, "/mnt/usbdisk%d", i);
    bool named = false;
    if (usb_ != nullptr)
      for (const ShareInfo& s : *usb_)
        if (s.volume == mount + 5) named = true;
    if (!named || usb_ == nullptr || cursor >= usb_->size()) {
      hidden_block(mount);
      continue;
    }
    const ShareInfo& s = (*usb_)[cursor++];
    if (debug > 9 && !anonymous) std::printf("folder : %s\n", s.volume.c_str());
    if (!ftp_name_is_safe(s.volume)) {
      // Left out (logged): its disk is hidden in its place.
      hidden_block(mount);
      continue;
    }
    int fs = 0;
    const bool mounted = mounts_.isMounted(mount, &fs) == 1;
    const bool read_only = s.read_only != 0 || fs_is_read_only(fs);
    if (anonymous) {
      directory("  ", "/mnt/" + s.volume);
      if (s.ftp == 0 || !mounted || !all_lists_all(s) || !ok(s))
        anon_hidden_tail();
      else
        anon_write_tail(read_only);
      continue;
    }
    directory("", "/mnt/" + s.volume);
    if (s.ftp == 0 || !mounted || !ok(s))
      put(&out_, kHiddenTail);
    else
      access_rules(s, read_only);
  }
}

void FtpWriter::mc_shares() {
  if (mc_ != nullptr) {
    for (const ShareInfo& s : *mc_) {
      if (!ftp_name_is_safe(s.volume)) continue;  // left out, logged
      const std::string mount = "/mnt/" + s.volume;
      directory("", mount);
      int fs = 0;
      if (s.ftp == 0 || !ok(s) || mounts_.isMounted(mount, &fs) != 1)
        put(&out_, kHiddenTail);
      else
        access_rules(s, s.read_only != 0 || fs_is_read_only(fs));
    }
  }
  model_.feature_text("MOUNT_MC_BASE", 32);
}

void FtpWriter::internal_shares() {
  if (shares_->empty()) {
    if (debug > 9) std::printf("no share folder\n");
    return;
  }
  for (const ShareInfo& s : *shares_) {
    if (!ok(s)) continue;
    if (debug > 9) std::printf("folder : %s/%s\n", s.volume.c_str(), s.name.c_str());
    directory("", "/mnt/" + s.volume + "/" + s.name);
    if (s.ftp == 0)
      put(&out_, kHiddenTail);
    else
      access_rules(s, s.read_only != 0);
  }
}

void FtpWriter::lvm_volumes() {
  if (model_.feature_onoff("SUPPORT_LVM") != 1) return;
  const std::string& base = model_.feature_text("MOUNT_LVM_BASE", 1024);
  const LvList& lv = model_.lvlist();
  if (lv.count <= 0) {
    if (path_ok("logical volume base", base)) hidden_block(base);
    return;
  }
  for (const LvVolume& v : lv.volumes) {
    const std::string root = lv_mount_point(base, v);
    if (path_ok("logical volume", root)) volume_tail(root);
  }
}

void FtpWriter::anonymous() {
  std::string& o = out_;
  o.append("<Anonymous /mnt>\n  User guest\n  Group hdusers\n");
  if (info_.guest_account) o.append("  UserAlias anonymous guest\n");
  put(&o, kAnonymousHead);

  directory("  ", "/mnt/ram");
  anon_hidden_tail();
  directory("  ", "/mnt/info");
  if (info_.info_share) {
    anon_write_tail(true);
    read_only_block("/mnt/.info");
  } else {
    anon_hidden_tail();
    hidden_block("/mnt/.info");
  }
  o.append("\n");
  if (dfs_.root_path.compare(0, 4, "/mnt") == 0 && ftp_path_is_safe(dfs_.root_path)) {
    directory("  ", dfs_.root_path);
    anon_hidden_tail();
  }
  directory("  ", "/mnt/authtest");
  anon_hidden_tail();

  char path[48];
  if (raid_) {
    for (int n = 1; n <= max_arrays_; ++n) {
      std::snprintf(path, sizeof path, "/mnt/array%d", n);
      directory("", path);
      if (info_.array_kind[n - 1] == kArrayNone) {
        anon_hidden_tail();
        continue;
      }
      volume_hidden(path) ? anon_hidden_tail() : anon_write_tail(true);
      for (const char* sub : {"/spool", "/lost+found"}) {
        directory("", std::string(path) + sub);
        anon_hidden_tail(false);
      }
      o.append("\n");
    }
  }
  for (int n = 1; n <= max_disks_; ++n) {
    const int kind = info_.disk_kind[n - 1];
    std::snprintf(path, sizeof path, "/mnt/disk%d", n);
    if (kind == 0 || (kind >= 2 && kind <= 5)) {
      directory("", path);
      anon_hidden_tail();
    } else if (kind == kDiskNormal) {
      directory("", path);
      volume_hidden(path) ? anon_hidden_tail() : anon_write_tail(true);
      for (const char* sub : {"/spool", "/mt-daapd", "/lost+found"}) {
        directory("", std::string(path) + sub);
        anon_hidden_tail(false);
      }
      o.append("\n");
    }
  }
  usb_shares(true);
  if (!shares_->empty()) {
    hide_entries("/mnt/", &FtpWriter::stale_usb_entry, false);
    model_.feature_text("MOUNT_MC_BASE", 32);
    for (const ShareInfo& s : *shares_) {
      if (!ok(s)) continue;
      directory("  ", "/mnt/" + s.volume + "/" + s.name);
      if (s.ftp == 0 || !all_lists_all(s))
        anon_hidden_tail();
      else
        anon_write_tail(s.read_only != 0);
    }
  }
  o.append("</Anonymous>\n");
}

std::string FtpWriter::proftpd_conf() {
  std::string& o = out_;
  o.append(model_.feature("rackarra", LibKestrunBin_IsRackarra) != 0 ? "ServerName              Rackarra\n"
                                                                     : "ServerName              Homarra\n");
  put(&o, kHead);
  if (replication_) {
    std::printf("SUPPORT_REPLICATION=1\n");
    o.append("DefaultRoot             /\nDefaultChdir            /mnt\nUser                    root\n"
             "Group                   root\n");
    if (local_ && security_ != Security::kServer && info_.guest_account)
      o.append("UserAlias               anonymous guest\nUserPassword            guest \"\"\n");
  } else {
    o.append("User                    nobody\nGroup                   nogroup\nDefaultRoot             /mnt\n");
  }
  put(&o, kTransfer);
  appendf(&o, "CharsetRemote           %s\n", IconvCodeCharset(info_.codepage));
  put(&o, kAfterCharset);
  if (replication_) hide_entries("/", &FtpWriter::root_entry, true);
  o.append("<Limit SITE_CHMOD>\n  DenyAll\n</Limit>\n\n");

  if (info_.info_share)
    read_only_block("/mnt/info");
  else
    hidden_block("/mnt/info");
  hidden_block("/mnt/.info");
  if (dfs_.root_path.compare(0, 4, "/mnt") == 0 && path_ok("DFS root", dfs_.root_path)) hidden_block(dfs_.root_path);
  o.append("## Hide folders\n");
  for (const char* p : {"/mnt/authtest", "/mnt/ram", "/mnt/rootfs1"}) hidden_block(p);
  o.append("####\n");

  char path[48];
  if (raid_) {
    for (int n = 1; n <= max_arrays_; ++n) {
      std::snprintf(path, sizeof path, "/mnt/array%d", n);
      if (info_.array_kind[n - 1] == kArrayNone) {
        std::printf("putting %s to HideNoAccess\n", path);
        hidden_block(path);
      } else {
        volume_tail(path);
      }
    }
  }
  for (int n = 1; n <= max_disks_; ++n) {
    const int kind = info_.disk_kind[n - 1];
    std::snprintf(path, sizeof path, "/mnt/disk%d", n);
    if (kind == kDiskNormal)
      volume_tail(path);
    else if (kind == 0 || (kind >= 2 && kind <= 7) || kind == kDiskMc)
      hidden_block(path);
  }
  lvm_volumes();
  usb_shares(false);
  hide_entries("/mnt/", &FtpWriter::stale_usb_entry, true);
  mc_shares();
  internal_shares();
  if (local_ && security_ != Security::kServer && !replication_) anonymous();
  if (model_.feature("ftp:ftps", [] { return LibKestrunBin_GetConfValByKey("SUPPORT_FTPS"); }) == 1)
    o.append(kTlsBlock);
  return std::move(out_);
}

std::string FtpWriter::pam_ftp() const { return login_pam_stack(info_); }

}  // namespace

int generate_proftpd(Model& model) {
  FtpWriter writer(model);
  announce_file(kProftpdConf);
  if (install_file(kProftpdConf, writer.proftpd_conf()) != 0) return -1;
  announce_file(kPamFtp);
  if (install_file(kPamFtp, writer.pam_ftp()) != 0) return -1;
  return 0;
}

}  // namespace confsmith

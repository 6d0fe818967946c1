// The SMB server's configuration (/etc/samba/smb.conf) and the companion
// authentication-server file (/etc/pam_smb.conf).
//
// The server reads the text as it stands, so each line is written exactly, with
// its indent and the empty lines some of them carry.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "confsmith.h"
#include "kestrun/base/log.h"
#include "kestrun_bin.h"
#include "utils.h"

namespace confsmith {
namespace {

constexpr char kSmbConf[] = "/etc/samba/smb.conf";
constexpr char kPamSmbConf[] = "/etc/pam_smb.conf";
constexpr char kMnt[] = "/mnt";
constexpr char kAddUserScript[] = "/usr/local/bin/kst_smb_useradd.pl";

void lines(std::string* out, std::initializer_list<const char*> texts) {
  for (const char* t : texts) out->append(t);
}

constexpr const char* kDomainBlockHead[] = {"    logon path =\n", "    logon home =\n", "    lm announce = False\n",
                                            "    local master = No\n", "    domain master = False\n"};
constexpr const char* kDomainBlockTail[] = {"    template shell = /bin/bash\n",     "    template homedir = /home\n",
                                            "    winbind separator = +\n",           "    winbind use default domain = yes\n",
                                            "    winbind enum users = Yes\n",        "    winbind enum groups = Yes\n"};

constexpr const char* kCommonLines[] = {
    "    passdb backend = tdbsam:/etc/samba/smbpasswd.tdb\n",
    "    encrypt passwords = Yes\n",
    "    passwd program = /usr/bin/passwd %u\n",
    ("    passwd chat = *New*password* %n\\n *Retype*new*password* %n\\n "
     "*passwd:*all*authentication*tokens*updated*successfully*\n"),
    "    unix password sync = yes\n",
    "    unix extensions = no\n",
    "    guest account = nobody\n",
    "    null passwords = yes\n",
    "    guest only = no\n",
    "    password level = 14\n",
};

constexpr const char* kFixedLines[] = {
    ("    veto files = /.AppleDesktop/Network Trash Folder/TheVolumeSettingsFolder/.AppleDouble/.AppleDB/"
     ".com.apple.timemachine.supported/\n"),
    "    delete veto files = yes\n\n",
    "    deadtime = 15\n",
    // The system's own service account is "daemon".
    "    invalid users = mail, daemon\n",
    "    admin users = root\n",
    "    username map = /etc/samba/smbusers\n\n",
    "    log level = 1\n",
    "    max log size = 0\n\n",
    "    lock directory = /etc/samba/lock\n\n",
    "    dos filetimes = Yes\n",
    "    dos filetime resolution = No\n",
    "    map archive = Yes\n",
    "    map hidden = No\n",
    "    map system = No\n",
    "    dns proxy = No\n",
    "    show add printer wizard = No\n",
};

constexpr const char* kForceModeLines[] = {
    "    force create mode = 666\n", "    force security mode = 666\n", "    force directory mode = 777\n",
    "    force directory security mode = 777\n"};

// Section names the server gives a meaning of their own: a share under one of
// them would change the server's defaults or templates instead of adding a share.
bool reserved_section(std::string_view name) {
  for (const char* r : {"global", "homes", "printers"})
    if (name.size() == std::strlen(r) && strncasecmp(name.data(), r, name.size()) == 0) return true;
  return false;
}

// Whether the server's version text names 3.6 or later (3.6.25 reads as 3.6);
// false when there is no version text.
bool server_is_36_or_later() {
  char* text = nullptr;
  std::fflush(stdout);
  ExecPipe("smbd --version", &text);
  bool later = false;
  if (text != nullptr) {
    if (const char* v = std::strstr(text, "Version "); v != nullptr) later = std::strtod(v + 8, nullptr) >= 3.6;
    std::free(text);
  }
  return later;
}

// A share's four lists in the server's list syntax. Shaped copies: the model
// stays as the settings hold it for the other generators.
struct ShapedLists {
  std::string ro_users, ro_groups, rw_users, rw_groups;
};
ShapedLists shaped(const ShareInfo& s) {
  ShapedLists l{s.ro_users, s.ro_groups, s.rw_users, s.rw_groups};
  KstSambaFormatShaper(&l.ro_users, kShapeUsers);
  KstSambaFormatShaper(&l.rw_users, kShapeUsers);
  KstSambaFormatShaper(&l.ro_groups, kShapeGroups);
  KstSambaFormatShaper(&l.rw_groups, kShapeGroups);
  return l;
}

class SmbWriter {
 public:
  explicit SmbWriter(Model& m)
      : model_(m),
        info_(m.info()),
        dfs_(m.msdfs()),
        side_(m.side_lists()),
        crawler_(m.crawler()),
        security_(security_of(info_)),
        series_(m.feature("rackarra", LibKestrunBin_IsRackarra) != 0 ? "Rackarra" : "Homarra") {
    const std::string& user = crawler_.user;
    if (user.size() >= 2) {
      if (account_is_safe(user) && smb_user_is_safe(user)) {
        crawler_user_ = smb_account_element(user, kShapeUsers);
      } else {
        kestrun::log_msg(LOG_WARNING, "crawler account [%s] left out of %s: the name cannot be written safely",
                         printable(user).c_str(), kSmbConf);
      }
    }
  }

  std::string smb_conf() {
    global();
    dfs_root();
    utility_share();
    usb_shares();
    mc_shares();
    auth_test_share();
    internal_shares();
    out_.append("#####END#####\n");
    return std::move(out_);
  }

  std::string pam_smb_conf() const {
    if (security_ != Security::kServer) return "\n";
    std::string text;
    appendf(&text, "%s,%s,%s\n", info_.workgroup.c_str(), info_.auth_server.c_str(), info_.auth_server.c_str());
    return text;
  }

 private:
  void global();
  void security();
  void printers();
  void dfs_root();
  void utility_share();
  void usb_shares();
  void mc_shares();
  void auth_test_share();
  void internal_shares();
  void removable(const ShareInfo& s, int fs);
  void internal(const ShareInfo& s);
  void header(const std::string& name);
  void comment(const ShareInfo& s, bool read_only);
  std::string value(const std::string& text, const std::string& what) const {
    return smb_value(text, what.c_str(), kSmbConf);
  }
  void valid_users_opening();
  void recycle(const ShareInfo& s);
  bool share_ok(const ShareInfo& s);
  bool section_ok(const char* what, const std::string& name);

  Model& model_;
  const InfoSettings& info_;
  const MsdfsInfo& dfs_;
  const SideLists& side_;
  const CrawlerAccount& crawler_;
  const Security security_;
  const char* const series_;
  std::string crawler_user_;
  MountTable mounts_;
  std::string out_;
};

void SmbWriter::global() {
  std::string& o = out_;
  o.append("[global]\n");
  appendf(&o, "    dos charset = %s\n", IconvCodeCharset(info_.codepage));
  lines(&o, {"    unix charset = UTF-8\n", "    display charset = UTF-8\n"});
  appendf(&o, "    netbios name = %s\n", value(info_.netbios_name, "netbios name").c_str());
  appendf(&o, "    server string = %s\n", value(info_.server_string, "server string").c_str());
  lines(&o, {"    socket options = IPTOS_LOWDELAY TCP_NODELAY\n", "    min receivefile size = 1024\n",
             "    max xmit = 65536\n", "    use sendfile = yes\n", "    allocation roundup size = 134217728\n",
             "    os level = 1\n"});
  appendf(&o, "    wins server = %s\n\n", value(info_.wins_server, "wins server").c_str());
  o.append("    wide links = yes\n");
  appendf(&o, "    workgroup = %s\n", value(info_.workgroup, "workgroup").c_str());
  security();
  for (const char* l : kCommonLines) o.append(l);
  o.append(info_.guest_account ? "    map to guest = Bad User\n\n" : "    map to guest = Never\n\n");
  for (const char* l : kFixedLines) o.append(l);
  o.append(dfs_.enabled ? "    host msdfs = Yes\n" : "    host msdfs = no\n");
  o.append("    disable spoolss = yes\n");

  if (server_is_36_or_later()) {
    if (info_.smb2) o.append("    max protocol = SMB2\n");
    lines(&o, {"    wide links = yes\n", "    lanman auth = yes\n"});
    if (security_ == Security::kServer) o.append("    paranoid server security = no\n");
  }
  o.append("    strict allocate = yes\n");
  printers();
}

void SmbWriter::security() {
  std::string& o = out_;
  const bool domain_block = security_ == Security::kDomain || security_ == Security::kAds;
  switch (security_) {
    case Security::kDomain:
      lines(&o, {"    security = domain\n", "    auth methods = guest winbind:ntdomain sam_ignoredomain\n"});
      appendf(&o, "    password server = %s\n", value(info_.dc_name, "password server").c_str());
      break;
    case Security::kAds:
      lines(&o, {"    security = ADS\n", "    auth methods = guest winbind:ntdomain sam_ignoredomain\n"});
      appendf(&o, "    realm = %s\n", value(info_.ad_realm, "realm").c_str());
      appendf(&o, "    password server = %s\n", value(info_.dc_name + "." + info_.ad_realm, "password server").c_str());
      break;
    case Security::kServer:
      lines(&o, {"    security = server\n", "    auth methods = guest smbserver sam_ignoredomain\n"});
      appendf(&o, "    password server = %s\n", value(info_.auth_server, "password server").c_str());
      if (info_.auth_user_auto_add) appendf(&o, "    add user script = %s '%%u'\n", kAddUserScript);
      break;
    case Security::kShare:
      lines(&o, {"    security = share\n", "    auth methods = guest sam\n"});
      break;
    case Security::kUser:
      lines(&o, {"    security = user\n", "    auth methods = guest sam\n"});
      break;
  }
  if (!domain_block) return;
  for (const char* l : kDomainBlockHead) o.append(l);
  if (model_.feature_onoff("SUPPORT_ELIMINATE_ADLIMIT") == 1)
    lines(&o, {"    idmap uid = 10000-20000\n", "    idmap gid = 10000-20000\n"});
  else
    lines(&o, {"    idmap uid = 10000-11000\n", "    idmap gid = 10000-11000\n"});
  for (const char* l : kDomainBlockTail) o.append(l);
}

void SmbWriter::printers() {
  std::string& o = out_;
  if (model_.feature("printer_server", LibKestrunBin_IsSupportPrinterServer) != 1 || !info_.printer_sharing) {
    o.append("    load printers = no\n");
    return;
  }
  lines(&o, {"    printcap name = /etc/printcap\n", "    load printers = yes\n", "    printing = lprng\n", "\n",
             "[lp]\n", "    comment = Network Printer for Windows\n"});
  if (model_.feature("raid", LibKestrunBin_IsSupportRaid) == 1) {
    std::string spool;
    GetSpoolDirectory(model_.settings(), &spool);
    appendf(&o, "    path = %s/spool/samba\n", spool.c_str());
  } else {
    appendf(&o, "    path = %s/disk1/spool/samba\n", kMnt);
  }
  lines(&o, {"    print command = /usr/bin/lpr -Plp -r %s\n", "    printer admin = admin\n",
             "    use client driver = Yes\n", "    browsable = yes\n", "    printable = yes\n", "    public = yes\n"});
}

bool SmbWriter::section_ok(const char* what, const std::string& name) {
  if (name_is_safe(name) && !reserved_section(name)) return true;
  kestrun::log_msg(LOG_WARNING, "%s [%s] left out of %s: the name cannot be written safely", what,
                   printable(name).c_str(), kSmbConf);
  return false;
}

void SmbWriter::dfs_root() {
  if (!dfs_.enabled || !section_ok("DFS root", dfs_.root_name)) return;
  std::string& o = out_;
  appendf(&o, "[%s]\n", dfs_.root_name.c_str());
  appendf(&o, "    comment = %s DFS folder\n", series_);
  lines(&o, {"    browsable = Yes\n", "    printable = No\n", "    writable = No\n", "    guest ok = Yes\n"});
  if (!dfs_.root_as_link) {
    appendf(&o, "    path = %s\n", value(dfs_.root_path, "DFS root path").c_str());
    o.append("    msdfs root = Yes\n");
    return;
  }
  o.append("    msdfs root = Yes\n");
  // A UNC path is stored with two leading backslashes; the proxy takes one.
  const std::string unc = dfs_.links.empty() ? std::string() : dfs_.links.front().unc1;
  appendf(&o, "    msdfs proxy = %s\n", value(unc.size() > 1 ? unc.substr(1) : "", "DFS proxy").c_str());
}

void SmbWriter::utility_share() {
  if (!info_.info_share) return;
  std::string& o = out_;
  o.append("[info]\n");
  appendf(&o, "    comment = %s Utilities\n", series_);
  appendf(&o, "    path = %s/info\n", kMnt);
  lines(&o, {"    browsable = yes\n", "    printable = no\n", "    writable = no\n", "    guest ok = yes\n",
             "    csc policy = disable\n"});
}

// A share whose name, volume or account lists cannot be carried by the file is
// left out (logged); the rest of the file is still written.
bool SmbWriter::share_ok(const ShareInfo& s) {
  return share_is_safe(s, kSmbConf, {.name_rule = [](std::string_view n) { return !reserved_section(n); },
                                     .user_rule = smb_user_is_safe});
}

// A share that its visibility record hides is listed under its name and '$'.
void SmbWriter::header(const std::string& name) {
  const ShareHidden* h = side_.hidden(name);
  appendf(&out_, h != nullptr && !h->visible ? "[%s$]\n" : "[%s]\n", name.c_str());
}

// A comment that ends in a backslash is left out; the share stays.
void SmbWriter::comment(const ShareInfo& s, bool read_only) {
  const std::string text = read_only ? s.comment + "(Read Only)" : s.comment;
  appendf(&out_, "    comment = %s\n", value(text, "comment of share [" + s.name + "]").c_str());
}

void SmbWriter::valid_users_opening() {
  if (!crawler_user_.empty())
    appendf(&out_, "    valid users = %s, ", crawler_user_.c_str());
  else
    out_.append("    valid users = ");
}

void SmbWriter::usb_shares() {
  const List<ShareInfo>& usb = model_.shares(ShareKind::kUsb);
  if (usb.count < 1) return;
  const int max = model_.feature("max_usbdisk", LibKestrunBin_GetMaxUsbdiskNum);
  // The i-th record goes with the i-th USB mount point, whatever its volume says.
  for (int i = 1; i <= max && static_cast<size_t>(i) <= usb.records.size(); ++i) {
    const ShareInfo& s = usb.records[static_cast<size_t>(i) - 1];
    if (s.smb == 0) continue;
    char mount[32];
    std::snprintf(mount, sizeof mount, "/mnt/usbdisk%d", i);
    int fs = 0;
    if (mounts_.isMounted(mount, &fs) == 1) removable(s, fs);
  }
}

void SmbWriter::mc_shares() {
  const List<ShareInfo>& mc = model_.shares(ShareKind::kMc);
  if (mc.count < 1) return;
  for (const ShareInfo& s : mc.records) {
    if (s.smb == 0) continue;
    int fs = 0;
    if (mounts_.isMounted(std::string("/mnt/") + s.volume, &fs) == 1) removable(s, fs);
  }
}

void SmbWriter::removable(const ShareInfo& s, int fs) {
  if (!share_ok(s)) return;
  std::string& o = out_;
  const bool read_only = s.read_only != 0 || fs_is_read_only(fs);
  header(s.name);
  comment(s, read_only);
  appendf(&o, "    path = %s/%s\n", kMnt, s.volume.c_str());
  lines(&o, {"    browsable = yes\n", "    printable = no\n"});
  o.append(read_only ? "    writable = no\n" : "    writable = yes\n");

  if (all_lists_all(s)) {
    o.append("    guest ok = yes\n");
  } else {
    // Shaped as on internal shares: every account whole, groups marked.
    const ShapedLists l = shaped(s);
    valid_users_opening();
    for (const std::string* list : {&l.ro_users, &l.ro_groups, &l.rw_users})
      if (!list->empty()) o.append(*list).append(",");
    if (!l.rw_groups.empty()) o.append(l.rw_groups);
    o.append("\n");
    if (!l.ro_users.empty() || !l.ro_groups.empty()) {
      o.append("    read list = ");
      if (!l.ro_users.empty()) o.append(l.ro_users).append(",");
      if (!l.ro_groups.empty()) o.append(l.ro_groups);
      o.append("\n");
    }
  }
  for (const char* l : kForceModeLines) o.append(l);
  o.append("    csc policy = disable\n");
  recycle(s);
}

void SmbWriter::auth_test_share() {
  if (security_ != Security::kServer || !info_.auth_user_auto_add || !info_.auth_test) return;
  if (!section_ok("authentication test folder", info_.auth_test_folder)) return;
  std::string& o = out_;
  appendf(&o, "[%s]\n", info_.auth_test_folder.c_str());
  appendf(&o, "    comment = %s authentication test folder\n", series_);
  appendf(&o, "    path = %s\n", "/mnt/authtest");
  lines(&o, {"    browsable = yes\n", "    printable = no\n", "    writable = no\n", "    guest ok = no\n",
             "    csc policy = disable\n"});
}

void SmbWriter::internal_shares() {
  for (const ShareInfo& s : model_.shares(ShareKind::kInternal).records)
    if (s.smb != 0) internal(s);
}

void SmbWriter::internal(const ShareInfo& s) {
  if (!share_ok(s)) return;
  std::string& o = out_;
  header(s.name);
  comment(s, s.read_only != 0);
  appendf(&o, "    path = %s/%s/%s\n", kMnt, s.volume.c_str(), s.name.c_str());
  lines(&o, {"    browsable = yes\n", "    printable = no\n"});
  o.append(s.read_only != 0 ? "    writable = no\n" : "    writable = yes\n");

  if (all_lists_all(s)) {
    if (security_ == Security::kShare)
      lines(&o, {"    guest ok = no\n", "    username = admin\n", "    valid users = admin\n"});
    else
      o.append("    guest ok = yes\n");
  } else {
    const ShapedLists l = shaped(s);
    const std::string &ro_users = l.ro_users, &ro_groups = l.ro_groups, &rw_users = l.rw_users,
                      &rw_groups = l.rw_groups;
    valid_users_opening();
    bool first = true;
    for (const std::string* list : {&ro_users, &ro_groups, &rw_users, &rw_groups}) {
      if (list->empty()) continue;
      if (!first) o.append(",");
      o.append(*list);
      first = false;
    }
    o.append("\n");
    if (!ro_users.empty() || !ro_groups.empty()) {
      o.append("    read list = ");
      if (!ro_users.empty()) o.append(ro_users);
      if (!ro_groups.empty()) o.append(",").append(ro_groups);
      o.append("\n");
    }
  }
  for (const char* l : kForceModeLines) o.append(l);
  if (const Offline* off = side_.offline(s.name); off != nullptr) {
    if (off->enabled)
      appendf(&o, "    csc policy = %s\n", value(off->policy, "csc policy of share [" + s.name + "]").c_str());
    else
      o.append("    csc policy = disable\n");
  }
  recycle(s);
  appendf(&o, "###%s###\n", s.name.c_str());
}

void SmbWriter::recycle(const ShareInfo& s) {
  if (!side_.vfs(s.name).trash && s.trash == 0) return;
  std::string& o = out_;
  const bool admin = info_.recycle_admin;
  appendf(&o, "    vfs objects = %s\n", admin ? "recycleplus" : "recycle");
  lines(&o, {"    recycle:repository = trashbox\n", "    recycle:keeptree = 1\n", "    recycle:versions = 1\n"});
  appendf(&o, "    recycle:directory_mode = %s\n", admin ? "775" : "777");
  o.append("    recycle:minsize = 1\n");
  if (admin && model_.feature_onoff("SUPPORT_RECYCLE_ADMIN") == 1)
    lines(&o, {"    recycle:force_owner_user = admin\n", "    recycle:force_owner_group = admin\n",
               "    recycle:file_mode = 664\n"});
}

}  // namespace

int generate_samba(Model& model) {
  model.shares(ShareKind::kInternal);
  model.shares(ShareKind::kUsb);
  model.shares(ShareKind::kMc);
  SmbWriter writer(model);

  announce_file(kSmbConf);
  if (install_file(kSmbConf, writer.smb_conf()) != 0) return -1;
  announce_file(kPamSmbConf);
  if (install_file(kPamSmbConf, writer.pam_smb_conf()) != 0) return -1;
  return 0;
}

}  // namespace confsmith

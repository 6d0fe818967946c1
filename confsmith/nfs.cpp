// The NFS export table (/etc/exports) and the search crawler's configuration:
// the internal shares marked for each in the services side list.
#include <algorithm>
#include <cstdio>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/private_file.h"
#include "system_services.h"
#include "utils.h"

namespace confsmith {
namespace {

constexpr char kExports[] = "/etc/exports";
constexpr char kCrawlerConf[] = "/usr/local/lantern/etc/lantern/crawler.conf";
// The local index service the crawler reports to.
constexpr char kIndexUri[] = "http://127.0.0.1:1978/";

// Whether a share's name (and volume, where it is written) can stand in a path
// of the file; a share left out is logged.
bool share_is_safe(const ShareInfo& share, const char* file, bool with_volume) {
  if (name_is_safe(share.name) && (!with_volume || name_is_safe(share.volume))) return true;
  kestrun::log_msg(LOG_WARNING, "share [%s] on [%s] left out of %s: the name cannot be written safely",
                   printable(share.name).c_str(), printable(share.volume).c_str(), file);
  return false;
}

// The index service's password: the first line of a regular file of root that
// no one else may read, never followed through a symlink. Empty without one.
std::string index_password() {
  std::string text;
  const kestrun::PrivateFile got = kestrun::read_private_file(kestrun::sys_path(kLanternIndexPasswordFile), 256, &text);
  if (got != kestrun::PrivateFile::kOk) {
    kestrun::log_msg(LOG_NOTICE, "%s: %s; the index service password is left empty", kCrawlerConf,
                     got == kestrun::PrivateFile::kMissing ? "no password file"
                                                           : "the password file is not a private file of root");
    return {};
  }
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) {
    // Only the first line; what follows is wiped.
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\0');
    text.resize(end);
  }
  return text;
}

}  // namespace

void load_nfs_info(SettingsStore& s, NfsInfo* nfs) {
  *nfs = NfsInfo{};
  LoadConfFileString(s, kNfsInfoFile, "nfs_networkaddress", &nfs->network, 32);
  LoadConfFileString(s, kNfsInfoFile, "nfs_subnetmask", &nfs->netmask, 32);
  LoadConfFileString(s, kNfsInfoFile, "nfs_guestpermission", &nfs->guest_permission, 32);
}

int generate_nfs(Model& model) {
  NfsInfo nfs;
  load_nfs_info(model.settings(), &nfs);
  const List<ShareInfo>& shares = model.shares(ShareKind::kInternal);
  const SideLists& side = model.side_lists();

  // The clients: a network and a mask the server reads as such, never a host
  // pattern or a word of its own.
  const bool clients_ok = is_dotted_quad(nfs.network) && (is_dotted_quad(nfs.netmask) || is_prefix_length(nfs.netmask));
  const char* options = nfs.guest_permission == "on" ? "(rw,sync,all_squash,anonuid=99,anongid=99,no_subtree_check)"
                                                     : "(rw,sync,no_root_squash,no_subtree_check)";
  std::string out;
  bool clients_logged = false;
  for (const ShareInfo& share : shares.records) {
    if (!side.vfs(share.name).nfs) continue;
    if (!clients_ok) {
      if (!clients_logged)
        kestrun::log_msg(LOG_WARNING, "exports left out of %s: network [%s] and mask [%s] are not an address and a mask",
                         kExports, printable(nfs.network).c_str(), printable(nfs.netmask).c_str());
      clients_logged = true;
      continue;
    }
    if (!share_is_safe(share, kExports, true)) continue;
    std::string path;
    appendf(&path, "/mnt/%s/%s", share.volume.c_str(), share.name.c_str());
    // A blank would end the path: the server would export the folder before it
    // to a host named by the rest.
    if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
    appendf(&out, "%s %s/%s%s\n", path.c_str(), nfs.network.c_str(), nfs.netmask.c_str(), options);
  }
  announce_file(kExports);
  return install_file(kExports, out);
}

int generate_lantern(Model& model) {
  const CrawlerAccount& account = model.crawler();
  const List<ShareInfo>& shares = model.shares(ShareKind::kInternal);
  const SideLists& side = model.side_lists();

  std::string password = index_password();
  std::string out = "verbose-level = 1\n";
  appendf(&out, "index-uri = %s\n", kIndexUri);
  out += "index-user = admin\n";
  appendf(&out, "index-password = %s\n", password.c_str());
  std::fill(password.begin(), password.end(), '\0');
  out +=
      "filter-timeout = 10\n"
      "filter-command-timeout = 10\n"
      "filter-command-path = /usr/local/lantern/bin:/usr/bin:/bin\n"
      "filter-tmpdir = /usr/local/lantern/var/tmp\n"
      "target-uris =\n";
  for (const ShareInfo& share : shares.records) {
    if (!side.vfs(share.name).lantern) continue;
    if (!share_is_safe(share, kCrawlerConf, false)) continue;
    const ShareHidden* hidden = side.hidden(share.name);
    const bool visible = hidden == nullptr || hidden->visible;
    appendf(&out, visible ? "\tsmb://%s/%s/\n" : "\tsmb://%s/%s$/\n", account.hostname.c_str(), share.name.c_str());
  }
  appendf(&out, "target-user = %s\n", account.user.c_str());
  appendf(&out, "target-password = %s\n", account.password.c_str());
  announce_file(kCrawlerConf);
  const int r = install_file(kCrawlerConf, out, kPrivateMode);
  std::fill(out.begin(), out.end(), '\0');
  return r;
}

}  // namespace confsmith

// Unpacking a received archive into /boot, in this process: the passwords never
// travel on a command line. The archive is listed first and refused whole when
// any entry could land outside /boot or is anything but a file or a folder; it
// is unpacked into a temporary folder inside /boot, and its files are moved into
// place only when every entry unpacked with one password.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/private_file.h"
#include "service/daemon.h"
#include "service/firmup.h"

namespace lanagent {

using kestrun::debug_print;
using kestrun::log_msg;

namespace {

constexpr size_t kCopyPiece = 1 << 20;
constexpr size_t kPasswordFileMax = 4096;

// Candidate passwords, wiped when they go.
struct Passwords {
  std::vector<std::string> list;
  ~Passwords() {
    for (std::string& p : list) explicit_bzero(p.data(), p.size());
  }
};

// The archive passwords: keys password1 to password4 of the root-only settings
// file, each stored with every byte raised by the file's `offset` (0 when absent).
void read_passwords(Passwords* out) {
  std::string text;
  const std::string path = kestrun::sys_path(kArchivePasswordFile);
  const kestrun::PrivateFile r = kestrun::read_private_file(path, kPasswordFileMax, &text);
  if (r == kestrun::PrivateFile::kNotPrivate)
    log_msg(LOG_NOTICE, "%s must be a file of this user readable by it alone: ignored\n", kArchivePasswordFile);
  if (r != kestrun::PrivateFile::kOk) return;
  struct Line {
    std::string key, value;
    ~Line() { explicit_bzero(value.data(), value.size()); }
  };
  std::vector<Line> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) lines.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    start = end + 1;
  }
  explicit_bzero(text.data(), text.size());
  unsigned offset = 0;
  for (const Line& l : lines)
    if (l.key == "offset") offset = static_cast<unsigned>(std::strtoul(l.value.c_str(), nullptr, 0)) & 0xff;
  for (int i = 1; i <= kArchivePasswords; ++i) {
    const std::string key = "password" + std::to_string(i);
    for (const Line& l : lines) {
      if (l.key != key || l.value.empty()) continue;
      if (l.value.size() > kMaxArchivePassword) {
        log_msg(LOG_NOTICE, "%s: %s is longer than %zu characters: ignored\n", kArchivePasswordFile, key.c_str(),
                kMaxArchivePassword);
        continue;
      }
      std::string clear = l.value;
      for (char& c : clear) c = static_cast<char>(static_cast<unsigned char>(c) - offset);
      out->list.push_back(std::move(clear));
    }
  }
}

struct Entry {
  zip_uint64_t index;
  std::vector<std::string> parts;  // the path's components
  bool dir;
  mode_t mode;
};

std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The entries, or nullopt when one of them is refused.
std::optional<std::vector<Entry>> list_entries(zip_t* za) {
  std::vector<Entry> entries;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(za, index, 0);
    if (name == nullptr || name[0] == '\0') return std::nullopt;
    const std::string_view text(name);
    Entry e{index, components(text), text.back() == '/', 0644};
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const mode_t mode = static_cast<mode_t>(attributes >> 16);
      const mode_t type = mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) {
        log_msg(LOG_NOTICE, ">%s: link or special file in the archive: %s\n", "DecodeEncriptedFile", name);
        return std::nullopt;
      }
      if (type == S_IFDIR) e.dir = true;
      if (mode & 0111) e.mode = 0755;
    }
    bool dotdot = false;
    for (const std::string& p : e.parts) dotdot |= p == "..";
    if (text.front() == '/' || dotdot) {
      log_msg(LOG_NOTICE, ">%s: name outside the folder in the archive: %s\n", "DecodeEncriptedFile", name);
      return std::nullopt;
    }
    if (e.parts.empty()) continue;  // the archive's own top folder
    entries.push_back(std::move(e));
  }
  return entries;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder `name` inside `dir`, made when missing; never through a symlink.
Fd sub_dir(int dir, const std::string& name, bool create) {
  if (create && mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
  return Fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool unpack_entry(zip_t* za, const Entry& e, int top, const char* password, char* buf) {
  Fd dir(dup(top));
  const size_t folders = e.dir ? e.parts.size() : e.parts.size() - 1;
  for (size_t i = 0; i < folders && dir.get() >= 0; ++i) dir = sub_dir(dir.get(), e.parts[i], true);
  if (dir.get() < 0) return false;
  if (e.dir) return true;
  zip_file_t* zf = zip_fopen_index_encrypted(za, e.index, 0, password);
  if (zf == nullptr) return false;
  Fd out(openat(dir.get(), e.parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, e.mode));
  bool ok = out.get() >= 0;
  while (ok) {
    const zip_int64_t n = zip_fread(zf, buf, kCopyPiece);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out.get(), buf, static_cast<size_t>(n));
  }
  // Closing checks the data (a wrong password shows as a CRC error at the latest here).
  const bool checked = zip_fclose(zf) == 0;
  ok = ok && checked && fsync(out.get()) == 0;
  return ok;
}

bool unpack_all(zip_t* za, const std::vector<Entry>& entries, int top, const char* password) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kCopyPiece]);
  if (buf == nullptr) return false;
  for (const Entry& e : entries) {
    if (!unpack_entry(za, e, top, password, buf.get())) return false;
    ServicePollSignals();
  }
  return true;
}

// Moves the unpacked tree `src` into `dst`, merging folders that exist there
// and replacing files. With apply off it only checks that nothing is in the
// way (a folder where a file goes, or a file or link where a folder goes).
bool merge(int src, int dst, bool apply) {
  // A description of its own: a dup would share (and leave at the end) the
  // listing position of `src`.
  const int listing = openat(src, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (const dirent* de = readdir(d)) {
    const std::string_view n(de->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  for (const std::string& name : names) {
    struct stat from {}, to {};
    if (fstatat(src, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool exists = fstatat(dst, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    if (S_ISDIR(from.st_mode) && exists) {
      if (!S_ISDIR(to.st_mode)) return false;
      Fd s = sub_dir(src, name, false), t = sub_dir(dst, name, false);
      ok = s.get() >= 0 && t.get() >= 0 && merge(s.get(), t.get(), apply);
    } else if (exists && S_ISDIR(to.st_mode)) {
      return false;
    } else if (apply) {
      ok = renameat(src, name.c_str(), dst, name.c_str()) == 0;
    }
    if (!ok) return false;
  }
  return true;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// One attempt with one password: the whole archive into a fresh temporary
// folder inside /boot, then into place. Returns false (and leaves /boot as it
// was) when any entry fails.
bool unpack_with(zip_t* za, const std::vector<Entry>& entries, const char* password, bool* in_the_way) {
  const std::string boot = kestrun::sys_path(kBootDir);
  std::string tmp = boot + "/.unpack-XXXXXX";
  if (mkdtemp(tmp.data()) == nullptr) return false;
  Fd top(open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Fd target(open(boot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool ok = top.get() >= 0 && target.get() >= 0 && unpack_all(za, entries, top.get(), password);
  if (ok) {
    *in_the_way = !merge(top.get(), target.get(), false);
    ok = !*in_the_way && merge(top.get(), target.get(), true);
    if (ok) fsync(target.get());
  }
  remove_tree(tmp);
  return ok;
}

}  // namespace

Unpacked DecodeEncriptedFile(const std::string& path) {
  const int fd = open(kestrun::sys_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int error = 0;
  zip_t* za = fd >= 0 ? zip_fdopen(fd, ZIP_RDONLY, &error) : nullptr;
  if (za == nullptr || zip_get_num_entries(za, 0) <= 0) {
    if (za != nullptr) zip_discard(za);
    else if (fd >= 0) close(fd);
    debug_print(">%s:not encrypted.\n", "DecodeEncriptedFile");
    return Unpacked::kNotArchive;
  }
  Unpacked result = Unpacked::kFailed;
  if (const auto entries = list_entries(za)) {
    Passwords passwords;
    read_passwords(&passwords);
    std::vector<const char*> tries;
    for (const std::string& p : passwords.list) tries.push_back(p.c_str());
    if (tries.empty()) tries.push_back(nullptr);  // an archive without a password
    for (const char* password : tries) {
      bool in_the_way = false;
      if (unpack_with(za, *entries, password, &in_the_way)) {
        result = Unpacked::kDone;
        break;
      }
      if (in_the_way) {
        log_msg(LOG_NOTICE, ">%s: a file or folder of /boot is in the way\n", "DecodeEncriptedFile");
        break;
      }
    }
  }
  zip_discard(za);
  return result;
}

}  // namespace lanagent

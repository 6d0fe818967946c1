#include "protocol/auth.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrun/base/clock.h"
#include "kestrun/base/log.h"
#include "kestrun/base/paths.h"
#include "kestrun/base/private_file.h"
#include "kestrun_bin.h"
#include "protocol/transport.h"

namespace lanagent {

using kestrun::debug_print;

ConnectionKeyList g_key_top;
GuessLimit g_guess_limit;

namespace {

// Who set the permit or the authenticated state.
struct AuthState {
  bool permit = false;
  Requester permitted;
  int64_t permit_used = 0;  // when it was opened or last granted a request
  bool authenticated = false;
  Requester authenticated_by;
};

AuthState g_auth;

Requester current_requester() { return AcpRequester(); }

// A random key that is not 0, from the system's random source; 0 when it fails.
uint32_t random_key() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t k = 0;
    ssize_t n;
    do {
      n = getrandom(&k, sizeof k, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof k)) return 0;
    if (k != 0) return k;
  }
  return 0;
}

// Zeroes a clear password when it goes out of scope.
struct ClearText {
  char text[kClearPasswordBuffer] = {};
  ~ClearText() { explicit_bzero(text, sizeof text); }
};

// The stored hash of `user` from the password database, or from the shadow
// database when the password field says the hash lives there.
bool stored_hash(const char* user, std::string* hash) {
  std::vector<char> buf(16384);
  FILE* fp = std::fopen(kestrun::sys_path("/etc/passwd").c_str(), "re");
  if (fp == nullptr) return false;
  bool found = false;
  passwd pw{};
  passwd* entry = nullptr;
  while (fgetpwent_r(fp, &pw, buf.data(), buf.size(), &entry) == 0) {
    if (std::strcmp(entry->pw_name, user) != 0) continue;
    found = true;
    *hash = entry->pw_passwd != nullptr ? entry->pw_passwd : "";
    break;
  }
  std::fclose(fp);
  if (!found) return false;
  if (*hash != "x" && *hash != "*") return true;

  fp = std::fopen(kestrun::sys_path("/etc/shadow").c_str(), "re");
  if (fp == nullptr) return true;
  spwd sp{};
  spwd* sentry = nullptr;
  while (fgetspent_r(fp, &sp, buf.data(), buf.size(), &sentry) == 0) {
    if (std::strcmp(sentry->sp_namp, user) != 0) continue;
    *hash = sentry->sp_pwdp != nullptr ? sentry->sp_pwdp : "";
    break;
  }
  std::fclose(fp);
  explicit_bzero(buf.data(), buf.size());
  return true;
}

// The service password's hash: the first line of its file, used only when the
// file is a regular file of the daemon's user that no one else can read.
bool service_hash(std::string* hash) {
  std::string text;
  switch (kestrun::read_private_file(kestrun::sys_path(kServicePasswordFile), 511, &text)) {
    case kestrun::PrivateFile::kMissing:
      kestrun::log_msg(LOG_NOTICE, "no service password (%s): the one-command permit stays closed\n",
                       kServicePasswordFile);
      return false;
    case kestrun::PrivateFile::kNotPrivate:
      kestrun::log_msg(LOG_NOTICE, "%s must be a file of this user readable by it alone: ignored\n",
                       kServicePasswordFile);
      return false;
    case kestrun::PrivateFile::kOk:
      break;
  }
  hash->assign(text, 0, strcspn(text.c_str(), "\r\n"));
  explicit_bzero(text.data(), text.size());
  return !hash->empty();
}

void clear_authenticated() {
  g_auth.authenticated = false;
  g_auth.authenticated_by = {};
}

uint32_t descramble_field_check(const uint8_t* field, size_t len, int (*check)(const char*), char* out) {
  ClearText clear;
  DescramblePassword(clear.text, field, len, GetConnectionKey(AcpRequesterId()));
  if (out != nullptr) std::memcpy(out, clear.text, kClearPasswordBuffer);
  return check(clear.text) == 0 ? ACP_RESULT_OK : ACP_RESULT_PASSWORD;
}

// A password check that a guesser pays for: refused unchecked while the
// sender's MAC address is paused, and counted when wrong.
uint32_t guarded_check(const uint8_t* field, size_t len, int (*check)(const char*), const char* who) {
  const MacAddr& mac = AcpRequesterId();
  const int64_t now = kestrun::clock_now();
  if (g_guess_limit.paused(mac, now)) {
    debug_print(">%s:too many wrong passwords, not checked\n", who);
    return ACP_RESULT_PASSWORD;
  }
  const uint32_t r = descramble_field_check(field, len, check, nullptr);
  if (r != ACP_RESULT_OK) {
    debug_print(">%s:Password Fail!!!\n", who);
    g_guess_limit.wrong(mac, now);
  }
  return r;
}

// Ends a permit that has gone unused for kPermitIdleLimit, with the holder's
// authenticated state: a client that vanished must not leave them behind for
// whoever claims its addresses next.
void end_idle_permit() {
  if (!g_auth.permit) return;
  const int64_t now = kestrun::clock_now();
  if (static_cast<uint64_t>(now - g_auth.permit_used) < static_cast<uint64_t>(kPermitIdleLimit)) return;
  kestrun::log_msg(LOG_NOTICE, "one-command permit of %s unused for %lld seconds: closed\n",
                   MacText(g_auth.permitted.id.data()).c_str(), static_cast<long long>(kPermitIdleLimit));
  if (g_auth.authenticated && g_auth.authenticated_by == g_auth.permitted) clear_authenticated();
  DisableOneCommand();
}

// The scrambled field at byte 8 of the current request's payload.
std::array<uint8_t, kPasswordFieldLen> request_field() {
  const auto payload = AcpPayload();
  return DecodeACPSpecial(payload.data(), payload.size()).password_field();
}

}  // namespace

// ---- keys ----------------------------------------------------------------------

void ConnectionKeyList::CleanKey(int64_t now) {
  std::erase_if(entries_, [now](const KeyEntry& e) { return static_cast<uint64_t>(now - e.created) > kKeyMaxAge; });
}

uint32_t ConnectionKeyList::get(const MacAddr& mac, int64_t now) {
  CleanKey(now);
  for (const KeyEntry& e : entries_)
    if (e.mac == mac) return e.key;
  return 0;
}

uint32_t ConnectionKeyList::make(const MacAddr& mac, int64_t now) {
  if (const uint32_t k = get(mac, now); k != 0) return k;
  const uint32_t k = random_key();
  if (k == 0) return 0;
  if (entries_.size() >= kMaxConnectionKeys) entries_.pop_back();  // the oldest
  entries_.push_front({mac, k, now});
  return k;
}

uint32_t GetConnectionKey(const MacAddr& mac) { return g_key_top.get(mac, kestrun::clock_now()); }
uint32_t MakeConnectionKey(const MacAddr& mac) { return g_key_top.make(mac, kestrun::clock_now()); }

// ---- wrong passwords -----------------------------------------------------------

namespace {
bool younger_than(int64_t then, int64_t now, int64_t limit) {
  return static_cast<uint64_t>(now - then) < static_cast<uint64_t>(limit);
}
}  // namespace

bool GuessLimit::pause_runs(const Entry& e, int64_t now) {
  return e.pausing && younger_than(e.paused_at, now, kGuessPause);
}

// Neither paused nor holding a failure that still counts.
bool GuessLimit::stale(const Entry& e, int64_t now) {
  return !pause_runs(e, now) && (e.count == 0 || !younger_than(e.failed[e.count - 1], now, kGuessWindow));
}

bool GuessLimit::paused(const MacAddr& mac, int64_t now) {
  for (Entry& e : entries_) {
    if (e.mac != mac) continue;
    if (pause_runs(e, now)) return true;
    e.pausing = false;
    return false;
  }
  return false;
}

GuessLimit::Entry& GuessLimit::entry_for(const MacAddr& mac, int64_t now) {
  for (Entry& e : entries_)
    if (e.mac == mac) return e;
  if (entries_.size() >= kMaxGuessEntries) {
    std::erase_if(entries_, [now](const Entry& e) { return stale(e, now); });
    if (entries_.size() >= kMaxGuessEntries) {
      // Full of live entries (a flood of made-up addresses): the one whose last
      // failure is oldest goes, a running pause only when every entry has one,
      // so that a flood cannot free a paused address early.
      auto victim = std::min_element(entries_.begin(), entries_.end(), [now](const Entry& a, const Entry& b) {
        const bool pa = pause_runs(a, now), pb = pause_runs(b, now);
        if (pa != pb) return !pa;
        const int64_t ta = pa ? a.paused_at : a.failed[a.count - 1];
        const int64_t tb = pb ? b.paused_at : b.failed[b.count - 1];
        return ta < tb;
      });
      entries_.erase(victim);
    }
  }
  entries_.push_back({});
  entries_.back().mac = mac;
  return entries_.back();
}

void GuessLimit::wrong(const MacAddr& mac, int64_t now) {
  Entry& e = entry_for(mac, now);
  if (pause_runs(e, now)) return;
  e.pausing = false;
  // Only the failures of the last window count.
  size_t keep = 0;
  for (size_t i = 0; i < e.count; ++i)
    if (younger_than(e.failed[i], now, kGuessWindow)) e.failed[keep++] = e.failed[i];
  e.count = keep;
  e.failed[e.count++] = now;
  if (e.count < kGuessLimit) return;
  e.count = 0;
  e.pausing = true;
  e.paused_at = now;
  kestrun::log_msg(LOG_NOTICE, "%zu wrong passwords from %s: its password checks pause for %lld seconds\n",
                   kGuessLimit, MacText(mac.data()).c_str(), static_cast<long long>(kGuessPause));
}

// ---- passwords -----------------------------------------------------------------

bool hash_matches(const char* text, const std::string& hash) {
  if (hash.empty()) return false;
  auto data = std::make_unique<crypt_data>();
  // crypt_rn: the same hashing as crypt_r, NULL on failure, and no sanitizer
  // interceptor in the way.
  const char* got = crypt_rn(text, hash.c_str(), data.get(), static_cast<int>(sizeof *data));
  bool same = false;
  if (got != nullptr && got[0] != '*') {
    const size_t n = std::strlen(got);
    if (n == hash.size()) {
      unsigned char diff = 0;
      for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(got[i] ^ hash[i]);
      same = diff == 0;
    }
  }
  explicit_bzero(data.get(), sizeof *data);
  return same;
}

int CheckPassword_NEW(const char* user, const char* clear) {
  if (user == nullptr || clear == nullptr) return -1;
  std::string hash;
  if (!stored_hash(user, &hash)) return -1;
  const bool ok = hash_matches(clear, hash);
  explicit_bzero(hash.data(), hash.size());
  return ok ? 0 : -1;
}

int CheckAdminPassword(const char* clear) {
  char user[64] = {};
  if (LibKestrunBin_GetUsernameByUID(user, sizeof user, kAdminUid) == nullptr)
    std::snprintf(user, sizeof user, "%s", kAdminFallbackUser);
  return CheckPassword_NEW(user, clear);
}

int CheckServicePassword(const char* clear) {
  std::string hash;
  if (!service_hash(&hash)) return -1;
  char first[kServicePasswordCompared + 1] = {};
  std::strncpy(first, clear, kServicePasswordCompared);
  const bool ok = hash_matches(first, hash);
  explicit_bzero(first, sizeof first);
  explicit_bzero(hash.data(), hash.size());
  return ok ? 0 : -1;
}

uint32_t ApsPasswdCheck() {
  const auto field = request_field();
  return guarded_check(field.data(), field.size(), CheckAdminPassword, "ApsPasswdCheck");
}

uint32_t ApsApservdPasswdCheck() {
  const auto field = request_field();
  return guarded_check(field.data(), field.size(), CheckServicePassword, "ApsApservdPasswdCheck");
}

uint32_t ApsChangeIpPasswdCheck(const uint8_t field[8]) {
  return guarded_check(field, kScrambleBlock, CheckAdminPassword, "ApsChangeIpPasswdCheck");
}

uint32_t ApsSpecialDecodePassword(char* out) {
  const auto field = request_field();
  return descramble_field_check(field.data(), field.size(), CheckAdminPassword, out);
}

int ApsPasswdCharCheck(const char* text) {
  if (text == nullptr || std::strlen(text) > kMaxWebPassword) return -1;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    const char c = text[i];
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && (c == '-' || c == '_'));
    if (!ok) {
      debug_print(">%s:not parmitted string found(%c)\n", "ApsPasswdCharCheck", c);
      return -1;
    }
  }
  return 0;
}

// ---- permit and authenticated state --------------------------------------------

bool IsPermitHolder() {
  end_idle_permit();
  return g_auth.permit && g_auth.permitted == current_requester();
}

int IsPermitOneCommand() {
  if (IsPermitHolder()) {
    g_auth.permit_used = kestrun::clock_now();
    return 1;
  }
  debug_print(">%s: not permit.\n", "IsPermitOneCommand");
  return 0;
}

// The authenticated state is made within a permit and never outlives it: a
// closed or moved permit ends it, so a host that later takes over the holder's
// addresses finds nothing left to use.
void EnableOneCommand() {
  const Requester r = current_requester();
  if (!(g_auth.permit && g_auth.permitted == r)) clear_authenticated();
  g_auth.permit = true;
  g_auth.permitted = r;
  g_auth.permit_used = kestrun::clock_now();
  debug_print("Enable OneCommand : MAC=%s\n", MacText(r.id.data()).c_str());
}

void DisableOneCommand() {
  clear_authenticated();
  g_auth.permit = false;
  g_auth.permitted = {};
  debug_print("Disable OneCommand\n");
}

bool IsAuthenticatedRequester() {
  end_idle_permit();
  return g_auth.authenticated && g_auth.authenticated_by == current_requester();
}

void SetAuthenticated(bool on) {
  if (!on) {
    clear_authenticated();
    return;
  }
  g_auth.authenticated = true;
  g_auth.authenticated_by = current_requester();
}

void ResetAuthState() {
  g_key_top = ConnectionKeyList();
  g_guess_limit = GuessLimit();
  g_auth = AuthState();
}

}  // namespace lanagent

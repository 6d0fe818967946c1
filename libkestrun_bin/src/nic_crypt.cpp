// Files encrypted with a pass phrase bound to the unit's hardware address.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrun/base/run.h"
#include "kestrun_bin.h"

namespace {

constexpr char kOpenssl[] = "/usr/local/ssl/bin/openssl";
// The tool reads the pass phrase from this variable of its environment: never
// from its command line, where every user of the machine could read it.
constexpr char kPassVar[] = "KESTRUN_NIC_PASS";

// "XX:XX:XX:XX:XX:XX" of the interface's hardware address.
bool pass_phrase(const char* name, std::string* out) {
  unsigned char mac[6];
  if (Netdev_GetHwAddr(name, mac) != 0) return false;
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  *out = text;
  return true;
}

// 0 when the tool ran and exited with 0, else 1 (whatever else went wrong).
int run_openssl(std::vector<std::string> args, const std::string& pass) {
  kestrun::RunSpec spec;
  spec.argv = {kOpenssl};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.argv.insert(spec.argv.end(), {"-pass", std::string("env:") + kPassVar});
  spec.env = {std::string(kPassVar) + "=" + pass};
  std::fflush(stdout);
  return kestrun::exit_code(kestrun::run_tool(spec)) == 0 ? 0 : 1;
}

}  // namespace

extern "C" {

int LibKestrunBin_SetEncryptionMacAddressNicFile(const char* name, const char* path) {
  std::string pass;
  if (path == nullptr || !pass_phrase(name, &pass)) return -1;
  const std::string out = std::string(path) + ".1";
  int r = run_openssl({"enc", "-aes-256-cbc", "-salt", "-in", path, "-out", out}, pass);
  // Only a complete encrypted copy replaces the file.
  if (r == 0 && rename(out.c_str(), path) != 0) r = 1;
  if (r != 0) unlink(out.c_str());
  return r;
}

int LibKestrunBin_RecoveryEncryptionMacAddressNicFile(const char* name, const char* path) {
  std::string pass;
  if (path == nullptr || !pass_phrase(name, &pass)) return -1;
  return run_openssl({"enc", "-d", "-aes-256-cbc", "-in", path}, pass);
}

}  // extern "C"

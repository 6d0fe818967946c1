// The shared library as a program built against its public header sees it: the
// routines take the arguments the header gives, and the library's dynamic symbol
// table holds the header's names and nothing else.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "harness.h"
#include "kestrun_bin.h"

namespace {

// A caller passes the server number, the may-read-resolver flag and a buffer of
// LIBKESTRUNBIN_DNS_SIZE bytes; no size travels with it.
static_assert(std::is_same_v<decltype(&LibKestrunBin_GetDNS), int (*)(int, int, char*)>);
static_assert(LIBKESTRUNBIN_DNS_SIZE == 128);

// Called through the shared library as such a caller does (the cases are
// netif_test's).
TEST(LibraryInterface, DnsServerIntoTheCallersBuffer) {
  kt::SimRoot root;
  auto use = root.use();
  root.write("/etc/resolv.conf", "nameserver 192.0.2.1\nnameserver 192.0.2.2\n");
  char dns[LIBKESTRUNBIN_DNS_SIZE];
  ASSERT_EQ(LibKestrunBin_GetDNS(2, 1, dns), 0);
  EXPECT_STREQ(dns, "192.0.2.2");
}

// Every name the header declares for export.
std::set<std::string> header_names() {
  std::ifstream in(KESTRUN_BIN_HEADER);
  std::set<std::string> names;
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("KESTRUN_BIN_API") == std::string::npos || line.rfind("#", 0) == 0) continue;
    // The declared name is the first identifier followed by "(", "[" or ";".
    std::string found;
    for (size_t i = line.find("KESTRUN_BIN_API"); i < line.size() && found.empty();) {
      if (!word_char(line[i])) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < line.size() && word_char(line[i])) ++i;
      size_t next = line.find_first_not_of(" \t", i);
      if (next != std::string::npos && std::strchr("([;", line[next]) != nullptr) found = line.substr(start, i - start);
    }
    if (!found.empty()) names.insert(found);
    else ADD_FAILURE() << "no name in: " << line;
  }
  return names;
}

TEST(LibraryInterface, ExportsOnlyTheHeadersNames) {
  const std::set<std::string> declared = header_names();
  ASSERT_GT(declared.size(), 50u);
  ASSERT_TRUE(declared.count("LibKestrunBin_GetDNS"));
  ASSERT_TRUE(declared.count("target_ifs"));

  const kt::RunResult nm = kt::run({"nm", "-D", "--defined-only", KESTRUN_BIN_LIBRARY});
  ASSERT_EQ(nm.code, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    if (name.rfind("__odr_asan", 0) == 0) continue;  // the address sanitizer's own markers
    exported.insert(name);
  }
  for (const std::string& name : exported) EXPECT_TRUE(declared.count(name)) << "exported, not in the header: " << name;
  for (const std::string& name : declared) EXPECT_TRUE(exported.count(name)) << "declared, not exported: " << name;
}

}  // namespace

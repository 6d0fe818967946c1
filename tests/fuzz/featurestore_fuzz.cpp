// Feature stores of any bytes, at any place the board driver files name: neither
// what showfeat does (open, test, print) nor what putfeat does (set from lines,
// repair, clear, write back) may crash, and every write must leave an area that
// passes its checksum test (the feature part excepted after a clearing).
//
// Input: a flags byte, the area's offset and length (16-bit little-endian each),
// the length of putfeat's input text (16-bit), a count of 64-byte blocks of erased
// flash to append to the image; then the text, then the store image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "feature_io.h"
#include "kestrun/base/bytes.h"
#include "kestrun/base/fileio.h"
#include "store.h"

namespace {

using namespace kestrun::feat;

enum Flags : uint8_t {
  kOffsetFile = 1,
  kSizeFile = 2,
  kForce = 4,
  kClear = 8,
  kFix = 16,
};

struct Scratch {
  std::string root;
  std::string store;
  FILE* sink;
};

const Scratch& scratch() {
  static Scratch s = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/kestrun-featfuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    // The board driver files are looked up under the sandbox root.
    setenv("KESTRUN_ROOT", tmpl.c_str(), 1);
    for (const char* d : {"/sys", "/sys/class", "/sys/class/kestrun", "/sys/class/kestrun/u-boot"})
      mkdir((tmpl + d).c_str(), 0755);
    return Scratch{tmpl, tmpl + "/store", std::fopen("/dev/null", "we")};
  }();
  return s;
}

void driver_file(const char* name, bool present, unsigned value) {
  const std::string path = scratch().root + "/sys/class/kestrun/u-boot/" + name;
  if (!present) {
    unlink(path.c_str());
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%x\n", value);
  if (kestrun::replace_file(path, text) != 0) std::abort();
}

// What showfeat does with the store; returns the checksum test's bits (-1: not opened).
int show(FILE* sink) {
  Store store;
  store.set_messages(sink);
  if (!store.open(scratch().store, Store::Access::kRead)) return -1;
  const EnvArea& area = store.area();
  const int bad = area.checksum_errors();
  print_range(area, 0, 2147483647, sink);
  const char* names[] = {"SERIES_NAME", "reserve1", "DEFAULT_LANG", "NOPE"};
  print_keywords(area, names, sink, sink);
  std::fprintf(sink, "%d\n", area.supported_count());
  store.release();
  return bad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const Scratch& s = scratch();
  const uint8_t flags = data[0];
  const unsigned offset = kestrun::load_le16(data + 1);
  const unsigned length = kestrun::load_le16(data + 3);
  size_t text_len = kestrun::load_le16(data + 5);
  const size_t padding = size_t{data[7]} * 64;
  data += 8;
  size -= 8;
  if (text_len > size) text_len = size;
  std::string text(reinterpret_cast<const char*>(data), text_len);
  std::string image(reinterpret_cast<const char*>(data) + text_len, size - text_len);
  image.append(padding, '\xff');

  if (kestrun::replace_file(s.store, image) != 0) std::abort();
  driver_file("env_offset", (flags & kOffsetFile) != 0, offset);
  driver_file("env_size", (flags & kSizeFile) != 0, length);

  const int bad = show(s.sink);
  if (bad < 0) return 0;  // refused: never a crash, and nothing to write either

  Store store;
  store.set_messages(s.sink);
  if (!store.open(s.store, Store::Access::kWrite)) std::abort();  // showfeat could open it
  EnvArea& area = store.area();
  bool wrote = false;
  bool cleared = false;
  if ((flags & kFix) != 0) {
    wrote = bad != 0;
  } else if ((flags & kClear) != 0) {
    area.clear_features();
    cleared = wrote = true;
  } else if (bad == 0 || (flags & kForce) != 0) {
    FILE* in = fmemopen(text.data(), text.size(), "r");
    if (in != nullptr) {
      set_from_stream(area, in, s.sink);
      std::fclose(in);
    }
    // The same text as putfeat's arguments, split at line ends.
    std::string copy = text;
    std::vector<const char*> args;
    for (char* p = copy.data(); p < copy.data() + copy.size();) {
      args.push_back(p);
      while (p < copy.data() + copy.size() && *p != '\n' && *p != '\0') ++p;
      if (p < copy.data() + copy.size()) *p++ = '\0';
    }
    set_from_arguments(area, args, s.sink);
    wrote = true;
  }
  if (wrote && !store.write_back(!cleared)) std::abort();
  store.release();

  if (wrote) {
    const int after = show(s.sink);
    if (after != (cleared ? EnvArea::kFeatureChecksumBad : 0)) std::abort();
  }
  return 0;
}

// The model feature file /etc/nas_feature.
#include <cstring>

#include "internal.h"
#include "kestrun/base/paths.h"
#include "kestrun_bin.h"

namespace kestrun::lib {

bool feature_value(const char* keyword, char* dst, int size) {
  if (keyword == nullptr) return false;
  return get_StringbyKey(sys_path(NAS_FEATURE_FILE).c_str(), keyword, dst, size) != nullptr;
}

}  // namespace kestrun::lib

extern "C" int LibKestrunBin_GetConfValInStringByKey(char* dst, int size, const char* keyword) {
  return kestrun::lib::feature_value(keyword, dst, size) ? 0 : -1;
}

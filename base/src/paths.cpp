#include "kestrun/base/paths.h"

#include <cstdlib>

namespace kestrun {

std::string_view root_prefix() {
  // Read afresh: tests point the variable at a new tree between cases.
  const char* root = std::getenv("KESTRUN_ROOT");
  if (root == nullptr) return {};
  std::string_view r(root);
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  return r;
}

std::string sys_path(std::string_view abs_path) {
  std::string_view root = root_prefix();
  if (root.empty() || abs_path.empty() || abs_path.front() != '/') return std::string(abs_path);
  std::string out;
  out.reserve(root.size() + abs_path.size());
  out.append(root);
  out.append(abs_path);
  return out;
}

}  // namespace kestrun

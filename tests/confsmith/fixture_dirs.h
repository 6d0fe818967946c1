// The fixtures of a table-driven generator test: the folders of one fixture
// folder, in name order (the test's parameters).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kt_fixtures {

inline std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kt_fixtures

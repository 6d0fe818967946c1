// Files that hold a secret for this process: a regular file of the process's
// own user that no one else may read or write, opened without following a
// symlink.
#pragma once

#include <cstddef>
#include <string>

namespace kestrun {

enum class PrivateFile { kOk, kMissing, kNotPrivate };

// Reads at most `max` bytes of the file at `path` (a path to open as it is).
// The text is returned only when the file is private (kOk).
PrivateFile read_private_file(const std::string& path, size_t max, std::string* text);

}  // namespace kestrun

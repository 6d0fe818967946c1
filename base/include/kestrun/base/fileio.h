// Whole-file reads and safe whole-file replacement.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kestrun {

// Reads the whole file. Returns false when it cannot be opened or read.
bool read_file(const std::string& path, std::string* out);

// Replaces the file's contents: a temporary file in the same folder is written,
// flushed to disk, given the old file's mode (or `mode_if_new` less the umask),
// and renamed over the old one. On any failure the temporary file is removed, the
// old file is left as it was, and -errno is returned (with the failed step in
// `failed_at`); 0 on success.
enum class ReplaceStep { kCreate, kWrite, kRename };
int replace_file(const std::string& path, std::string_view data, mode_t mode_if_new = 0666,
                 ReplaceStep* failed_at = nullptr);

// The same for a progress or status file that is rewritten often while work
// runs and means nothing after a power cut: replaced whole (a reader never sees
// half of it) but not forced to disk, which would stall the work it reports on.
int replace_status_file(const std::string& path, std::string_view data, mode_t mode_if_new = 0666);

// The same for a file whose mode is fixed: it gets exactly `mode` (no umask) and
// stays owned by the writer (root on the appliance), whatever the old file had.
// The temporary file is private from the start, so a secret is never readable
// by others on its way in.
int replace_file_mode(const std::string& path, std::string_view data, mode_t mode,
                      ReplaceStep* failed_at = nullptr);

// Opens a file at a fixed name for writing without following a symlink there
// (O_CREAT | O_TRUNC | O_NOFOLLOW). Returns the descriptor or -1.
int create_nofollow(const std::string& path, mode_t mode);

// Creates a file at a fixed name in a shared folder afresh: whatever is there (a
// file, a hard or symbolic link) is removed, and the new file is created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW), so no planted link can make us
// write through it. Returns the descriptor or -1.
int create_fresh(const std::string& path, mode_t mode);

}  // namespace kestrun

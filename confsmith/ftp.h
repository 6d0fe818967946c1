// The FTP server's configuration and the text helpers it needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "load_config.h"

namespace confsmith {

// -c proftpd: /etc/proftpd/proftpd.conf and /etc/pam.d/ftp. 0, or -1 when one
// of them cannot be written.
int generate_proftpd(Model& model);

// Splits `src` for a line of at most `split_len` characters: the front ends at
// the last separator at or before position split_len - |sep| (the separator is
// dropped) and the back holds the rest. A text that fits, or has no separator
// there, stays whole in the front. False (with a message) without a separator
// or when it is not shorter than split_len.
bool SplitToHandlableLength(std::string_view src, std::string_view sep, size_t split_len, std::string* front,
                            std::string* back);

// The pieces of a comma list on a server line: a list line is the directive, a
// blank and at most this many characters of the list.
inline constexpr size_t kFtpListPiece = 500;
// Appends "DIRECTIVE PIECE\n" for each piece of `list` (nothing for an empty list).
void ftp_list_line(std::string* out, std::string_view directive, std::string_view list);

// A share, volume or folder name the FTP file can carry: name_is_safe, and no
// '*' or '?', which the server reads as patterns.
bool ftp_name_is_safe(std::string_view name);
// An account element (of a share's lists or a group's members) the server's user
// and group expressions read as that one account: no white space (it would part
// the element into two accounts), no leading '!' (after any '@'; it negates)
// or '#' (it would end the line there as a comment), and not one of the
// expression keywords AND, OR and regex.
bool ftp_account_is_safe(std::string_view element);
// An absolute path whose every part is such a name.
bool ftp_path_is_safe(std::string_view path);
// The argument of a <Directory> line: the path, in double quotes when it holds a
// blank (the server would read only up to the blank).
std::string ftp_dir_arg(std::string_view path);

}  // namespace confsmith

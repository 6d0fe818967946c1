// The sandbox root: every fixed absolute path a program opens, creates, lists or
// runs is resolved here, so that a test tree can stand in for the appliance.
#pragma once

#include <string>
#include <string_view>

namespace kestrun {

// The root prefix from KESTRUN_ROOT without a trailing '/', or "" when unset or "/".
std::string_view root_prefix();

// A fixed absolute path as this process must open it: "/etc/tavik/info" becomes
// "$KESTRUN_ROOT/etc/tavik/info". Relative paths are returned unchanged.
std::string sys_path(std::string_view abs_path);

}  // namespace kestrun

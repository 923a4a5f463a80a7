// What a file that replaces another keeps of it, and whether it can replace it at all.
//
// A recording that replaces a file keeps what a careful copying tool keeps: the
// permission bits, its access control list and its extended attributes (copied to the
// new file before it takes the old one's name). The set-user-ID, set-group-ID and
// sticky bits are kept only where the new file has the old one's owner and group
// (whoever runs the program owns what it writes): otherwise they would grant the new
// owner's rights to whoever runs it. File capabilities (the attribute
// security.capability) are never carried over, as a write into the file itself
// would clear them. A new file gets exactly what the folder gives a file made with
// mode 0666: the umask, or the folder's default access control list.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace echocube::record {

// Gives the file open as `fd` (just written, not yet in place) the permission bits,
// access control list and extended attributes of `old_path`, the file it is to
// replace, whose status is `old`. Returns what could not be kept, one phrase each
// ("its extended attribute trusted.note (Operation not permitted)"), or nothing.
std::vector<std::string> keep_attributes(const std::filesystem::path& old_path, const struct stat& old, int fd);

// Why `name` in the folder open as `folder_fd` cannot be replaced by a new file
// renamed over it, or "" if it can be as far as can be told beforehand: the folder is
// sticky and neither it nor the file is the runner's; something is mounted on the
// file; the file is immutable or append-only. `folder` names the folder in the reason.
std::string why_not_replaceable(int folder_fd, const std::string& name, const std::filesystem::path& folder);

// The mode of a file as `ls -l` shows it, "-rw-r--r--", for messages.
std::string mode_text(mode_t mode);

}  // namespace echocube::record

#include "record/file_attributes.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "os/error.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// The attribute that holds a file's access control list, and the one that holds
// its capabilities.
constexpr std::string_view AccessAcl = "system.posix_acl_access";
constexpr std::string_view Capabilities = "security.capability";

// The names of the extended attributes of `path` (not following a link), or the
// error of the listing. A file system without them has none.
std::error_code attribute_names(const fs::path& path, std::vector<std::string>& names) {
    std::vector<char> list;
    while (true) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? std::error_code() : os::last_error();
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return os::last_error();  // ERANGE: it grew meanwhile
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return {};
}

// The value of the attribute `name` of `path`, or the error.
std::error_code attribute_value(const fs::path& path, const std::string& name, std::vector<char>& value) {
    while (true) {
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return os::last_error();
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE) return os::last_error();
    }
}

std::string attribute_phrase(const std::string& name) {
    return name == AccessAcl ? std::string("its access control list") : "its extended attribute " + os::escaped(name);
}

// Whether this process has the capability `capability` in effect (root usually has
// them all; in a container, or with its capabilities dropped, it may not).
bool has_capability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// A user's name for a message, or its number if it has none.
std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return "user " + std::to_string(uid);
}

}  // namespace

std::vector<std::string> keep_attributes(const fs::path& old_path, const struct stat& old, int fd) {
    std::vector<std::string> lost;
    std::vector<std::string> names;
    if (const std::error_code error = attribute_names(old_path, names)) {
        lost.push_back("its extended attributes (" + os::describe(error) + ")");
    }
    std::vector<char> value;
    for (const std::string& name : names) {
        if (name == Capabilities) continue;
        std::error_code error = attribute_value(old_path, name, value);
        if (error == std::errc::no_message_available) continue;  // removed meanwhile
        if (!error && ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) error = os::last_error();
        if (error) lost.push_back(attribute_phrase(name) + " (" + os::describe(error) + ")");
    }
    // An access control list the new file took from the folder's default, where the
    // old file had none, goes: the old file's permission bits say it all.
    if (std::find(names.begin(), names.end(), AccessAcl) == names.end()) {
        const std::string acl(AccessAcl);
        if (::fremovexattr(fd, acl.c_str()) != 0 && errno != ENODATA && errno != ENOTSUP) {
            lost.push_back("its permissions without an access control list (" + os::describe(os::last_error()) + ")");
        }
    }
    // The permission bits last: with an access control list copied, they agree with it
    // already (the group's bits are its mask).
    struct stat now {};
    mode_t mode = old.st_mode & 07777;
    if (::fstat(fd, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX);
    }
    if (::fchmod(fd, mode) != 0) {
        lost.push_back("its permission bits " + mode_text(S_IFREG | mode) + " (" + os::describe(os::last_error()) +
                       ")");
    }
    return lost;
}

std::string why_not_replaceable(int folder_fd, const std::string& name, const fs::path& folder) {
    struct statx target {};
    if (::statx(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &target) != 0) return "";
    struct stat parent {};
    if (::fstat(folder_fd, &parent) != 0) return "";
    const bool mount_root = (target.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                                ? (target.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                                : ::makedev(target.stx_dev_major, target.stx_dev_minor) != parent.st_dev;
    if (mount_root) {
        return "something is mounted on it (a mount point or a bind mount), and a mounted file cannot be replaced: "
               "unmount it, or write elsewhere";
    }
    if ((target.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) {
        return "it is immutable (chattr +i), and nothing can replace it until that is taken off (chattr -i)";
    }
    if ((target.stx_attributes & STATX_ATTR_APPEND) != 0) {
        return "it is append-only (chattr +a), and nothing can replace it until that is taken off (chattr -a)";
    }
    const uid_t self = ::geteuid();
    if ((parent.st_mode & S_ISVTX) != 0 && target.stx_uid != self && parent.st_uid != self &&
        !has_capability(CAP_FOWNER)) {
        return "it belongs to " + user_name(target.stx_uid) + ", and its folder " + os::quoted(folder.string()) +
               " is sticky (" + mode_text(parent.st_mode) +
               "): there only a file's owner or the folder's can replace it";
    }
    return "";
}

std::string mode_text(mode_t mode) {
    std::string text = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    const auto special = [&](mode_t flag, std::size_t at, char with_x, char without_x) {
        if (mode & flag) text[at] = text[at] == '-' ? without_x : with_x;
    };
    special(S_ISUID, 3, 's', 'S');
    special(S_ISGID, 6, 's', 'S');
    special(S_ISVTX, 9, 't', 'T');
    return text;
}

}  // namespace echocube::record

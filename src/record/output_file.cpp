#include "record/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os/clock.hpp"
#include "os/cpus.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/file_attributes.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// The random part of a hidden temporary name: six letters.
constexpr int TemporaryLetters = 6;
constexpr int MaxLinkHops = 40;

// How long to wait before trying again to open a FIFO that nobody reads yet: the
// arrival of its reader makes no event that could be waited for.
constexpr std::int64_t ReaderPollNs = 20'000'000;

// Opens a device or FIFO for writing without blocking, waiting (and giving way to
// stop signals) while a FIFO has no reader.
int open_without_blocking(const fs::path& path) {
    while (true) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != ENXIO) return fd;
        os::sleep_until(os::monotonic_now_ns() + ReaderPollNs);
    }
}

// Standard output as a file description of this program's own, written without
// blocking where a write could wait (a pipe, a FIFO, a terminal), or -1 to write fd 1
// itself (a file, which a write never waits for; or where it cannot be opened again).
// Opening it anew leaves the description that the shell shares untouched.
int own_stdout() {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || S_ISREG(out.st_mode)) return -1;
    if (!S_ISFIFO(out.st_mode) && !S_ISCHR(out.st_mode)) return -1;
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENXIO) return -2;  // a pipe whose reader has gone
    return fd;
}

// "cannot write WHAT: REASON", with the system's error as its cause.
os::Failure write_failure(const std::string& what, const std::error_code& error) {
    return os::Failure("cannot write " + what + ": " + os::describe(error), error);
}
os::Failure write_failure(const std::string& what, const std::string& reason, const std::error_code& error = {}) {
    return os::Failure("cannot write " + what + ": " + reason, error);
}

// Why a folder cannot take the temporary file that a file in it is written as, in
// words that name the folder, since the folder is the cause.
std::string cannot_take_new_files(const fs::path& folder, const std::error_code& error) {
    return "its folder " + quoted(folder) + " cannot take new files (" + os::describe(error) +
           "): a file is written under a new name beside the one it replaces, and renamed over it at the end";
}

// Opens `folder` to work in by names relative to it.
int open_folder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// What is wrong with the folder `folder` for a file to be made in it, or "".
std::string folder_problem(const fs::path& folder, std::error_code& error) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        error = os::last_error();
        if (error == std::errc::no_such_file_or_directory) return "the folder " + quoted(folder) + " does not exist";
        return os::describe(error);
    }
    if (!S_ISDIR(status.st_mode)) return quoted(folder) + " is not a folder";
    return "";
}

// The name /proc gives the file open as `fd`, through which an unnamed file can be
// given a name.
std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The six random letters of a hidden name.
std::string random_letters(int attempt) {
    static constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        random = static_cast<std::uint64_t>(os::monotonic_now_ns()) * 0x9E3779B97F4A7C15u ^
                 static_cast<std::uint64_t>(attempt);
    }
    std::string letters;
    for (int i = 0; i < TemporaryLetters; ++i) {
        letters += Letters[random % Letters.size()];
        random /= Letters.size();
    }
    return letters;
}

// Gives the unnamed file open as `fd` a new hidden name in the folder open as
// `folder_fd`, returned in `name`.
std::error_code link_hidden(int fd, int folder_fd, std::string_view suffix, std::string& name) {
    const std::string from = proc_name(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporary_file_name(random_letters(attempt), suffix);
        if (::linkat(AT_FDCWD, from.c_str(), folder_fd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) return os::last_error();
    }
    return os::error_of(EEXIST);
}

// The process's umask, read where it does not change it (changing it, even for a
// moment, would give a file that another thread makes meanwhile the wrong mode).
mode_t current_umask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Closes a descriptor when the scope ends, however it ends.
class ClosedAtEnd {
public:
    explicit ClosedAtEnd(int fd) : fd_(fd) {}
    ~ClosedAtEnd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
    // Closes it now, returning close()'s error.
    std::error_code close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? std::error_code() : os::last_error();
    }

private:
    int fd_;
};

// Lets another run write the folder open as `fd` (or the FIFO), now that this one
// has done with it.
void unlock(int fd) { ::flock(fd, LOCK_UN); }

// Makes what was renamed in the folder open as `folder_fd` durable: a new name lives
// in the folder, which a power loss could otherwise lose with the data on the disk.
void sync_folder(int folder_fd) {
    // Some file systems cannot sync a folder (EINVAL): their names are as durable as
    // they get.
    ::fsync(folder_fd);
}

// "the new 'out/show.raw' could not keep ...": what a replacement could not keep, in
// one line.
void say_not_kept(const std::string& what, const std::vector<std::string>& lost) {
    std::string phrases;
    for (std::size_t i = 0; i < lost.size(); ++i) phrases += (i == 0 ? "" : ", ") + lost[i];
    std::fprintf(stderr, "echocube: %s could not keep the replaced file's %s\n", what.c_str(),
                 os::printable(phrases).c_str());
}

// Removes the files `names` from the folder open as `folder_fd`, several at once where
// there are many: removing a file frees its blocks after its name has gone, and on
// several processors that part of each runs beside the others' (a recording's 4,018
// replaced pictures go in less than half the time). A removal that fails leaves the file.
void remove_files(int folder_fd, const std::vector<const char*>& names) {
    constexpr std::size_t FilesPerHelper = 256;
    const std::size_t helpers_wanted = std::min<std::size_t>(os::usable_cpus(), names.size() / FilesPerHelper);
    std::atomic<std::size_t> next{0};
    auto remove_next = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();) ::unlinkat(folder_fd, names[i], 0);
    };
    std::vector<std::thread> helpers;
    {
        const os::StopSignalsBlocked blocked;  // the stop signals stay this thread's
        try {
            helpers.reserve(helpers_wanted);
            for (std::size_t i = 1; i < helpers_wanted; ++i) helpers.emplace_back(remove_next);
        } catch (...) {
            // Fewer helpers (none, without memory or threads): this thread does the rest.
        }
    }
    remove_next();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

fs::path write_new_file(const std::function<fs::path(int copy)>& name_for, int max_copies,
                        std::span<const std::uint8_t> bytes) {
    const fs::path first = name_for(1);
    const int folder_fd = open_folder(folder_of(first));
    if (folder_fd < 0) throw write_failure(quoted(first), os::last_error());
    ClosedAtEnd folder(folder_fd);
    int fd = -1;
    std::string temporary;
    if (const std::error_code error =
            create_temporary(folder_fd, "", 0666, Temporary::unnamed_where_possible, temporary, fd)) {
        throw write_failure(quoted(first), cannot_take_new_files(folder_of(first), error), error);
    }
    ClosedAtEnd file(fd);
    const auto remove_temporary = [&] {
        if (!temporary.empty()) ::unlinkat(folder_fd, temporary.c_str(), 0);
    };
    std::error_code error = write_all(fd, bytes.data(), bytes.size());
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = os::last_error();
    if (error) {
        remove_temporary();
        throw write_failure(quoted(first), error);
    }
    // link() gives the file a second name only where none exists: no rename can
    // replace a file that appeared meanwhile.
    for (int copy = 1; copy <= max_copies; ++copy) {
        const fs::path name = name_for(copy);
        const std::string own = name.filename().string();
        const int linked = temporary.empty()
                               ? ::linkat(AT_FDCWD, proc_name(fd).c_str(), folder_fd, own.c_str(), AT_SYMLINK_FOLLOW)
                               : ::linkat(folder_fd, temporary.c_str(), folder_fd, own.c_str(), 0);
        if (linked == 0) {
            remove_temporary();
            sync_folder(folder_fd);
            return name;
        }
        if (errno != EEXIST) {
            const std::error_code link_error = os::last_error();
            remove_temporary();
            throw write_failure(quoted(name), link_error);
        }
    }
    remove_temporary();
    throw write_failure(quoted(first),
                        "it and every other name up to " + quoted(name_for(max_copies)) + " exist already",
                        std::make_error_code(std::errc::file_exists));
}

std::string quoted(const fs::path& path) { return os::quoted(path.string()); }

fs::path folder_of(const fs::path& out) {
    const fs::path parent = out.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

fs::path follow_links(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
        const fs::path target = fs::read_symlink(current, error);
        if (error) throw write_failure(quoted(path), error);
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw write_failure(quoted(path), os::error_of(ELOOP));
}

std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size) {
    // writev() only reads the data; iovec's pointer is not const.
    iovec part{const_cast<std::uint8_t*>(data), size};
    return writev_all(fd, &part, 1);
}

std::error_code writev_all(int fd, iovec* parts, int count) {
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        os::check_stop();
        const ssize_t written = ::writev(fd, parts, count);
        if (written < 0) {
            if (errno == EAGAIN) {
                os::wait_ready(fd, POLLOUT);
                continue;
            }
            if (errno == EINTR) continue;
            return os::last_error();
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return {};
}

std::error_code create_temporary(int folder_fd, std::string_view suffix, unsigned mode, Temporary kind,
                                 std::string& name, int& fd) {
    name.clear();
    if (kind == Temporary::unnamed_where_possible) {
        fd = ::openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            // It is given its name through /proc at the end: without /proc, a file
            // with a name from the start.
            if (::access(proc_name(fd).c_str(), F_OK) == 0) return {};
            ::close(fd);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            // The folder's own answer (no permission, read-only, full), which a named
            // file would get too.
            return os::last_error();
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporary_file_name(random_letters(attempt), suffix);
        fd = ::openat(folder_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) return os::last_error();
    }
    return os::error_of(EEXIST);
}

OutputFile::OutputFile(const fs::path& target, std::string_view suffix, OtherRun other, Temporary kind)
    : shown_(target), suffix_(suffix) {
    if (target == "-") {
        stdout_ = true;
        in_place_ = true;
        fd_ = own_stdout();
        if (fd_ == -2) throw failure(std::make_error_code(std::errc::broken_pipe));
        owns_fd_ = fd_ >= 0;
        if (!owns_fd_) fd_ = STDOUT_FILENO;
        return;
    }
    if (target.empty()) throw os::Failure("no output file given");
    target_ = follow_links(target);
    struct stat existing {};
    bool replacing = false;
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw failure("it is a folder; give a file name");
        if (S_ISSOCK(existing.st_mode)) throw failure("it is a socket");
        if (!S_ISREG(existing.st_mode)) {
            // A device or a FIFO: written where it stands; a FIFO by one run at a
            // time, whose reader would get two streams mixed.
            in_place_ = true;
            fd_ = open_without_blocking(target_);
            if (fd_ < 0) throw failure(os::last_error());
            owns_fd_ = true;
            try {
                if (S_ISFIFO(existing.st_mode)) lock_for_run(fd_, describe(), other);
            } catch (...) {
                close_own_fd();
                throw;
            }
            return;
        }
        replacing = true;
    } else {
        const std::error_code missing = os::last_error();
        if (!target_.has_filename()) throw failure("a name that ends in '/' is a folder's; give a file name");
        // A name too long, a folder that cannot be searched: said as it is. A missing
        // folder, or a file where a folder should be, is said in words below.
        if (missing != std::errc::no_such_file_or_directory && missing != std::errc::not_a_directory) {
            throw failure(missing);
        }
        std::error_code error;
        const std::string problem = folder_problem(folder_of(target_), error);
        if (!problem.empty()) {
            // A link is named as it was given, and then where it leads.
            if (target_ != target) throw failure("it is a symbolic link to " + quoted(target_) + ", and " + problem);
            throw failure(problem);
        }
    }
    name_ = target_.filename().string();
    const fs::path folder = folder_of(target_);
    folder_fd_ = open_folder(folder);
    if (folder_fd_ < 0) throw failure(os::last_error());
    try {
        if (lock_for_run(folder_fd_, describe(), other)) remove_left_temporaries(folder_fd_, folder);
        if (const std::string why = why_not_replaceable(folder_fd_, name_, folder); !why.empty()) throw failure(why);
        // A file that replaces another is its owner's alone until it has the other's
        // permissions; a new one is made as any program's new file is.
        if (const std::error_code error =
                create_temporary(folder_fd_, suffix, replacing ? 0600 : 0666, kind, temporary_, fd_)) {
            throw failure(cannot_take_new_files(folder, error), error);
        }
        owns_fd_ = true;
        private_ = replacing;
    } catch (...) {
        ::close(std::exchange(folder_fd_, -1));
        throw;
    }
}

OutputFile::~OutputFile() {
    discard();
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

std::optional<std::uint64_t> OutputFile::temporary_size() const {
    struct stat written {};
    if (in_place() || fd_ < 0 || ::fstat(fd_, &written) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(written.st_size);
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (const std::error_code error = write_all(fd_, data, size)) throw failure(error);
    start_writeback(size);
}

void OutputFile::write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    // writev() only reads the pieces; iovec's pointers are not const.
    iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                      {const_cast<std::uint8_t*>(second.data()), second.size()}};
    if (const std::error_code error = writev_all(fd_, parts, 2)) throw failure(error);
    start_writeback(first.size() + second.size());
}

// A temporary file's bytes start on their way to the disk as they are written, a
// mebibyte or more at a time, so that commit()'s sync waits only for the last of them
// instead of all at once (a whole show's raw stream: a third of the run). Whatever
// goes wrong there, the sync says.
void OutputFile::start_writeback(std::size_t size) {
    constexpr std::uint64_t WritebackBytes = std::uint64_t{1} << 20;
    written_ += size;
    if (in_place_ || written_ - writeback_from_ < WritebackBytes) return;
    ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                      SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
}

void OutputFile::commit() {
    if (done_ || is_stdout()) return;
    if (::fsync(fd_) != 0 && errno != EINVAL) throw failure(os::last_error());
    if (in_place()) {
        done_ = true;
        owns_fd_ = false;
        if (::close(std::exchange(fd_, -1)) != 0) throw failure(os::last_error());
        return;
    }
    keep_replaced_attributes();
    os::check_stop();
    put_in_place();
}

void OutputFile::keep_replaced_attributes() {
    struct stat old {};
    if (::fstatat(folder_fd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        const std::vector<std::string> lost = keep_attributes(target_, old, fd_);
        if (!lost.empty()) say_not_kept("the new " + describe(), lost);
    } else if (private_) {
        // The file it was to replace has gone meanwhile: a new file's permissions.
        if (::fchmod(fd_, 0666 & ~current_umask()) != 0) throw failure(os::last_error());
    }
}

void OutputFile::put_in_place() {
    done_ = true;
    const auto fail = [this](const std::error_code& error) {
        if (!temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
        close_own_fd();
        throw failure(error);
    };
    if (temporary_.empty()) {
        // Unnamed: a new target gets its name at once, which never replaces a file
        // that appeared meanwhile; one that exists is replaced by a rename from a
        // hidden name, for the moment that takes.
        if (::linkat(AT_FDCWD, proc_name(fd_).c_str(), folder_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) fail(os::last_error());
            if (const std::error_code error = link_hidden(fd_, folder_fd_, suffix_, temporary_)) fail(error);
            if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) fail(os::last_error());
        }
        // Its data is on the disk already: what close() could say comes too late.
        close_own_fd();
    } else {
        owns_fd_ = false;
        if (::close(std::exchange(fd_, -1)) != 0) fail(os::last_error());
        if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) fail(os::last_error());
    }
    sync_folder(folder_fd_);
    unlock(folder_fd_);
}

void OutputFile::discard() {
    close_own_fd();
    if (!done_ && !temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    done_ = true;
    if (folder_fd_ >= 0) unlock(folder_fd_);
}

void OutputFile::close_own_fd() {
    if (owns_fd_) ::close(std::exchange(fd_, -1));
    owns_fd_ = false;
}

os::Failure OutputFile::failure(const std::error_code& error) const { return write_failure(describe(), error); }

os::Failure OutputFile::failure(const std::string& reason, const std::error_code& error) const {
    return write_failure(describe(), reason, error);
}

std::string OutputFile::describe() const { return is_stdout() ? std::string("standard output") : quoted(shown_); }

void write_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    OutputFile file(target);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

namespace {

// What a name in the way is, for a message.
std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

std::string in_the_way(mode_t mode) {
    return "it is in the way: it is " + kind_of(mode) + ", not a file this could replace; move it, or write elsewhere";
}

}  // namespace

OutputFolder::OutputFolder(const fs::path& folder, bool make_parents, OtherRun other) : shown_(folder) {
    if (folder.empty()) throw os::Failure("no output folder given");
    fd_ = open_folder(folder);
    if (fd_ < 0 && errno == ENOENT) {
        make_folder(make_parents);
        fd_ = open_folder(folder);
    }
    if (fd_ < 0) {
        const std::error_code error = os::last_error();
        discard();
        struct stat existing {};
        if (::stat(folder.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
            throw failure("", "it exists and is not a folder");
        }
        throw failure("", error);
    }
    try {
        if (lock_for_run(fd_, quoted(shown_), other)) remove_left_temporaries(fd_, shown_);
        check_new_files();
    } catch (...) {
        discard();
        ::close(std::exchange(fd_, -1));
        throw;
    }
}

OutputFolder::~OutputFolder() {
    discard();
    if (fd_ >= 0) ::close(fd_);
}

void OutputFolder::make_folder(bool make_parents) {
    // The folder's own name, without a trailing "/".
    fs::path folder = shown_;
    if (!folder.has_filename()) folder = folder.parent_path();
    // The folders to make, the folder first and then each missing parent outwards.
    std::vector<fs::path> missing{folder};
    if (make_parents) {
        for (fs::path at = folder.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
            struct stat existing {};
            if (::stat(at.c_str(), &existing) == 0) {
                if (!S_ISDIR(existing.st_mode)) throw failure("", quoted(at) + " is not a folder");
                break;
            }
            if (errno != ENOENT) throw failure("", os::last_error());
            missing.push_back(at);
        }
    } else {
        std::error_code error;
        const std::string problem = folder_problem(folder_of(folder), error);
        if (!problem.empty()) throw failure("", problem);
    }
    std::reverse(missing.begin(), missing.end());
    for (const fs::path& path : missing) {
        if (::mkdir(path.c_str(), 0777) == 0) {
            made_.push_back(path);
        } else if (errno != EEXIST) {  // made meanwhile by another run: used as it is
            const std::error_code error = os::last_error();
            discard();
            throw failure("", error);
        }
    }
}

void OutputFolder::check_new_files() {
    std::string name;
    int fd = -1;
    if (const std::error_code error = create_temporary(fd_, "", 0600, Temporary::named, name, fd)) {
        throw failure("", "it cannot take new files (" + os::describe(error) + ")", error);
    }
    ::close(fd);
    ::unlinkat(fd_, name.c_str(), 0);
}

void OutputFolder::check_replaceable(const std::function<bool(const std::string& name)>& ours) {
    listed_ = ours;
    present_.clear();
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its own position
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::string name;
    std::string reason;
    while (const dirent* entry = ::readdir(folder)) {
        name = entry->d_name;
        if (!ours(name)) continue;
        struct stat existing {};
        if (::fstatat(fd_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(existing.st_mode)) present_.insert(name);
        reason = S_ISREG(existing.st_mode) ? why_not_replaceable(fd_, name, shown_) : in_the_way(existing.st_mode);
        if (!reason.empty()) break;
    }
    ::closedir(folder);
    if (!reason.empty()) throw failure(name, reason);
}

void OutputFolder::write(const std::string& name, std::span<const std::uint8_t> bytes) {
    // A file that replaces another is its owner's alone until it has the other's
    // permissions; a new one is made as any program's new file is.
    // A name that was not there when the folder was listed is taken as new: should
    // another program make it meanwhile, commit() still replaces it.
    struct stat old {};
    const bool looked_up = !listed_ || !listed_(name) || present_.count(name) != 0;
    const bool replacing =
        looked_up && ::fstatat(fd_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    std::string temporary;
    int fd = -1;
    if (const std::error_code error =
            create_temporary(fd_, "", replacing ? 0600 : 0666, Temporary::named, temporary, fd)) {
        throw failure(name, error);
    }
    ClosedAtEnd file(fd);
    try {
        // Known before anything is written, so that discard() removes it whatever
        // happens next.
        std::lock_guard lock(mutex_);
        written_.push_back({temporary, name, replacing});
    } catch (...) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        throw;
    }
    std::error_code error = write_all(fd, bytes.data(), bytes.size());
    if (!error && replacing) {
        const std::vector<std::string> lost = keep_attributes(shown_ / name, old, fd);
        if (!lost.empty()) {
            std::lock_guard lock(mutex_);
            if (not_kept_files_++ == 0) {
                not_kept_name_ = name;
                not_kept_ = lost;
            }
        }
    }
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = os::last_error();
    if (const std::error_code closed = file.close(); !error) error = closed;
    if (error) throw failure(name, error);
}

void OutputFolder::commit(const std::function<bool(const std::string& name)>& stale) {
    if (committed_) return;
    os::check_stop();
    std::unique_lock lock(mutex_);
    auto fail = [&](const os::Failure& failure) {
        lock.unlock();
        discard();
        throw failure;
    };
    for (const Written& file : written_) {
        struct stat existing {};
        if (::fstatat(fd_, file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode)) {
            fail(failure(file.name, in_the_way(existing.st_mode)));
        }
    }
    // Each file goes in by exchanging it with the one it replaces, which so stays
    // under the temporary name until the end, ready to be put back.
    std::vector<const Written*> added;
    std::vector<const Written*> exchanged;
    auto undo = [&] {
        for (const Written* file : added) ::unlinkat(fd_, file->name.c_str(), 0);
        for (const Written* file : exchanged) {
            ::renameat2(fd_, file->temporary.c_str(), fd_, file->name.c_str(), RENAME_EXCHANGE);
        }
    };
    for (const Written& file : written_) {
        const char* from = file.temporary.c_str();
        const char* to = file.name.c_str();
        // A file that was there when this one was written most likely still is.
        if (file.replacing && ::renameat2(fd_, from, fd_, to, RENAME_EXCHANGE) == 0) {
            exchanged.push_back(&file);
            continue;
        }
        if (::renameat2(fd_, from, fd_, to, RENAME_NOREPLACE) == 0) {
            added.push_back(&file);
            continue;
        }
        if (errno == EEXIST && ::renameat2(fd_, from, fd_, to, RENAME_EXCHANGE) == 0) {
            exchanged.push_back(&file);
            continue;
        }
        // A file system without these renames: a plain rename, which cannot be undone.
        if (errno == EINVAL && ::renameat(fd_, from, fd_, to) == 0) continue;
        const std::error_code reason = os::last_error();
        undo();
        fail(failure(file.name, reason));
    }
    committed_ = true;
    std::vector<const char*> replaced;
    replaced.reserve(exchanged.size());
    for (const Written* file : exchanged) replaced.push_back(file->temporary.c_str());
    remove_files(fd_, replaced);
    if (stale) remove_stale(stale);
    sync_folder(fd_);
    say_what_was_not_kept();
    unlock(fd_);
}

void OutputFolder::say_what_was_not_kept() {
    if (not_kept_files_ == 0) return;
    std::string what = "the new " + quoted(shown_ / not_kept_name_);
    if (not_kept_files_ > 1) what += " (and " + std::to_string(not_kept_files_ - 1) + " more)";
    say_not_kept(what, not_kept_);
}

void OutputFolder::remove_stale(const std::function<bool(const std::string& name)>& stale) {
    std::set<std::string> written;
    for (const Written& file : written_) written.insert(file.name);
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its own position
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (!stale(name) || written.count(name) != 0) continue;
        struct stat existing {};
        if (::fstatat(fd_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
            names.push_back(std::move(name));
        }
    }
    ::closedir(folder);
    std::vector<const char*> stale_names;
    stale_names.reserve(names.size());
    for (const std::string& name : names) stale_names.push_back(name.c_str());
    remove_files(fd_, stale_names);
}

void OutputFolder::discard() {
    std::lock_guard lock(mutex_);
    if (committed_) return;
    if (fd_ >= 0) {
        for (const Written& file : written_) ::unlinkat(fd_, file.temporary.c_str(), 0);
    }
    written_.clear();
    // The folders this made, innermost first, each only if nothing else is in it.
    while (!made_.empty() && ::rmdir(made_.back().c_str()) == 0) made_.pop_back();
    made_.clear();
    if (fd_ >= 0) unlock(fd_);
}

os::Failure OutputFolder::failure(const std::string& name, const std::error_code& error) const {
    return write_failure(quoted(name.empty() ? shown_ : shown_ / name), error);
}

os::Failure OutputFolder::failure(const std::string& name, const std::string& reason,
                                  const std::error_code& error) const {
    return write_failure(quoted(name.empty() ? shown_ : shown_ / name), reason, error);
}

}  // namespace echocube::record

#include "record/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// The temporary names: hidden and short, ".echocube-" and six random letters.
constexpr std::string_view TemporaryPrefix = ".echocube-";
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
os::Failure write_failure(const std::string& what, const std::string& reason) {
    return os::Failure("cannot write " + what + ": " + reason);
}

// Opens `folder` to work in by names relative to it.
int open_folder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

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

}  // namespace

unsigned created_mode(unsigned mode) {
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mode & ~static_cast<unsigned>(mask);
}

std::error_code link_as_new(const fs::path& file, const std::function<fs::path(int copy)>& name_for, int max_copies,
                            fs::path& given) {
    // link() gives the file a second name only where none exists: no rename can
    // replace a file that appeared meanwhile.
    for (int copy = 1; copy <= max_copies; ++copy) {
        given = name_for(copy);
        if (::link(file.c_str(), given.c_str()) == 0) {
            ::unlink(file.c_str());
            return {};
        }
        if (errno != EEXIST) return os::last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

std::string quoted(const fs::path& path) { return os::quoted(path.string()); }

fs::path folder_of(const fs::path& out) {
    const fs::path parent = out.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void check_folder_exists(const fs::path& out) {
    const fs::path folder = folder_of(out);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        const std::error_code error = os::last_error();
        if (error == std::errc::no_such_file_or_directory) {
            throw write_failure(quoted(out), "the folder " + quoted(folder) + " does not exist");
        }
        throw write_failure(quoted(out), error);
    }
    if (!S_ISDIR(status.st_mode)) throw write_failure(quoted(out), quoted(folder) + " is not a folder");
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

std::error_code create_temporary(int folder_fd, std::string_view suffix, std::string& name, int& fd) {
    static constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            random = static_cast<std::uint64_t>(os::monotonic_now_ns()) * 0x9E3779B97F4A7C15u ^
                     static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(attempt);
        }
        std::string candidate(TemporaryPrefix);
        for (int i = 0; i < TemporaryLetters; ++i) {
            candidate += Letters[random % Letters.size()];
            random /= Letters.size();
        }
        candidate += suffix;
        fd = ::openat(folder_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            name = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) return os::last_error();
    }
    return os::error_of(EEXIST);
}

OutputFile::OutputFile(const fs::path& target, std::string_view suffix) : shown_(target) {
    if (target == "-") {
        stdout_ = true;
        fd_ = own_stdout();
        if (fd_ == -2) throw failure(std::make_error_code(std::errc::broken_pipe));
        owns_fd_ = fd_ >= 0;
        if (!owns_fd_) fd_ = STDOUT_FILENO;
        return;
    }
    if (target.empty()) throw os::Failure("no output file given");
    target_ = follow_links(target);
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw failure("it is a folder; give a file name");
        if (S_ISSOCK(existing.st_mode)) throw failure("it is a socket");
        if (!S_ISREG(existing.st_mode)) {
            // A device or a FIFO: written where it stands.
            fd_ = open_without_blocking(target_);
            if (fd_ < 0) throw failure(os::last_error());
            owns_fd_ = true;
            return;
        }
        mode_ = existing.st_mode & 07777;
    } else {
        const std::error_code missing = os::last_error();
        if (!target_.has_filename()) throw failure("a name that ends in '/' is a folder's; give a file name");
        // A name too long, a folder that cannot be searched: said as it is. A missing
        // folder, or a file where a folder should be, is said in words below.
        if (missing != std::errc::no_such_file_or_directory && missing != std::errc::not_a_directory) {
            throw failure(missing);
        }
        check_folder_exists(target_);
        mode_ = created_mode(0666);
    }
    name_ = target_.filename().string();
    folder_fd_ = open_folder(folder_of(target_));
    if (folder_fd_ < 0) throw failure(os::last_error());
    if (const std::error_code error = create_temporary(folder_fd_, suffix, temporary_, fd_)) {
        ::close(std::exchange(folder_fd_, -1));
        throw failure(error);
    }
    owns_fd_ = true;
}

OutputFile::~OutputFile() {
    discard();
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

std::optional<std::uint64_t> OutputFile::temporary_size() const {
    struct stat written {};
    if (in_place() || ::fstatat(folder_fd_, temporary_.c_str(), &written, 0) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(written.st_size);
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (const std::error_code error = write_all(fd_, data, size)) throw failure(error);
}

void OutputFile::write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    // writev() only reads the pieces; iovec's pointers are not const.
    iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                      {const_cast<std::uint8_t*>(second.data()), second.size()}};
    if (const std::error_code error = writev_all(fd_, parts, 2)) throw failure(error);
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
    if (::fchmod(fd_, mode_) != 0) throw failure(os::last_error());
    os::check_stop();
    owns_fd_ = false;
    if (::close(std::exchange(fd_, -1)) != 0) throw failure(os::last_error());
    rename_into_place();
}

void OutputFile::commit_closed() {
    if (done_ || is_stdout()) return;
    if (in_place()) {
        commit();
        return;
    }
    close_own_fd();
    const int written = ::openat(folder_fd_, temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (written < 0 || (::fsync(written) != 0 && errno != EINVAL) || ::fchmod(written, mode_) != 0) {
        const std::error_code error = os::last_error();
        if (written >= 0) ::close(written);
        throw failure(error);
    }
    ::close(written);
    os::check_stop();
    rename_into_place();
}

void OutputFile::discard() {
    close_own_fd();
    if (!done_ && !temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    done_ = true;
}

void OutputFile::close_own_fd() {
    if (owns_fd_) ::close(std::exchange(fd_, -1));
    owns_fd_ = false;
}

os::Failure OutputFile::failure(const std::error_code& error) const { return write_failure(describe(), error); }

os::Failure OutputFile::failure(const std::string& reason) const { return write_failure(describe(), reason); }

std::string OutputFile::describe() const { return is_stdout() ? std::string("standard output") : quoted(shown_); }

void OutputFile::rename_into_place() {
    done_ = true;
    if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) {
        const std::error_code error = os::last_error();
        ::unlinkat(folder_fd_, temporary_.c_str(), 0);
        throw failure(error);
    }
}

void write_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    OutputFile file(target);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

OutputFolder::OutputFolder(const fs::path& folder, bool make_parents) : shown_(folder) {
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
        check_folder_exists(folder);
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

void OutputFolder::write(const std::string& name, std::span<const std::uint8_t> bytes) {
    std::string temporary;
    int fd = -1;
    if (const std::error_code error = create_temporary(fd_, "", temporary, fd)) throw failure(name, error);
    ClosedAtEnd file(fd);
    {
        // Known before anything is written, so that discard() removes it whatever
        // happens next.
        std::lock_guard lock(mutex_);
        written_.push_back({temporary, name});
    }
    std::error_code error = write_all(fd, bytes.data(), bytes.size());
    if (!error && ::fchmod(fd, created_mode(0666)) != 0) error = os::last_error();
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = os::last_error();
    if (const std::error_code closed = file.close(); !error) error = closed;
    if (error) throw failure(name, error);
}

void OutputFolder::commit() {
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
            fail(failure(file.name, "it is in the way: it is not a file"));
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
    for (const Written* file : exchanged) ::unlinkat(fd_, file->temporary.c_str(), 0);
}

void OutputFolder::remove_stale(const std::function<bool(const std::string& name)>& stale) {
    std::set<std::string> written;
    for (const Written& file : written_) written.insert(file.name);
    const int listing = ::dup(fd_);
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
    for (const std::string& name : names) ::unlinkat(fd_, name.c_str(), 0);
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
}

os::Failure OutputFolder::failure(const std::string& name, const std::error_code& error) const {
    return write_failure(quoted(name.empty() ? shown_ : shown_ / name), error);
}

os::Failure OutputFolder::failure(const std::string& name, const std::string& reason) const {
    return write_failure(quoted(name.empty() ? shown_ : shown_ / name), reason);
}

}  // namespace echocube::record

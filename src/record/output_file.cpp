#include "record/output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// The temporary names: hidden, short, unique (the X's are made unique by mkstemp).
constexpr const char* TemporaryPattern = ".echocube-XXXXXX";
constexpr int MaxLinkHops = 40;

// The path of a fresh temporary name in `folder`, as a mkstemp template.
std::string temporary_template(const fs::path& folder, std::string_view suffix) {
    std::string name = (folder / TemporaryPattern).string();
    name += suffix;
    return name;
}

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

std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

fs::path folder_of(const fs::path& out) {
    const fs::path parent = out.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void check_folder_exists(const fs::path& out) {
    const fs::path folder = folder_of(out);
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (!fs::exists(status)) throw write_failure(quoted(out), "the folder " + quoted(folder) + " does not exist");
    if (!fs::is_directory(status)) throw write_failure(quoted(out), quoted(folder) + " is not a folder");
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
        if (!target_.has_filename()) throw failure("it is a folder; give a file name");
        check_folder_exists(target_);
        mode_ = created_mode(0666);
    }
    std::string name = temporary_template(folder_of(target_), suffix);
    fd_ = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) throw failure(os::last_error());
    owns_fd_ = true;
    path_ = name;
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
    const int written = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (written < 0 || (::fsync(written) != 0 && errno != EINVAL) || ::fchmod(written, mode_) != 0) {
        const std::error_code error = os::last_error();
        if (written >= 0) ::close(written);
        throw failure(error);
    }
    ::close(written);
    rename_into_place();
}

void OutputFile::discard() {
    close_own_fd();
    if (!done_ && !path_.empty()) ::unlink(path_.c_str());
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
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        const std::error_code error = os::last_error();
        ::unlink(path_.c_str());
        throw failure(error);
    }
}

void write_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    OutputFile file(target);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

OutputFolder::OutputFolder(const fs::path& folder) : shown_(folder) {
    if (folder.empty()) throw os::Failure("no output folder given");
    // The folder itself, whatever way it is named ("pictures/", ".", a link).
    std::error_code error;
    folder_ = fs::weakly_canonical(fs::absolute(follow_links(folder)), error);
    if (error) throw write_failure(quoted(folder), error);
    if (!folder_.has_filename()) folder_ = folder_.parent_path();
    if (folder_ == folder_.root_path()) throw write_failure(quoted(folder), "give a folder of its own");
    const auto status = fs::status(folder_, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        throw write_failure(quoted(folder), "it exists and is not a folder");
    }
    check_folder_exists(folder_);
    std::string name = temporary_template(folder_.parent_path(), "");
    if (::mkdtemp(name.data()) == nullptr) {
        const std::error_code made = os::last_error();
        throw write_failure(quoted(folder), made);
    }
    temporary_ = name;
    const unsigned mode = fs::exists(status) ? static_cast<unsigned>(status.permissions()) : created_mode(0777);
    ::chmod(temporary_.c_str(), mode);
}

void OutputFolder::commit() {
    if (temporary_.empty()) return;
    auto failed = [this](const os::Failure& failure) {
        discard();
        throw failure;
    };
    // A missing or empty folder is replaced by the temporary one in one step.
    if (::rename(temporary_.c_str(), folder_.c_str()) == 0) {
        temporary_.clear();
        return;
    }
    if (errno != ENOTEMPTY && errno != EEXIST) failed(write_failure(quoted(shown_), os::last_error()));

    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary_, error)) names.push_back(entry.path().filename());
    if (error) failed(write_failure(quoted(shown_), error));
    for (const auto& name : names) {
        const auto status = fs::symlink_status(folder_ / name, error);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            failed(write_failure(quoted(shown_), quoted(folder_ / name) + " is in the way: it is not a file"));
        }
    }
    // Each file goes in by exchanging it with the one it replaces, which so stays in
    // the temporary folder until the end, ready to be put back.
    std::vector<std::string> added;
    std::vector<std::string> exchanged;
    auto undo = [&] {
        for (const auto& name : added) ::unlink((folder_ / name).c_str());
        for (const auto& name : exchanged) {
            ::renameat2(AT_FDCWD, (temporary_ / name).c_str(), AT_FDCWD, (folder_ / name).c_str(), RENAME_EXCHANGE);
        }
    };
    for (const auto& name : names) {
        const fs::path from = temporary_ / name;
        const fs::path to = folder_ / name;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            added.push_back(name);
            continue;
        }
        int result = -1;
        if (errno == EEXIST) {
            result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
            if (result == 0) {
                exchanged.push_back(name);
                continue;
            }
        }
        // A file system without these renames: a plain rename, which cannot be undone.
        if (errno == EINVAL && ::rename(from.c_str(), to.c_str()) == 0) continue;
        const std::error_code reason = os::last_error();
        undo();
        failed(write_failure(quoted(shown_), reason));
    }
    discard();  // now holds only the files that were replaced
}

void OutputFolder::discard() {
    if (temporary_.empty()) return;
    std::error_code error;
    fs::remove_all(temporary_, error);
    temporary_.clear();
}

}  // namespace echocube::record

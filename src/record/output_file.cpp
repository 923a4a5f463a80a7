#include "record/output_file.hpp"

#include <fcntl.h>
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

// open() that gives way to stop signals (opening a FIFO waits for its reader).
int open_interruptible(const fs::path& path, int flags) {
    while (true) {
        int fd;
        {
            os::InterruptibleCall call;
            os::check_stop();
            fd = ::open(path.c_str(), flags);
        }
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

void fail(std::string message) { throw OutputError{std::move(message)}; }

unsigned created_mode(unsigned mode) {
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mode & ~static_cast<unsigned>(mask);
}

int link_as_new(const fs::path& file, const std::function<fs::path(int copy)>& name_for, int max_copies,
                fs::path& given) {
    // link() gives the file a second name only where none exists: no rename can
    // replace a file that appeared meanwhile.
    for (int copy = 1; copy <= max_copies; ++copy) {
        given = name_for(copy);
        if (::link(file.c_str(), given.c_str()) == 0) {
            ::unlink(file.c_str());
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

std::string errno_text(int error) {
    if (error == EPIPE) return "the reader closed the pipe";
    return std::strerror(error);
}

fs::path folder_of(const fs::path& out) {
    const fs::path parent = out.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void check_folder_exists(const fs::path& out) {
    const fs::path folder = folder_of(out);
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (!fs::exists(status)) fail("cannot write " + quoted(out) + ": the folder " + quoted(folder) + " does not exist");
    if (!fs::is_directory(status)) fail("cannot write " + quoted(out) + ": " + quoted(folder) + " is not a folder");
}

fs::path follow_links(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
        const fs::path target = fs::read_symlink(current, error);
        if (error) fail("cannot write " + quoted(path) + ": " + error.message());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    fail("cannot write " + quoted(path) + ": " + errno_text(ELOOP));
}

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    // writev() only reads the data; iovec's pointer is not const.
    iovec part{const_cast<std::uint8_t*>(data), size};
    return writev_all(fd, &part, 1);
}

int writev_all(int fd, iovec* parts, int count) {
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        ssize_t written;
        {
            os::InterruptibleCall call;
            os::check_stop();
            written = ::writev(fd, parts, count);
        }
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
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
    return 0;
}

OutputFile::OutputFile(const fs::path& target, std::string_view suffix) : shown_(target) {
    if (target == "-") {
        fd_ = STDOUT_FILENO;
        stdout_ = true;
        return;
    }
    if (target.empty()) fail("no output file given");
    target_ = follow_links(target);
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) fail("cannot write " + quoted(target) + ": it is a folder; give a file name");
        if (S_ISSOCK(existing.st_mode)) fail("cannot write " + quoted(target) + ": it is a socket");
        if (!S_ISREG(existing.st_mode)) {
            // A device or a FIFO: written where it stands.
            fd_ = open_interruptible(target_, O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) fail("cannot write " + quoted(target) + ": " + errno_text(errno));
            return;
        }
        mode_ = existing.st_mode & 07777;
    } else {
        if (!target_.has_filename()) fail("cannot write " + quoted(target) + ": it is a folder; give a file name");
        check_folder_exists(target_);
        mode_ = created_mode(0666);
    }
    std::string name = temporary_template(folder_of(target_), suffix);
    fd_ = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) fail("cannot write " + quoted(target) + ": " + errno_text(errno));
    path_ = name;
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (const int error = write_all(fd_, data, size)) {
        fail("cannot write " + describe() + ": " + errno_text(error));
    }
}

void OutputFile::write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    // writev() only reads the pieces; iovec's pointers are not const.
    iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                      {const_cast<std::uint8_t*>(second.data()), second.size()}};
    if (const int error = writev_all(fd_, parts, 2)) {
        fail("cannot write " + describe() + ": " + errno_text(error));
    }
}

void OutputFile::commit() {
    if (done_ || is_stdout()) return;
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("cannot write " + describe() + ": " + errno_text(errno));
    if (in_place()) {
        done_ = true;
        if (::close(std::exchange(fd_, -1)) != 0) fail("cannot write " + describe() + ": " + errno_text(errno));
        return;
    }
    if (::fchmod(fd_, mode_) != 0) fail("cannot write " + describe() + ": " + errno_text(errno));
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot write " + describe() + ": " + errno_text(errno));
    rename_into_place();
}

void OutputFile::commit_closed() {
    if (done_ || is_stdout()) return;
    if (in_place()) {
        commit();
        return;
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    const int written = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (written < 0 || (::fsync(written) != 0 && errno != EINVAL) || ::fchmod(written, mode_) != 0) {
        const int error = errno;
        if (written >= 0) ::close(written);
        fail("cannot write " + describe() + ": " + errno_text(error));
    }
    ::close(written);
    rename_into_place();
}

void OutputFile::discard() {
    if (is_stdout()) return;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!done_ && !path_.empty()) ::unlink(path_.c_str());
    done_ = true;
}

std::string OutputFile::describe() const { return is_stdout() ? std::string("standard output") : quoted(shown_); }

void OutputFile::rename_into_place() {
    done_ = true;
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        fail("cannot write " + quoted(shown_) + ": " + errno_text(error));
    }
}

void write_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    OutputFile file(target);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

OutputFolder::OutputFolder(const fs::path& folder) : shown_(folder) {
    if (folder.empty()) fail("no output folder given");
    // The folder itself, whatever way it is named ("pictures/", ".", a link).
    std::error_code error;
    folder_ = fs::weakly_canonical(fs::absolute(follow_links(folder)), error);
    if (error) fail("cannot write " + quoted(folder) + ": " + error.message());
    if (!folder_.has_filename()) folder_ = folder_.parent_path();
    if (folder_ == folder_.root_path()) fail("cannot write " + quoted(folder) + ": give a folder of its own");
    const auto status = fs::status(folder_, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        fail("cannot write " + quoted(folder) + ": it exists and is not a folder");
    }
    check_folder_exists(folder_);
    std::string name = temporary_template(folder_.parent_path(), "");
    if (::mkdtemp(name.data()) == nullptr) fail("cannot write " + quoted(folder) + ": " + errno_text(errno));
    temporary_ = name;
    const unsigned mode = fs::exists(status) ? static_cast<unsigned>(status.permissions()) : created_mode(0777);
    ::chmod(temporary_.c_str(), mode);
}

void OutputFolder::commit() {
    if (temporary_.empty()) return;
    auto failed = [this](const std::string& reason) {
        const std::string message = "cannot write " + quoted(shown_) + ": " + reason;
        discard();
        fail(message);
    };
    // A missing or empty folder is replaced by the temporary one in one step.
    if (::rename(temporary_.c_str(), folder_.c_str()) == 0) {
        temporary_.clear();
        return;
    }
    if (errno != ENOTEMPTY && errno != EEXIST) failed(errno_text(errno));

    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary_, error)) names.push_back(entry.path().filename());
    if (error) failed(error.message());
    for (const auto& name : names) {
        const auto status = fs::symlink_status(folder_ / name, error);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            failed(quoted(folder_ / name) + " is in the way: it is not a file");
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
        const int reason = errno;
        undo();
        failed(errno_text(reason));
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

/*
 * Creates, fills and publishes output files through POSIX descriptors. The constructor checks the
 * target and opens a new temporary file, write() appends to it, and a commit flushes it before
 * renaming. Failures go through fail(), which throws, so cleanup rests on the destructor's
 * discard(). An empty path_ marks standard output, and fd_ turns to -1 once its descriptor has
 * been given up for closing.
 */
#include "host/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace echocube::host {

namespace fs = std::filesystem;

namespace {

// OUT names a file: its folder must exist, and OUT must not be a folder.
void check_file_target(const fs::path& out) {
    if (out.empty()) fail("no output file given");
    std::error_code error;
    // A trailing slash, as in "out/", leaves no file name and is refused even if no such folder
    // exists. The error_code overload returns false on failure instead of throwing.
    if (!out.has_filename() || fs::is_directory(out, error)) {
        fail("cannot write " + quoted(out) + ": it is a folder; give a file name");
    }
    check_folder_exists(out);
}

}  // namespace

void fail(std::string message) { throw RecorderError{std::move(message)}; }

std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

std::string errno_text(int error) { return std::strerror(error); }

fs::path folder_of(const fs::path& out) {
    const fs::path parent = out.parent_path();
    // "a.bin" has an empty parent and gives "."; "out/a.bin" gives "out".
    return parent.empty() ? fs::path(".") : parent;
}

void check_folder_exists(const fs::path& out) {
    const fs::path folder = folder_of(out);
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (!fs::exists(status)) fail("cannot write " + quoted(out) + ": the folder " + quoted(folder) + " does not exist");
    if (!fs::is_directory(status)) fail("cannot write " + quoted(out) + ": " + quoted(folder) + " is not a folder");
}

fs::path temporary_name(const fs::path& target, std::string_view suffix) {
    // The longest tag fits: 9 characters of ".partial-", 20 for a 64-bit long, a dash, 8 hex
    // digits and the terminator make 39.
    char tag[40];
    std::snprintf(tag, sizeof tag, ".partial-%ld-%08x", static_cast<long>(getpid()),
                  static_cast<unsigned>(std::random_device{}()));
    fs::path name = target;
    name += tag;
    name += std::string(suffix);
    return name;
}

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // Interrupted before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may be short: after 4096 of 10000 bytes, the loop goes on with the remaining
        // 5904.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

OutputFile::OutputFile(const fs::path& target, std::string_view suffix) : target_(target) {
    if (target == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    check_file_target(target);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        path_ = temporary_name(target, suffix);
        // O_EXCL refuses a name that already exists, so another file is never overwritten; only
        // that collision (EEXIST) leads to a new name.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        const int error = errno;
        path_.clear();
        if (error != EEXIST) fail("cannot write " + quoted(target) + ": " + errno_text(error));
    }
    if (fd_ < 0) fail("cannot write " + quoted(target) + ": no free temporary name");
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (const int error = write_all(fd_, data, size)) {
        fail("cannot write " + describe() + ": " + errno_text(error));
    }
}

void OutputFile::commit() {
    if (is_stdout()) return;
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("cannot write " + describe() + ": " + errno_text(errno));
    // Cleared before close(), so that if close() fails and fail() throws, discard() won't close
    // the descriptor again but still deletes the file.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot write " + describe() + ": " + errno_text(errno));
    rename_into_place();
}

void OutputFile::commit_closed() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    // fsync() works on the file, not on one descriptor's writes, so a read-only descriptor is
    // enough.
    const int written = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (written < 0 || (::fsync(written) != 0 && errno != EINVAL)) {
        const int error = errno;
        if (written >= 0) ::close(written);
        fail("cannot write " + describe() + ": " + errno_text(error));
    }
    ::close(written);
    rename_into_place();
}

void OutputFile::discard() {
    if (is_stdout() || path_.empty()) return;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!committed_) ::unlink(path_.c_str());
}

std::string OutputFile::describe() const { return is_stdout() ? std::string("standard output") : quoted(target_); }

void OutputFile::rename_into_place() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        // Saved first, since unlink() may change errno.
        const int error = errno;
        ::unlink(path_.c_str());
        // Set on failure too: the temporary file has been dealt with, and discard() must not
        // unlink that name again.
        committed_ = true;
        fail("cannot write " + quoted(target_) + ": " + errno_text(error));
    }
    committed_ = true;
}

}  // namespace echocube::host

// Output that is either complete or absent, and targets that are never destroyed.
//
// OutputFile: where the target is a regular file or does not exist, the data goes to
// a hidden temporary file beside it (".echocube-XXXXXX", short whatever the target's
// name) that commit() renames over the target once the data is on the disk, keeping
// the permission bits of the file it replaces; discard() and the destructor of an
// uncommitted file delete it. Where the target is anything else (a character device,
// a FIFO), the data goes straight into it, and nothing is ever renamed over it or
// removed. A symbolic link is followed, and its final target written by the same
// rule. "-" is standard output, written as it comes.
//
// OutputFolder: files written into a hidden temporary folder beside the folder, moved
// in by commit() all together or not at all.
//
// A FIFO, a device and standard output (when it is not a file) are written without
// blocking, and every wait for them (a reader that has not opened a FIFO yet, a reader
// that does not read) is made in os::wait_ready, so SIGINT, SIGTERM and SIGHUP end it
// at once by throwing os::ShowStopped (os/stop.hpp). Every failure throws os::Failure
// (os/error.hpp), naming the target as it was given.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "os/error.hpp"

namespace echocube::record {

// The permission bits a newly created file or folder gets: `mode` less the umask.
unsigned created_mode(unsigned mode);

// Gives the file `file` the first name of name_for(1), name_for(2), ... up to
// `max_copies` that does not exist yet, never replacing a file (a screenshot beside
// an earlier one of the same refresh), and takes its own name away. Returns no error
// with `given` that name, or the error with `given` the name it failed at (file_exists
// when all of them exist).
std::error_code link_as_new(const std::filesystem::path& file,
                            const std::function<std::filesystem::path(int copy)>& name_for, int max_copies,
                            std::filesystem::path& given);

// 'path', for messages.
std::string quoted(const std::filesystem::path& path);

// The folder OUT goes in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& out);
// Fails unless the folder OUT goes in exists and is a folder.
void check_folder_exists(const std::filesystem::path& out);
// `path` with every symbolic link of its last part followed (the final target may
// not exist). Fails on a loop of links.
std::filesystem::path follow_links(const std::filesystem::path& path);

// Writes all of `size` bytes to `fd`, waiting in os::wait_ready whenever a
// non-blocking `fd` has no room. Returns the error of a write that failed (none when
// all is written); throws os::ShowStopped if a stop signal arrives meanwhile.
std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size);
// The same for a gathered write of `count` parts (which it advances as it goes).
std::error_code writev_all(int fd, iovec* parts, int count);

class OutputFile {
public:
    // Opens the temporary file beside `target` (its name ending in `suffix`), the
    // target itself when it is a device or FIFO, or standard output for "-". Fails
    // if the target's folder is missing or the target is a folder or a socket.
    explicit OutputFile(const std::filesystem::path& target, std::string_view suffix = {});
    ~OutputFile() { discard(); }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_stdout() const { return stdout_; }
    // Written straight into the target (standard output, a device, a FIFO).
    bool in_place() const { return path_.empty(); }
    // The temporary file; empty when in place.
    const std::filesystem::path& temporary_path() const { return path_; }
    int fd() const { return fd_; }

    void write(const std::uint8_t* data, std::size_t size);
    // Writes two pieces one after the other in one writev(), from where they are.
    void write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

    // Makes the data durable, then puts the file in place of the target.
    void commit();
    // Puts a temporary file written by someone else (ffmpeg) in place of the target,
    // once its data has reached the disk.
    void commit_closed();
    // Deletes the temporary file unless it was committed; closes the target if in
    // place.
    void discard();

private:
    std::string describe() const;
    // "cannot write OUT: ...", naming the target as given.
    os::Failure failure(const std::error_code& error) const;
    os::Failure failure(const std::string& reason) const;
    void rename_into_place();
    void close_own_fd();

    std::filesystem::path shown_;   // the target as given, for messages
    std::filesystem::path target_;  // the target, links followed
    std::filesystem::path path_;    // the temporary name; empty when in place
    int fd_ = -1;
    bool owns_fd_ = false;  // fd_ is this file's own to close (not the shared fd 1)
    bool stdout_ = false;
    bool done_ = false;
    unsigned mode_ = 0;  // the permission bits the committed file gets
};

// Writes all of `bytes` to `target` through an OutputFile: complete or not at all.
void write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

class OutputFolder {
public:
    // Makes the temporary folder beside `folder`, whose parent must exist. `folder`
    // itself may exist (it must then be a folder), or not.
    explicit OutputFolder(const std::filesystem::path& folder);
    ~OutputFolder() { discard(); }

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Where to write the files.
    const std::filesystem::path& temporary_path() const { return temporary_; }
    // The folder, links followed.
    const std::filesystem::path& folder() const { return folder_; }

    // Moves every file of the temporary folder into the folder (creating it if it
    // does not exist), replacing files of the same names. Either all of them arrive
    // or, on a failure, none: each file already moved is taken out again and each
    // one it replaced put back. Files of other names are left alone.
    void commit();
    // Removes the temporary folder and everything in it, unless committed.
    void discard();

private:
    std::filesystem::path shown_;
    std::filesystem::path folder_;
    std::filesystem::path temporary_;
};

}  // namespace echocube::record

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
// OutputFolder: a folder filled in place. Each file is written under a hidden
// temporary name inside the folder, and commit() renames them all to their own names
// at the end, all or (on a failure) none; the folder itself is never replaced, so a
// mount point, a folder whose parent cannot be written, "." and the shell's current
// folder all work.
//
// Both work in their folder through a descriptor of it, by the file's own short name,
// so a temporary name never makes a path longer than the target's.
//
// A FIFO, a device and standard output (when it is not a file) are written without
// blocking, and every wait for them (a reader that has not opened a FIFO yet, a reader
// that does not read) is made in os::wait_ready, so a stop signal ends it at once by
// throwing os::ShowStopped (os/stop.hpp). Every failure throws os::Failure
// (os/error.hpp), naming the target as it was given, never a temporary name.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// 'path', for messages, its control bytes escaped (os::quoted).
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

// Makes a new hidden file ".echocube-XXXXXX" followed by `suffix` in the folder open
// as `folder_fd`, for reading and writing by its owner only (until its writer sets
// its mode). Returns its name and descriptor, or the error.
std::error_code create_temporary(int folder_fd, std::string_view suffix, std::string& name, int& fd);

class OutputFile {
public:
    // Opens the temporary file beside `target` (its name ending in `suffix`), the
    // target itself when it is a device or FIFO, or standard output for "-". Fails
    // if the target's folder is missing or the target is a folder or a socket.
    explicit OutputFile(const std::filesystem::path& target, std::string_view suffix = {});
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_stdout() const { return stdout_; }
    // Written straight into the target (standard output, a device, a FIFO).
    bool in_place() const { return temporary_.empty(); }
    // The folder the temporary file is in, open, and the temporary file's name there
    // (-1 and empty when in place).
    int folder_fd() const { return folder_fd_; }
    const std::string& temporary_name() const { return temporary_; }
    // The temporary file's size (nothing when in place or when it cannot be read).
    std::optional<std::uint64_t> temporary_size() const;
    int fd() const { return fd_; }

    void write(const std::uint8_t* data, std::size_t size);
    // Writes two pieces one after the other in one writev(), from where they are.
    void write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

    // Makes the data durable, then puts the file in place of the target. A stop
    // signal that came before ends the run here (os::ShowStopped), the target
    // untouched.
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
    std::string name_;              // the target's name in its folder
    int folder_fd_ = -1;            // the target's folder, when written through a temporary file
    std::string temporary_;         // the temporary file's name there; empty when in place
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
    // Opens `folder` to fill, making it if it does not exist (its parent must exist,
    // or with `make_parents` is made too, as `mkdir -p` would). A folder it made is
    // removed again if it is discarded while still empty.
    explicit OutputFolder(const std::filesystem::path& folder, bool make_parents = false);
    ~OutputFolder();

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // The folder as given.
    const std::filesystem::path& shown() const { return shown_; }

    // Writes `bytes` as the file `name` of the folder, under a hidden temporary name
    // until commit(). Several threads may write at once. Throws os::Failure naming
    // the file as FOLDER/NAME, or os::ShowStopped if a stop signal has come.
    void write(const std::string& name, std::span<const std::uint8_t> bytes);

    // Renames every file written to its own name, replacing a file of that name:
    // either all of them arrive or, on a failure, none (each file already renamed is
    // taken out again and each one it replaced put back). A stop signal that came
    // before ends the run here, the folder untouched. Files of other names are left
    // alone.
    void commit();
    // After commit(): removes the regular files for which `stale(name)` is true but
    // that this run did not write (an earlier run's files past this one's range).
    void remove_stale(const std::function<bool(const std::string& name)>& stale);
    // Removes the temporary files, and the folder if this made it and it is empty,
    // unless committed.
    void discard();

private:
    struct Written {
        std::string temporary;
        std::string name;
    };
    os::Failure failure(const std::string& name, const std::error_code& error) const;
    os::Failure failure(const std::string& name, const std::string& reason) const;
    void make_folder(bool make_parents);

    std::filesystem::path shown_;
    int fd_ = -1;
    std::vector<std::filesystem::path> made_;  // the folders this made, outermost first
    std::mutex mutex_;                         // guards written_ while several threads write
    std::vector<Written> written_;
    bool committed_ = false;
};

}  // namespace echocube::record

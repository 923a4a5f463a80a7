// Output that is either complete or absent, and targets that are never destroyed.
//
// OutputFile: where the target is a regular file or does not exist, the data goes to
// a temporary file beside it that commit() puts in its place once the data is on the
// disk: an unnamed one (O_TMPFILE) where the file system has them, which a run that
// is killed leaves nothing of, else a hidden one named ".echocube-PID-XXXXXX" (short
// whatever the target's name) that the next run into the folder removes if this one
// is killed (other_runs.hpp). A file it replaces keeps its permission bits, its
// access control list and its extended attributes (file_attributes.hpp); a new file
// gets what the folder gives a file made with mode 0666. discard() and the
// destructor of an uncommitted file delete it. Where the target is anything else (a
// character device, a FIFO), the data goes straight into it, and nothing is ever
// renamed over it or removed. A symbolic link is followed, and its final target
// written by the same rule. "-" is standard output, written as it comes.
//
// OutputFolder: a folder filled in place. Each file is written under a hidden
// temporary name inside the folder, and commit() renames them all to their own names
// at the end, all or (on a failure) none; the folder itself is never replaced, so a
// mount point, a folder whose parent cannot be written, "." and the shell's current
// folder all work.
//
// Both hold their folder's lock for their whole life, one run at a time in a folder
// (other_runs.hpp), and check before anything is written what would otherwise fail
// only at the end: a folder that cannot take new files, a target that cannot be
// replaced (a mount point, a sticky folder's file of another user, an immutable
// file), a name in the way in a folder.
//
// Both work in their folder through a descriptor of it, by the file's own short name,
// so a temporary name never makes a path longer than the target's; and make the new
// names durable (the folder is synced after the renames).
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
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "os/error.hpp"
#include "record/other_runs.hpp"

namespace echocube::record {

// Writes `bytes` as a new file in the working folder, named by the first of
// name_for(1), name_for(2), ... up to `max_copies` that does not exist yet, never
// replacing a file (a screenshot beside an earlier one of the same refresh): complete
// or not at all. Returns the name it was given, or throws os::Failure naming
// name_for(1) (file_exists as its cause when all of the names exist).
std::filesystem::path write_new_file(const std::function<std::filesystem::path(int copy)>& name_for, int max_copies,
                                     std::span<const std::uint8_t> bytes);

// 'path', for messages, its control bytes escaped (os::quoted).
std::string quoted(const std::filesystem::path& path);

// The folder OUT goes in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& out);
// `path` with every symbolic link of its last part followed (the final target may
// not exist). Fails on a loop of links.
std::filesystem::path follow_links(const std::filesystem::path& path);

// Writes all of `size` bytes to `fd`, waiting in os::wait_ready whenever a
// non-blocking `fd` has no room. Returns the error of a write that failed (none when
// all is written); throws os::ShowStopped if a stop signal arrives meanwhile.
std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size);
// The same for a gathered write of `count` parts (which it advances as it goes).
std::error_code writev_all(int fd, iovec* parts, int count);

// How a temporary file is made: unnamed where the file system can (the default),
// or always under a hidden name.
enum class Temporary { unnamed_where_possible, named };

// Makes a new temporary file in the folder open as `folder_fd`, for reading and
// writing, with `mode` (less the umask, or as the folder's default access control
// list says): unnamed if `kind` allows and the file system can (`name` then empty),
// else the hidden name temporary_file_name() makes with `suffix`. Returns its name
// and descriptor, or the error.
std::error_code create_temporary(int folder_fd, std::string_view suffix, unsigned mode, Temporary kind,
                                 std::string& name, int& fd);

class OutputFile {
public:
    // Opens the temporary file beside `target` (its hidden name, if it has one, ending
    // in `suffix`), the target itself when it is a device or FIFO, or standard output
    // for "-", once no other run is writing there (`other`). Fails if the target's
    // folder is missing or cannot take new files, or the target is a folder, a socket
    // or cannot be replaced.
    explicit OutputFile(const std::filesystem::path& target, std::string_view suffix = {},
                        OtherRun other = OtherRun::wait, Temporary kind = Temporary::unnamed_where_possible);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_stdout() const { return stdout_; }
    // Written straight into the target (standard output, a device, a FIFO).
    bool in_place() const { return in_place_; }
    // The folder the temporary file is in, open (-1 when in place), and the
    // temporary file's name there (empty when in place or unnamed).
    int folder_fd() const { return folder_fd_; }
    const std::string& temporary_name() const { return temporary_; }
    // The temporary file's size (nothing when in place or when it cannot be read).
    std::optional<std::uint64_t> temporary_size() const;
    int fd() const { return fd_; }

    void write(const std::uint8_t* data, std::size_t size);
    // Writes two pieces one after the other in one writev(), from where they are.
    void write(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

    // Makes the data durable (also what someone else, ffmpeg, wrote into the
    // temporary file), gives it what it keeps of the file it replaces, then puts it in
    // place of the target. A stop signal that came before ends the run here
    // (os::ShowStopped), the target untouched. The folder is then another run's to
    // write.
    void commit();
    // Deletes the temporary file unless it was committed; closes the target if in
    // place. The folder is then another run's to write.
    void discard();

private:
    std::string describe() const;
    // "cannot write OUT: ...", naming the target as given.
    os::Failure failure(const std::error_code& error) const;
    os::Failure failure(const std::string& reason, const std::error_code& error = {}) const;
    void keep_replaced_attributes();
    void put_in_place();
    void close_own_fd();
    void start_writeback(std::size_t size);

    std::filesystem::path shown_;   // the target as given, for messages
    std::filesystem::path target_;  // the target, links followed
    std::string name_;              // the target's name in its folder
    int folder_fd_ = -1;            // the target's folder, when written through a temporary file
    std::string temporary_;         // the temporary file's hidden name there; empty when unnamed
    std::string suffix_;            // the end of the hidden names
    int fd_ = -1;
    bool owns_fd_ = false;  // fd_ is this file's own to close (not the shared fd 1)
    bool stdout_ = false;
    bool in_place_ = false;
    bool private_ = false;  // the temporary file was made for its owner alone, to replace a file
    bool done_ = false;
    std::uint64_t written_ = 0;         // the bytes written through write()
    std::uint64_t writeback_from_ = 0;  // the first of them not yet handed to the system's writeback
};

// Writes all of `bytes` to `target` through an OutputFile: complete or not at all.
void write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

class OutputFolder {
public:
    // Opens `folder` to fill, making it if it does not exist (its parent must exist,
    // or with `make_parents` is made too, as `mkdir -p` would), once no other run is
    // writing there (`other`). Fails if it cannot take new files. A folder it made is
    // removed again if it is discarded while still empty.
    explicit OutputFolder(const std::filesystem::path& folder, bool make_parents = false,
                          OtherRun other = OtherRun::wait);
    ~OutputFolder();

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // The folder as given.
    const std::filesystem::path& shown() const { return shown_; }

    // Fails, naming the file, if a file of a name that `ours(name)` says this run may
    // write is in the way (not a file, so not one of ours) or cannot be replaced:
    // before the work rather than at its end. The files of those names that are there
    // are remembered, so that write() looks up only those: a look-up waits for every
    // file being made in the folder, which thousands of pictures made at once would
    // otherwise do for each.
    void check_replaceable(const std::function<bool(const std::string& name)>& ours);

    // Writes `bytes` as the file `name` of the folder, under a hidden temporary name
    // until commit(); a file it will replace gives it what it keeps. Several threads
    // may write at once. Throws os::Failure naming the file as FOLDER/NAME, or
    // os::ShowStopped if a stop signal has come.
    void write(const std::string& name, std::span<const std::uint8_t> bytes);

    // Renames every file written to its own name, replacing a file of that name:
    // either all of them arrive or, on a failure, none (each file already renamed is
    // taken out again and each one it replaced put back). A stop signal that came
    // before ends the run here, the folder untouched. Then removes the regular files
    // for which `stale(name)` is true but that this run did not write (an earlier
    // run's files past this one's range); files of other names are left alone. The
    // folder is then another run's to write.
    void commit(const std::function<bool(const std::string& name)>& stale = {});
    // Removes the temporary files, and the folder if this made it and it is empty,
    // unless committed; the folder is then another run's to write.
    void discard();

private:
    struct Written {
        std::string temporary;
        std::string name;
        bool replacing = false;  // a file of that name was there when it was written
    };
    os::Failure failure(const std::string& name, const std::error_code& error) const;
    os::Failure failure(const std::string& name, const std::string& reason, const std::error_code& error = {}) const;
    void make_folder(bool make_parents);
    void check_new_files();
    void say_what_was_not_kept();
    void remove_stale(const std::function<bool(const std::string& name)>& stale);

    std::filesystem::path shown_;
    int fd_ = -1;
    std::vector<std::filesystem::path> made_;  // the folders this made, outermost first
    std::mutex mutex_;                         // guards written_ and not_kept_ while several threads write
    std::vector<Written> written_;
    // What the replaced files could not keep: the first such file's name and what it
    // could not keep, and how many files in all.
    std::string not_kept_name_;
    std::vector<std::string> not_kept_;
    std::size_t not_kept_files_ = 0;
    bool committed_ = false;
    // From check_replaceable: which names it looked at, and those of them that are files.
    std::function<bool(const std::string& name)> listed_;
    std::set<std::string> present_;
};

}  // namespace echocube::record

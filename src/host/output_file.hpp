// Output that is either complete or absent. An OutputFile writes under a temporary
// name beside its target ("<name>.partial-<pid>-<n>") and renames it into place in
// commit(), after the data has reached the disk; discard() and the destructor of an
// uncommitted file delete the temporary file. So the target is either the complete
// output or untouched. The target "-" is standard output, written as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/recorder.hpp"

namespace echocube::host {

// Throws RecorderError{message}.
[[noreturn]] void fail(std::string message);

// 'path', for messages.
std::string quoted(const std::filesystem::path& path);
std::string errno_text(int error);

// The folder OUT goes in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& out);
// Fails unless the folder OUT goes in exists and is a folder.
void check_folder_exists(const std::filesystem::path& out);

// A fresh temporary name beside `target`: "<name>.partial-<pid>-<random><suffix>".
std::filesystem::path temporary_name(const std::filesystem::path& target, std::string_view suffix);

// Writes all of `size` bytes to `fd`, retrying after signals. Returns 0 or errno.
int write_all(int fd, const std::uint8_t* data, std::size_t size);

class OutputFile {
public:
    // Opens a temporary file beside `target` (its name ending in `suffix`), or
    // standard output for "-". Fails if the target's folder is missing or the target
    // is a folder.
    explicit OutputFile(const std::filesystem::path& target, std::string_view suffix = {});
    ~OutputFile() { discard(); }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_stdout() const { return path_.empty(); }
    const std::filesystem::path& temporary_path() const { return path_; }
    int fd() const { return fd_; }

    void write(const std::uint8_t* data, std::size_t size);

    // Makes the data durable, then puts the file in place of the target.
    void commit();
    // Puts a temporary file written by someone else (ffmpeg) in place of the target,
    // once its data has reached the disk.
    void commit_closed();
    // Deletes the temporary file unless it was committed.
    void discard();

private:
    std::string describe() const;
    void rename_into_place();

    std::filesystem::path target_;
    std::filesystem::path path_;  // the temporary name; empty for standard output
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace echocube::host

// A recorder receives every refresh of a headless run and writes it out. Output goes
// to a temporary name and is renamed into place by finish(); abort() (or destroying
// an unfinished recorder) removes it, so no half-written output is ever left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "machine/vga.hpp"

namespace echocube::host {

enum class RecordFormat { raw, png, mp4, mkv, gif, hash };

class Recorder {
public:
    virtual ~Recorder() = default;

    // One refresh: the 64,000 Screen bytes and the DAC as they stood when its
    // retrace began. Throws RecorderError on a write failure.
    virtual void refresh(std::span<const std::uint8_t, 64000> screen, const machine::Dac& dac) = 0;
    // The run is complete: flush, close and rename into place.
    virtual void finish() = 0;
    // The run failed or was interrupted: remove everything written.
    virtual void abort() = 0;
};

// A failure of the output (not writable, disk full, ffmpeg missing or failing).
struct RecorderError {
    std::string message;
};

// Makes the recorder for `format` writing to `out`. Throws RecorderError if it
// cannot start (for example the folder does not exist or ffmpeg is missing).
std::unique_ptr<Recorder> make_recorder(RecordFormat format, const std::filesystem::path& out);

}  // namespace echocube::host

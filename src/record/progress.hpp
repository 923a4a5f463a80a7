// Progress of a long recording, shown on a terminal: one line on standard error,
// "recording: refresh 1234 (17.6 s of show)", rewritten in place at most five times a
// second and ended with a newline by finish() (or by the destructor, so an error
// message that follows starts on a line of its own). Silent when standard error is
// not a terminal, so logs and pipes stay clean.
//
// The record command owns it and calls update() once per refresh taken (from the
// headless host's refresh observer); the recorders themselves stay quiet, so a
// recorder can be used in tests or tools without any terminal output.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace echocube::record {

class Progress {
public:
    // Shows progress on standard error if it is a terminal.
    Progress();
    // Shows progress on `stream` if `enabled`, redrawing at most once per `interval`
    // (tests use a zero interval).
    Progress(std::FILE* stream, bool enabled, std::chrono::milliseconds interval);
    ~Progress();

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `refreshes` refreshes have been taken so far.
    void update(std::uint32_t refreshes);
    // The recording is complete (or stopped): draws the final count and ends the line.
    // Later calls do nothing.
    void finish();

    bool enabled() const { return enabled_; }

    // The text of the line for `refreshes` refreshes (without the carriage return).
    static std::string line(std::uint32_t refreshes);

private:
    void draw();

    std::FILE* stream_;
    bool enabled_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_draw_{};
    std::uint32_t refreshes_ = 0;
    bool drawn_ = false;    // a line is on the terminal and not yet ended
    bool pending_ = false;  // the latest count has not been drawn
};

}  // namespace echocube::record

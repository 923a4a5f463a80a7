// Progress of a recording on standard error, so that whoever waits, or reads a log
// afterwards, knows how far it got and how long it has to go:
//
//     refresh 1696/4018  42%  2.1x  0:27 left
//
// the refresh reached and the last one to record (numbered as the show numbers them,
// from 1 here: the count of the show's refreshes so far), the share of the range
// done, the speed against the show's own time, and the time left at that speed. At
// the end, "done in 0:27.3" takes the place of the time left.
//
// On a terminal it is one line, rewritten in place at most five times a second and
// ended by finish() (or by the destructor, so an error message that follows starts
// on a line of its own). Elsewhere (a file, a pipe) it is a line of its own at every
// tenth of the range, the last at the end. The speed and the time left wait for half
// a second of work, before which they mean little.
//
// The record command owns it and calls update() once per refresh taken (from the
// headless host's refresh observer); the recorders themselves stay quiet, so a
// recorder can be used in tests or tools without any output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace echocube::record {

class Progress {
public:
    enum class Style {
        none,      // nothing
        terminal,  // one line, rewritten
        log,       // a line at every tenth
    };
    // The style for standard error: terminal if it is one, else log; none if quiet.
    static Style style_for_stderr(bool quiet);

    // The recording of refreshes `first` to `last` (both included, numbered from 0),
    // which starts at `start_ns` on the monotonic clock; shown on `stream`.
    Progress(std::FILE* stream, Style style, std::uint32_t first, std::uint32_t last, std::int64_t start_ns);
    ~Progress();

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Refresh `refresh` has been taken, at `now_ns`.
    void update(std::uint32_t refresh, std::int64_t now_ns);
    // The recording is complete: draws the last line, with the time it took. Later
    // calls do nothing.
    void finish(std::int64_t now_ns);

    // The line after refresh `refresh` of `first` to `last`, `elapsed_ns` after the
    // start (`done`: the recording is complete).
    static std::string line(std::uint32_t refresh, std::uint32_t first, std::uint32_t last, std::int64_t elapsed_ns,
                            bool done = false);

private:
    void draw(std::int64_t now_ns, bool done);

    std::FILE* stream_;
    Style style_;
    std::uint32_t first_;
    std::uint32_t last_;
    std::int64_t start_ns_;
    std::int64_t last_draw_ns_ = 0;
    std::uint32_t refresh_ = 0;
    // The terminal's line: drawn and not yet ended, and how long it was.
    bool drawn_ = false;
    std::size_t drawn_size_ = 0;
    // The log's next tenth to report (1 to 9; 10 is the end's).
    int next_tenth_ = 1;
};

}  // namespace echocube::record

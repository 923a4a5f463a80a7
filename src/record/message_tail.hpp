// The last bytes of another program's messages (ffmpeg's standard error), kept in a
// fixed space however much it writes, and its last lines for a message of ours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace echocube::record {

class MessageTail {
public:
    explicit MessageTail(std::size_t capacity) : ring_(capacity) {}

    void append(std::string_view bytes) {
        if (ring_.empty()) return;
        total_ += bytes.size();
        if (bytes.size() >= ring_.size()) bytes = bytes.substr(bytes.size() - ring_.size());
        // In at most two pieces: up to the ring's end, then from its start.
        const std::size_t first = std::min(bytes.size(), ring_.size() - end_);
        std::memcpy(ring_.data() + end_, bytes.data(), first);
        std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
        end_ = (end_ + bytes.size()) % ring_.size();
        size_ = std::min(ring_.size(), size_ + bytes.size());
    }

    // Everything written so far, and whether the start was lost to the limit.
    std::size_t total() const { return total_; }
    bool cut() const { return total_ > size_; }

    // The bytes kept, oldest first.
    std::string text() const {
        std::string kept;
        kept.reserve(size_);
        const std::size_t start = (end_ + ring_.size() - size_) % ring_.size();
        for (std::size_t i = 0; i < size_; ++i) kept += ring_[(start + i) % ring_.size()];
        return kept;
    }

    // The last `count` lines that are not empty, each cut to `width` bytes; a first
    // line whose start was lost is left out.
    std::vector<std::string> last_lines(std::size_t count, std::size_t width) const {
        std::string kept = text();
        if (cut()) {
            const std::size_t first_break = kept.find('\n');
            kept.erase(0, first_break == std::string::npos ? kept.size() : first_break + 1);
        }
        std::vector<std::string> lines;
        std::size_t end = kept.size();
        while (end > 0 && lines.size() < count) {
            const std::size_t start = kept.rfind('\n', end - 1);
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            std::string line = kept.substr(from, end - from);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (line.size() > width) line = line.substr(0, width) + "...";
            if (!line.empty()) lines.insert(lines.begin(), std::move(line));
            if (start == std::string::npos) break;
            end = start;
        }
        return lines;
    }

private:
    std::vector<char> ring_;
    std::size_t end_ = 0;   // where the next byte goes
    std::size_t size_ = 0;  // the bytes kept
    std::size_t total_ = 0;
};

}  // namespace echocube::record

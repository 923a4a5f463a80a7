// A GIF as a decoder of its own shows it (Pillow, through tests/gif_frames.py), and
// the checks that hold it to the refreshes it was made from: each frame shows, in
// exact colours, the refresh on screen when it begins; frames last whole hundredths,
// at least two, and end with the run; and a frame lasts no longer than its picture.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/recorder.hpp"
#include "record/screen_scale.hpp"

extern char** environ;

namespace echocube::testing {

struct DecodedGif {
    int width = 0;
    int height = 0;
    struct Frame {
        int delay_cs = 0;
        std::vector<std::uint8_t> rgb;
    };
    std::vector<Frame> frames;
};

// Decodes `path`, or returns nothing if no Python with Pillow is on the machine.
inline std::optional<DecodedGif> decode_gif(const std::filesystem::path& path) {
    const std::string script = std::string(ECHOCUBE_SOURCE_DIR) + "/tests/gif_frames.py";
    // Debian's own Python, where python3-pil installs, before any other on PATH.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> arguments = {python, script, path.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    pid_t child = -1;
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::vector<std::uint8_t> output;
    if (error == 0) {
        std::vector<std::uint8_t> chunk(1 << 20);
        ssize_t got;
        while ((got = ::read(ends[0], chunk.data(), chunk.size())) > 0) {
            output.insert(output.end(), chunk.begin(), chunk.begin() + got);
        }
    }
    ::close(ends[0]);
    if (error != 0) return std::nullopt;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the decoder failed on " << path;

    DecodedGif gif;
    std::size_t at = 0;
    auto number = [&](std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size && at < output.size(); ++i) value |= std::uint32_t{output[at++]} << (8 * i);
        return value;
    };
    gif.width = static_cast<int>(number(2));
    gif.height = static_cast<int>(number(2));
    const std::uint32_t count = number(4);
    const std::size_t picture_bytes = static_cast<std::size_t>(gif.width) * gif.height * 3;
    for (std::uint32_t i = 0; i < count && at + 2 + picture_bytes <= output.size(); ++i) {
        DecodedGif::Frame frame;
        frame.delay_cs = static_cast<int>(number(2));
        frame.rgb.assign(output.begin() + static_cast<std::ptrdiff_t>(at),
                         output.begin() + static_cast<std::ptrdiff_t>(at + picture_bytes));
        at += picture_bytes;
        gif.frames.push_back(std::move(frame));
    }
    EXPECT_EQ(gif.frames.size(), count) << "the decoder's output was cut short";
    return gif;
}

// The pictures of a raw refresh stream, as 0xFFRRGGBB a pixel.
inline std::vector<std::vector<std::uint32_t>> pictures_of_raw(const std::vector<std::uint8_t>& raw) {
    constexpr std::size_t refresh_bytes = record::RefreshBytes;
    std::vector<std::vector<std::uint32_t>> pictures;
    for (std::size_t at = 0; at + refresh_bytes <= raw.size(); at += refresh_bytes) {
        const std::uint8_t* dac = raw.data() + at + machine::ScreenBytes;
        auto expand = [](std::uint32_t level) { return (level * 255 + 31) / 63; };
        std::vector<std::uint32_t> colours(256);
        for (std::size_t e = 0; e < 256; ++e) {
            colours[e] = 0xFF000000u | expand(dac[3 * e]) << 16 | expand(dac[3 * e + 1]) << 8 | expand(dac[3 * e + 2]);
        }
        std::vector<std::uint32_t> picture(machine::ScreenBytes);
        for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = colours[raw[at + i]];
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Holds `gif` to the refreshes it was written from, `pictures` (0xFFRRGGBB a pixel).
inline void check_gif_against(const DecodedGif& gif, const std::vector<std::vector<std::uint32_t>>& pictures,
                              record::ScreenScale scale) {
    // A refresh lasts 7,184 / 5,035 hundredths of a second.
    auto refresh_at = [](long long cs) { return static_cast<std::size_t>(cs * 5035 / 7184); };
    const long long length_cs = (2LL * static_cast<long long>(pictures.size()) * 7184 + 5035) / (2 * 5035);
    ASSERT_FALSE(gif.frames.empty());
    long long start = 0;
    for (std::size_t j = 0; j < gif.frames.size(); ++j) {
        const auto& frame = gif.frames[j];
        EXPECT_GE(frame.delay_cs, 2) << "frame " << j;
        const std::size_t shown = refresh_at(start);
        ASSERT_LT(shown, pictures.size()) << "frame " << j << " begins after the run";
        const auto& picture = pictures[shown];
        std::size_t wrong = 0;
        std::size_t first_wrong = 0;
        for (int y = 0; y < gif.height; ++y) {
            for (int x = 0; x < gif.width; ++x) {
                const std::uint32_t colour = picture[static_cast<std::size_t>(y / scale.y) * 320 + x / scale.x];
                const std::uint8_t* rgb = frame.rgb.data() + 3 * (static_cast<std::size_t>(y) * gif.width + x);
                if (rgb[0] != ((colour >> 16) & 255) || rgb[1] != ((colour >> 8) & 255) || rgb[2] != (colour & 255)) {
                    if (wrong++ == 0) first_wrong = static_cast<std::size_t>(y) * gif.width + x;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "frame " << j << " (refresh " << shown << "): first at pixel " << first_wrong;
        const long long end = start + frame.delay_cs;
        if (j + 1 < gif.frames.size()) {
            // No frame is held past the moment another picture could begin: from 2/100
            // s on, every hundredth before the next frame shows the same picture.
            for (long long cs = start + 2; cs < end; ++cs) {
                EXPECT_EQ(pictures[refresh_at(cs)], picture) << "frame " << j << " held past hundredth " << cs;
            }
            EXPECT_NE(pictures[refresh_at(end)], picture) << "frames " << j << " and " << j + 1 << " are the same";
        }
        start = end;
    }
    EXPECT_EQ(start, length_cs) << "the GIF's length against the run's";
}

}  // namespace echocube::testing

// The floors that scripts/bench-outputs measures the picture outputs against: the
// encoding library's own work on the same pictures, on every usable processor, with
// nothing of the program around it (no show, no hand-over between threads, no
// temporary names).
//
//   echocube_output_floor png STREAM.raw FOLDER
//       each refresh of a raw stream encoded by libpng exactly as `record --format png`
//       encodes it, N pictures at once, each written as FOLDER/refresh-NNNNN.png and
//       made durable (fsync): the same files, byte for byte
//   echocube_output_floor gif SHOW.gif OUT.gif
//       the frames of a GIF the program wrote (decoded first, untimed: their
//       rectangles, pixels, colour tables and delays) encoded again by giflib, N frames
//       at once on one giflib handle a thread, and written to OUT.gif in order: the
//       same file, byte for byte
//
// N is os::usable_cpus(), the count the program's own outputs use. Output, one line:
//   floor WALL_S CPU_S THREADS
// the wall and processor time of the encoding and writing alone (the input's loading
// left out), and the threads that did it.
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "os/clock.hpp"
#include "os/cpus.hpp"
#include "record/png_writer.hpp"
#include "record/recorder.hpp"

namespace {

using namespace echocube;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "echocube_output_floor: %s\n", message.c_str());
    std::exit(1);
}

void write_whole(int fd, const std::uint8_t* data, std::size_t size, const std::string& what) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) fail("cannot write " + what + ": " + std::strerror(errno));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Runs `job(i)` for i in [0, count) on `threads` threads, each taking the next i.
template <typename Job>
void run_parallel(unsigned threads, std::size_t count, Job job) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i, t);
        });
    }
    for (auto& thread : pool) thread.join();
}

struct Timed {
    std::int64_t wall_ns = 0;
    std::int64_t cpu_ns = 0;
};

template <typename Work>
Timed timed(Work work) {
    const std::int64_t wall = os::monotonic_now_ns();
    const std::int64_t cpu = os::process_cpu_ns();
    work();
    return {os::monotonic_now_ns() - wall, os::process_cpu_ns() - cpu};
}

Timed png_floor(const char* stream_path, const char* folder, unsigned threads) {
    const int stream = ::open(stream_path, O_RDONLY | O_CLOEXEC);
    if (stream < 0) fail(std::string("cannot open ") + stream_path + ": " + std::strerror(errno));
    struct stat status {};
    ::fstat(stream, &status);
    const std::size_t refreshes = static_cast<std::size_t>(status.st_size) / record::RefreshBytes;
    ::mkdir(folder, 0777);
    const int folder_fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) fail(std::string("cannot open ") + folder + ": " + std::strerror(errno));
    const Timed time = timed([&] {
        run_parallel(threads, refreshes, [&](std::size_t i, unsigned) {
            // A refresh read as the program keeps it: Screen bytes, then DAC levels.
            std::vector<std::uint8_t> refresh(record::RefreshBytes);
            if (::pread(stream, refresh.data(), refresh.size(), static_cast<off_t>(i * record::RefreshBytes)) !=
                static_cast<ssize_t>(refresh.size())) {
                fail("cannot read the stream");
            }
            static const machine::DacColours no_colours{};  // a PNG takes only the levels
            const machine::Refresh view{
                std::span<const std::uint8_t, machine::ScreenBytes>(refresh.data(), machine::ScreenBytes),
                std::span<const std::uint8_t, machine::DacBytes>(refresh.data() + machine::ScreenBytes,
                                                                 machine::DacBytes),
                no_colours};
            const std::vector<std::uint8_t> bytes = record::encode_png(record::screen_image(view, record::LargeScale));
            char name[40];
            std::snprintf(name, sizeof name, "refresh-%05zu.png", i);
            const int fd = ::openat(folder_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) fail(std::string("cannot create ") + name + ": " + std::strerror(errno));
            write_whole(fd, bytes.data(), bytes.size(), name);
            if (::fsync(fd) != 0 || ::close(fd) != 0) fail(std::string("cannot write ") + name);
        });
    });
    ::close(folder_fd);
    ::close(stream);
    return time;
}

// giflib's output to whichever frame's bytes the handle is writing now.
int append_bytes(GifFileType* gif, const GifByteType* bytes, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + size);
    return size;
}

// The header the program writes: a 89a screen of the picture's size, no global
// colour table, the application extension that loops forever.
void put_header(GifFileType* gif, int width, int height) {
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) != GIF_OK) fail("giflib failed");
    static const unsigned char application[] = "NETSCAPE2.0";
    static const unsigned char loop_forever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, application) != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, loop_forever) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK) {
        fail("giflib failed");
    }
}

Timed gif_floor(const char* in_path, const char* out_path, unsigned threads) {
    int error = 0;
    GifFileType* in = DGifOpenFileName(in_path, &error);
    if (!in || DGifSlurp(in) != GIF_OK) fail(std::string("cannot read ") + in_path);
    const int width = in->SWidth, height = in->SHeight;
    const std::size_t frames = static_cast<std::size_t>(in->ImageCount);
    std::vector<std::vector<std::uint8_t>> encoded(frames);
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> discarded;  // the other handles' headers and every trailer
    const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) fail(std::string("cannot create ") + out_path + ": " + std::strerror(errno));
    const Timed time = timed([&] {
        // One giflib handle a thread, opened once: frames are images of one stream to it.
        std::vector<GifFileType*> handles(threads);
        for (unsigned t = 0; t < threads; ++t) {
            handles[t] = EGifOpen(t == 0 ? &header : &discarded, append_bytes, &error);
            if (!handles[t]) fail("giflib failed");
            put_header(handles[t], width, height);
        }
        run_parallel(threads, frames, [&](std::size_t i, unsigned t) {
            GifFileType* gif = handles[t];
            gif->UserData = &encoded[i];
            const SavedImage& frame = in->SavedImages[i];
            for (int e = 0; e < frame.ExtensionBlockCount; ++e) {
                const ExtensionBlock& block = frame.ExtensionBlocks[e];
                if (block.Function != GRAPHICS_EXT_FUNC_CODE) continue;
                if (EGifPutExtension(gif, block.Function, block.ByteCount, block.Bytes) != GIF_OK)
                    fail("giflib failed");
            }
            const GifImageDesc& desc = frame.ImageDesc;
            if (EGifPutImageDesc(gif, desc.Left, desc.Top, desc.Width, desc.Height, desc.Interlace, desc.ColorMap) !=
                    GIF_OK ||
                EGifPutLine(gif, frame.RasterBits, desc.Width * desc.Height) != GIF_OK) {
                fail("giflib failed");
            }
        });
        write_whole(out, header.data(), header.size(), out_path);
        for (const auto& bytes : encoded) write_whole(out, bytes.data(), bytes.size(), out_path);
        const std::uint8_t trailer = ';';
        write_whole(out, &trailer, 1, out_path);
        if (::fsync(out) != 0 || ::close(out) != 0) fail(std::string("cannot write ") + out_path);
        for (GifFileType* gif : handles) {
            gif->UserData = &discarded;
            EGifCloseFile(gif, nullptr);
        }
    });
    DGifCloseFile(in, nullptr);
    return time;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view usage = "usage: echocube_output_floor png STREAM.raw FOLDER | gif SHOW.gif OUT.gif";
    if (argc != 4) fail(std::string(usage));
    const std::string_view format = argv[1];
    const unsigned threads = os::usable_cpus();
    Timed time;
    if (format == "png") {
        time = png_floor(argv[2], argv[3], threads);
    } else if (format == "gif") {
        time = gif_floor(argv[2], argv[3], threads);
    } else {
        fail(std::string(usage));
    }
    std::printf("floor %.4f %.4f %u\n", static_cast<double>(time.wall_ns) / 1e9, static_cast<double>(time.cpu_ns) / 1e9,
                threads);
    return 0;
}

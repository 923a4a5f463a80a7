// Whether this display draws OpenGL on a GPU. Asked in a child process, so that the
// GL driver it loads (and a software rasteriser's worker threads) end with the
// child instead of living on in the program for the whole show.
#pragma once

namespace echocube::host {

enum class GlKind { none, software, hardware };

// Starts the probe; call before SDL's video subsystem starts in this process.
class GpuProbe {
public:
    GpuProbe();
    ~GpuProbe();
    GpuProbe(const GpuProbe&) = delete;
    GpuProbe& operator=(const GpuProbe&) = delete;

    // Waits for the answer (at most a few seconds; no answer counts as none).
    GlKind result();

private:
    int pid_ = -1;
    int fd_ = -1;
    GlKind result_ = GlKind::none;
};

// True if the name of a GL renderer is that of a software rasteriser.
bool names_software_rasteriser(const char* name);

}  // namespace echocube::host

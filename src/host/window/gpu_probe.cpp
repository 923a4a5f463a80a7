#include "host/window/gpu_probe.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace echocube::host {

namespace {

constexpr int ProbeTimeoutMs = 5000;

// In the child: a hidden window's GL context says who renders it.
GlKind probe_here() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return GlKind::none;
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return GlKind::none;
    GlKind kind = GlKind::none;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe); context != nullptr) {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int GlRenderer = 0x1F01;
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string != nullptr ? get_string(GlRenderer) : nullptr;
        if (name != nullptr) {
            kind = names_software_rasteriser(reinterpret_cast<const char*>(name)) ? GlKind::software : GlKind::hardware;
        }
    }
    return kind;
}

}  // namespace

bool names_software_rasteriser(const char* name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"llvmpipe", "softpipe", "software", "swrast", "lavapipe"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

GpuProbe::GpuProbe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // The probe is the program's own question: what the GL driver or Xlib say in
        // the child (a driver's warnings, a lost display) is not for the user.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        // _exit: none of the parent's exit handlers run in the child.
        const char answer = static_cast<char>('0' + static_cast<int>(probe_here()));
        (void)!write(fds[1], &answer, 1);
        _exit(0);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    fd_ = fds[0];
}

GlKind GpuProbe::result() {
    if (fd_ < 0) return result_;
    pollfd ready{fd_, POLLIN, 0};
    char answer = 0;
    if (poll(&ready, 1, ProbeTimeoutMs) == 1 && read(fd_, &answer, 1) == 1 && answer >= '0' && answer <= '2') {
        result_ = static_cast<GlKind>(answer - '0');
    }
    close(fd_);
    fd_ = -1;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return result_;
}

GpuProbe::~GpuProbe() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace echocube::host

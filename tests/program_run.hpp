// Runs of the program itself for the tests of its outputs: a folder of the test's own
// (a temporary one, with bin/ first on the run's PATH for a stand-in ffmpeg), the run
// with its messages kept, and what a test looks at afterwards (the names in a folder,
// hidden temporaries, how a run ended).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/bus.hpp"
#include "temp_folder.hpp"

namespace echocube::tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit codes a run's test looks for most.
inline constexpr int Done = machine::exit_status(machine::ExitCode::done);
inline constexpr int HostFailed = machine::exit_status(machine::ExitCode::host_failed);

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_script(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// What a run starts with, beyond its arguments.
struct Launch {
    int stdout_fd = -1;      // its standard output (else a file beside the output folder)
    fs::path cwd;            // its working folder (else the test's)
    int ignored_signal = 0;  // a signal it is started with ignored (as under nohup)
    rlim_t file_size_limit = RLIM_INFINITY;
    bool core_dumps = false;  // the system may write a core file (in its working folder)
    rlim_t address_space_limit = RLIM_INFINITY;
    // Run as this user (and its group) instead of the test's, where the test may
    // change users (as root).
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    bool own_process_group = false;         // as a shell's foreground job, which a Ctrl+C reaches whole
    std::string program = ECHOCUBE_BINARY;  // what runs: echocube, or a shell that runs it

    static Launch with_stdout(int fd) {
        Launch launch;
        launch.stdout_fd = fd;
        return launch;
    }
    static Launch in(const fs::path& folder) {
        Launch launch;
        launch.cwd = folder;
        return launch;
    }
    static Launch with_file_size_limit(rlim_t bytes) {
        Launch launch;
        launch.file_size_limit = bytes;
        return launch;
    }
    static Launch ignoring(int signal_number) {
        Launch launch;
        launch.ignored_signal = signal_number;
        return launch;
    }
};

// A run of the program: its messages in a file, and PATH led by `bin`.
class ProgramRun {
public:
    ProgramRun(const fs::path& root, std::vector<std::string> arguments, const Launch& launch = {})
        : err_(root / "stderr.txt") {
        const std::string path = (root / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        const std::string out = (root / "stdout.txt").string();
        arguments.insert(arguments.begin(), launch.program);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("PATH", path.c_str(), 1);
            const int out_fd =
                launch.stdout_fd >= 0 ? launch.stdout_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out_fd, STDOUT_FILENO);
            dup2(err_fd, STDERR_FILENO);
            close_range(3, ~0u, 0);  // nothing else of the test's, such as a pipe's other end
            if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
            if (launch.ignored_signal != 0) ::signal(launch.ignored_signal, SIG_IGN);
            const rlimit file_size{launch.file_size_limit, launch.file_size_limit};
            if (launch.file_size_limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &file_size);
            const rlimit core{RLIM_INFINITY, RLIM_INFINITY};
            if (launch.core_dumps) setrlimit(RLIMIT_CORE, &core);
            const rlimit address_space{launch.address_space_limit, launch.address_space_limit};
            if (launch.address_space_limit != RLIM_INFINITY) setrlimit(RLIMIT_AS, &address_space);
            if (launch.own_process_group) setpgid(0, 0);
            if (launch.group && (setgroups(0, nullptr) != 0 || setgid(*launch.group) != 0)) _exit(126);
            if (launch.user && setuid(*launch.user) != 0) _exit(126);
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ProgramRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) const { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    // Whether it has ended, and if so its wait() result in `code`.
    bool ended(int& code) {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        code = decode(status);
        return true;
    }

    // The exit code, 256 + the signal if a signal killed it, or -1 if the program has
    // not ended within `limit` (it is then killed): a check that it does not hang, not
    // a measure of its speed.
    int wait(std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int code = -1;
        while (!ended(code)) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(2ms);
        }
        return code;
    }

    std::string messages() const { return read_text(err_); }

private:
    static int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status); }

    fs::path err_;
    pid_t pid_ = -1;
};

// What ProgramRun::wait() gives for a run that ended by the signal `signal_number`
// (which a shell reports as 128 plus its number).
inline int ended_by(int signal_number) { return 256 + signal_number; }

// Whether the process `pid` still runs (not ended, nor a zombie waiting to be reaped).
inline bool process_runs(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end_of_name = stat.rfind(')');
    return end_of_name != std::string::npos && end_of_name + 2 < stat.size() && stat[end_of_name + 2] != 'Z';
}

// Whether a hidden temporary file of the program's is in `folder` or a folder in it.
inline bool has_temporary(const fs::path& folder) {
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with(".echocube-")) return true;
    }
    return false;
}

// Whether the process `pid` is writing in `folder` or a folder in it: it has a hidden
// temporary file there, or a file open there (an unnamed one has no name to look for).
inline bool writing_in(pid_t pid, const fs::path& folder) {
    if (has_temporary(folder)) return true;
    const std::string inside = fs::weakly_canonical(folder).string() + "/";
    std::error_code error;
    for (auto entry = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && entry != fs::end(entry); entry.increment(error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry->path(), unreadable).string().starts_with(inside)) return true;
    }
    return false;
}

// Every file under `folder` by its path from there, with its contents: as they are
// when short, else their size and a fingerprint (so that a failure prints little).
inline std::map<std::string, std::string> contents_of(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (!entry.is_regular_file()) {
            contents[name] = "(folder)";
            continue;
        }
        const std::string text = read_text(entry.path());
        contents[name] = text.size() <= 64 ? text
                                           : std::to_string(text.size()) + " bytes, #" +
                                                 std::to_string(std::hash<std::string>()(text));
    }
    return contents;
}

inline void make_contents(const fs::path& folder, const std::map<std::string, std::string>& contents) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, text] : contents) {
        if (text == "(folder)") {
            fs::create_directories(folder / name);
        } else {
            fs::create_directories((folder / name).parent_path());
            std::ofstream(folder / name) << text;
        }
    }
}

// A folder of the test's own for each test: root, with out/ for the outputs and bin/
// for stand-in programs.
class RunFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = testing::new_temp_folder("safe");
        out = root / "out";
        fs::create_directory(out);
        fs::create_directory(root / "bin");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path out;
};

}  // namespace echocube::tests

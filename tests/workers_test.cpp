// The parallel outputs' workers: how many processors the process may use (its
// affinity mask, its control groups' quotas), and the ordered workers: every job's
// `done` in the order of submission, at most `in_flight` jobs unfinished, a failure
// thrown where its `done` would have run and nothing after it.
#include "record/workers.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/cpus.hpp"
#include "os/error.hpp"
#include "temp_folder.hpp"

namespace echocube::testing {
namespace {

namespace fs = std::filesystem;

TEST(UsableCpus, AQuotaIsItsPeriodsRoundedUp) {
    struct Case {
        const char* cpu_max;
        std::optional<unsigned> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"50000 100000\n", 1u},
        {"100000 100000", 1u},
        {"100001 100000\n", 2u},
        {"1500000 100000\n", 15u},
        {"0 100000\n", std::nullopt},
        {"", std::nullopt},
        {"lots 100000", std::nullopt},
        {"200000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(os::cpus_of_cpu_max(c.cpu_max), c.cpus) << '"' << c.cpu_max << '"';
    EXPECT_EQ(os::cpus_of_quota(-1, 100000), std::nullopt);
    EXPECT_EQ(os::cpus_of_quota(250000, 100000), 3u);
}

// A folder laid out as the system's files are: /proc/self/cgroup and mountinfo, and
// the control groups' files where mountinfo says they are mounted.
class FakeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        root = new_temp_folder("cpus");
        fs::create_directories(root / "proc/self");
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }

    fs::path root;
};

TEST_F(FakeSystem, TheSmallestQuotaOfTheGroupAndTheGroupsAboveItCounts) {
    write("proc/self/mountinfo",
          "22 1 0:20 / /proc rw - proc proc rw\n"
          "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
    write("proc/self/cgroup", "0::/build.slice/job\n");
    write("sys/fs/cgroup/build.slice/cpu.max", "300000 100000\n");
    write("sys/fs/cgroup/build.slice/job/cpu.max", "max 100000\n");
    EXPECT_EQ(os::quota_cpus(root), 3u);
    write("sys/fs/cgroup/build.slice/job/cpu.max", "150000 100000\n");
    EXPECT_EQ(os::quota_cpus(root), 2u);
    write("sys/fs/cgroup/build.slice/cpu.max", "max 100000\n");
    write("sys/fs/cgroup/build.slice/job/cpu.max", "max 100000\n");
    EXPECT_EQ(os::quota_cpus(root), std::nullopt);
}

TEST_F(FakeSystem, VersionOnesCpuControllerMountedAtTheContainersOwnGroup) {
    // A container's view: its group is the mount's root, mounted with cpu and cpuacct
    // together, at a path with a space in it (written \040).
    write("proc/self/mountinfo",
          "40 30 0:33 /docker/abc /sys/fs/cgroup/cpu\\040set rw - cgroup cgroup rw,cpu,cpuacct\n"
          "41 30 0:34 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
    write("proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n");
    write("sys/fs/cgroup/cpu set/cpu.cfs_quota_us", "-1\n");
    write("sys/fs/cgroup/cpu set/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(os::quota_cpus(root), std::nullopt);
    write("sys/fs/cgroup/cpu set/cpu.cfs_quota_us", "200000\n");
    EXPECT_EQ(os::quota_cpus(root), 2u);
}

TEST_F(FakeSystem, NoControlGroupsOrUnreadableOnesSetNoLimit) {
    EXPECT_EQ(os::quota_cpus(root), std::nullopt);  // no files at all
    write("proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    write("proc/self/cgroup", "0::/a\n");
    EXPECT_EQ(os::quota_cpus(root), std::nullopt);  // no cpu.max anywhere
    write("sys/fs/cgroup/a/cpu.max", "garbage\n");
    EXPECT_EQ(os::quota_cpus(root), std::nullopt);
}

// Under an affinity mask of one processor (as `taskset -c 0` leaves it), the process
// may use one, whatever the machine has: the outputs then start no worker threads.
TEST(UsableCpus, TheAffinityMaskLimitsTheCount) {
    EXPECT_GE(os::usable_cpus(), 1u);
    unsigned narrowed = 0, workers = 99;
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        narrowed = os::affinity_cpus();
        workers = record::output_workers();
    });
    pinned.join();
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(workers, 0u);
}

TEST(OrderedWorkers, DoneRunsInTheOrderOfSubmissionWithinTheBounds) {
    const struct {
        unsigned threads;
        std::size_t held;
    } cases[] = {{0, 0}, {1, 0}, {4, 0}, {4, 7}};
    for (const auto& with : cases) {
        SCOPED_TRACE(::testing::Message() << with.threads << " threads, " << with.held << " held");
        record::OrderedWorkers workers(with.threads, 3, with.held);
        std::vector<int> order;
        std::atomic<int> running{0};
        int most_running = 0;
        int held = 0;  // submitted, their `done` still to run
        int most_held = 0;
        for (int n = 0; n < 60; ++n) {
            ++running;
            ++held;
            workers.submit(
                [&running, n] {
                    // Later jobs often finish first.
                    std::this_thread::sleep_for(std::chrono::microseconds((n * 7919) % 13 * 100));
                    --running;
                },
                [&, n] {
                    order.push_back(n);
                    --held;
                });
            most_running = std::max(most_running, running.load());
            most_held = std::max(most_held, held);
        }
        workers.finish();
        std::vector<int> expected(60);
        for (int n = 0; n < 60; ++n) expected[n] = n;
        EXPECT_EQ(order, expected);
        EXPECT_LE(most_running, 3);
        EXPECT_LE(most_held, std::max<int>(3, static_cast<int>(with.held)));
        EXPECT_EQ(held, 0);
    }
}

TEST(OrderedWorkers, TheJobsRunAtOnceOnEveryWorker) {
    // Each job waits (up to a generous deadline) until all four have started: only
    // four threads at once get there.
    record::OrderedWorkers workers(4, 4);
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    for (int n = 0; n < 4; ++n) {
        workers.submit([&] {
            ++started;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (started.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (started.load() == 4) ++met;
        });
    }
    workers.finish();
    EXPECT_EQ(met.load(), 4);
}

// One slow job holds back none of the jobs after it, only their `done`s: jobs with no
// `done` leave as they finish, and with room to hold more than are in flight, the
// finished ones wait for their turn. (With 2 in flight, the quick jobs could not all
// be submitted before the slow one ends if they waited for it.)
TEST(OrderedWorkers, ASlowJobHoldsBackOnlyTheDonesAfterIt) {
    for (const bool with_done : {false, true}) {
        SCOPED_TRACE(with_done);
        record::OrderedWorkers workers(2, 2, with_done ? 8 : 0);
        std::atomic<bool> release{false};
        std::atomic<bool> slow_ended{false};
        std::atomic<int> quick{0};
        std::vector<int> order;
        auto done = [&](int n) -> std::function<void()> {
            if (!with_done) return {};
            return [&order, n] { order.push_back(n); };
        };
        workers.submit(
            [&] {
                // It ends when released, or on its own after a while if the submits wait for it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!release.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                slow_ended = true;
            },
            done(0));
        const int quick_jobs = with_done ? 7 : 20;
        for (int n = 1; n <= quick_jobs; ++n) workers.submit([&] { ++quick; }, done(n));
        const bool went_on = !slow_ended.load();
        release = true;
        workers.finish();
        EXPECT_TRUE(went_on);
        EXPECT_EQ(quick.load(), quick_jobs);
        if (with_done) {
            EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        }
    }
}

TEST(OrderedWorkers, AFailureIsThrownWhereItsDoneWouldRunAndNothingRunsAfterIt) {
    for (const unsigned threads : {0u, 3u}) {
        SCOPED_TRACE(threads);
        record::OrderedWorkers workers(threads, 4);
        std::vector<int> done;
        bool thrown = false;
        try {
            for (int n = 0; n < 20; ++n) {
                workers.submit(
                    [n] {
                        if (n == 5) throw os::Failure("job 5 failed");
                    },
                    [&, n] { done.push_back(n); });
            }
            workers.finish();
        } catch (const os::Failure& failure) {
            thrown = std::string(failure.what()) == "job 5 failed";
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
        // Stopped: what comes after runs nowhere.
        workers.submit([&] { done.push_back(99); }, [&] { done.push_back(99); });
        workers.finish();
        EXPECT_EQ(done.size(), 5u);
    }
}

}  // namespace
}  // namespace echocube::testing

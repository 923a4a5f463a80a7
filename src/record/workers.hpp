// Work spread over threads and finished in order: what the parallel outputs share.
//
// The show's thread submits jobs one after the other and goes on producing refreshes
// while workers run them. Each job has two parts: `work`, run on any worker (encode a
// picture, a frame, write a buffer), and `done`, run afterwards on the submitting
// thread, in the order the jobs were submitted (hand a frame's bytes on, take a
// buffer back). At most `in_flight` jobs are unfinished at once, and at most
// `held` (no fewer) are either unfinished or finished with their `done` still to
// run: submit() waits while either bound is reached, so the refreshes taken ahead,
// and the memory they hold, stay bounded. A job's `work` lets go of what it held as
// it ends, so a `held` above `in_flight` lets the jobs after a slow one go on
// without it, their results waiting for their turn. A job without a `done` leaves
// both counts as soon as its `work` ends.
//
// Every wait of the submitting thread is made in os::wait_ready, on an eventfd that
// each finished job raises, so a stop signal ends it at once (os::ShowStopped). The
// workers start with the stop signals blocked: those go to the thread that waits.
//
// A job whose `work` throws fails the run: its exception is thrown again on the
// submitting thread where its `done` would have run, and no later job's `done` runs;
// a write past the file size limit also raises there the SIGXFSZ that the write would
// have brought on that thread.
//
// With no worker threads, every job runs whole inside submit(): the same results in
// the same order on the calling thread alone. (The web build, which has no threads,
// defines this class in src/host/web/one_thread_workers.cpp: a change here is one
// there too, which `make web` builds.)
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace echocube::record {

// The workers a parallel output starts: one for each processor the process may use
// (os::usable_cpus), or none where only one is (its jobs then run on the show's
// thread, with no hand-over between threads).
unsigned output_workers();

class OrderedWorkers {
public:
    // `threads` workers (0: none, every job runs in submit()); at most `in_flight`
    // jobs unfinished (0: two for each worker), and at most `held` jobs whose `done`
    // has not run (0, or fewer than `in_flight`: `in_flight`).
    explicit OrderedWorkers(unsigned threads, std::size_t in_flight = 0, std::size_t held = 0);
    ~OrderedWorkers();

    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // Queues a job, first running the `done` of every job finished so far (in order)
    // and waiting while either bound is reached.
    void submit(std::function<void()> work, std::function<void()> done = {});
    // Waits for every job submitted and runs the rest of their `done`s, in order.
    void finish();
    // Drops the jobs not yet started, waits for those running, and ends the workers:
    // no more `done` runs. Called on a failure or an interruption, and by the
    // destructor.
    void stop();

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
        bool finished = false;
        std::exception_ptr failure;
    };

    void run_worker();
    // Runs the `done`s of the finished jobs at the front, in order; with `wait`, first
    // waits until the front job has finished.
    void complete_front(bool wait);
    void wait_for_front(std::unique_lock<std::mutex>& lock);
    [[noreturn]] static void rethrow_on_this_thread(const std::exception_ptr& failure);

    // Raised whenever a job finishes, for the submitting thread's wait.
    class FinishedSignal {
    public:
        FinishedSignal();
        ~FinishedSignal();
        FinishedSignal(const FinishedSignal&) = delete;
        FinishedSignal& operator=(const FinishedSignal&) = delete;
        void raise();
        void wait();

    private:
        int fd_;
    };

    std::size_t in_flight_;
    std::size_t held_;
    std::size_t unfinished_ = 0;  // of jobs_
    FinishedSignal finished_signal_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    // Every unfinished job, and finished ones whose `done` has not run, oldest first.
    std::deque<std::shared_ptr<Job>> jobs_;
    // The jobs no worker has taken yet, oldest first.
    std::deque<std::shared_ptr<Job>> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace echocube::record

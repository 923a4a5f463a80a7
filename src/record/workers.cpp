#include "record/workers.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "os/cpus.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"

namespace echocube::record {

unsigned output_workers() {
    const unsigned cpus = os::usable_cpus();
    return cpus > 1 ? cpus : 0;
}

OrderedWorkers::FinishedSignal::FinishedSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw os::Failure("cannot start the workers: " + os::describe(os::last_error()));
}

OrderedWorkers::FinishedSignal::~FinishedSignal() { ::close(fd_); }

void OrderedWorkers::FinishedSignal::raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void OrderedWorkers::FinishedSignal::wait() {
    os::wait_ready(fd_, POLLIN);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
}

OrderedWorkers::OrderedWorkers(unsigned threads, std::size_t in_flight, std::size_t held)
    : in_flight_(in_flight > 0 ? in_flight : 2 * std::size_t{threads}), held_(std::max(held, in_flight_)) {
    const os::StopSignalsBlocked blocked;  // the stop signals go to the submitting thread
    // Whatever stops the start (no thread, no memory) ends the workers already running
    // before it goes on: a running thread left behind would end the process.
    try {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run_worker(); });
    } catch (const std::system_error& error) {
        stop();
        throw os::Failure(std::string("cannot start the workers: ") + error.what());
    } catch (...) {
        stop();
        throw;
    }
}

OrderedWorkers::~OrderedWorkers() { stop(); }

void OrderedWorkers::submit(std::function<void()> work, std::function<void()> done) {
    if (threads_.empty()) {
        if (stopping_) return;
        try {
            work();
        } catch (...) {
            stopping_ = true;
            throw;
        }
        if (done) done();
        return;
    }
    complete_front(false);
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) return;
            // A job with nothing left to run here has no turn to wait for: it leaves
            // when it finishes, wherever it is, so that one slow job never keeps the
            // workers waiting.
            std::erase_if(jobs_,
                          [](const std::shared_ptr<Job>& job) { return job->finished && !job->done && !job->failure; });
            if (unfinished_ < in_flight_ && jobs_.size() < held_) {
                auto job = std::make_shared<Job>();
                job->work = std::move(work);
                job->done = std::move(done);
                jobs_.push_back(job);
                waiting_.push_back(std::move(job));
                ++unfinished_;
                break;
            }
        }
        // Room comes as a job finishes: either it leaves, or the `done`s up to it run.
        finished_signal_.wait();
        complete_front(false);
    }
    work_ready_.notify_one();
}

void OrderedWorkers::finish() {
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty() || stopping_) return;
        }
        complete_front(true);
    }
}

void OrderedWorkers::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        jobs_.clear();
        unfinished_ = 0;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void OrderedWorkers::wait_for_front(std::unique_lock<std::mutex>& lock) {
    while (!jobs_.empty() && !jobs_.front()->finished && !stopping_) {
        lock.unlock();
        finished_signal_.wait();
        lock.lock();
    }
}

void OrderedWorkers::complete_front(bool wait) {
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            if (wait) wait_for_front(lock);
            wait = false;
            if (jobs_.empty() || !jobs_.front()->finished || stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (job->failure) {
            stop();
            rethrow_on_this_thread(job->failure);
        }
        if (job->done) job->done();
    }
}

void OrderedWorkers::rethrow_on_this_thread(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const os::Failure& failed) {
        // A write past the file size limit: the system sends SIGXFSZ to the thread
        // that wrote, where the stop signals are blocked, so it never arrives. Had
        // this thread written, the signal would have come here, and the run would end
        // as it asks: so it is raised here, with the failure (unless it is ignored).
        if (failed.cause() == std::errc::file_too_large) ::raise(SIGXFSZ);
        throw;
    }
}

void OrderedWorkers::run_worker() {
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        // What the work held (a refresh, a picture) goes now, not when `done` runs.
        job->work = nullptr;
        {
            const std::lock_guard lock(mutex_);
            job->finished = true;
            if (!stopping_) --unfinished_;
        }
        finished_signal_.raise();
    }
}

}  // namespace echocube::record

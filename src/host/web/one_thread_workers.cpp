// The parallel outputs' workers (record/workers.hpp) as the web build has them: the
// page runs on one thread, so there are none, and every job runs whole inside
// submit(), as record/workers.cpp runs them where only one processor is usable: the
// same results in the same order.
#include "record/workers.hpp"

namespace echocube::record {

unsigned output_workers() { return 0; }

OrderedWorkers::FinishedSignal::FinishedSignal() : fd_(-1) {}
OrderedWorkers::FinishedSignal::~FinishedSignal() = default;

OrderedWorkers::OrderedWorkers(unsigned, std::size_t in_flight, std::size_t held)
    : in_flight_(in_flight), held_(held) {}

OrderedWorkers::~OrderedWorkers() = default;

void OrderedWorkers::submit(std::function<void()> work, std::function<void()> done) {
    if (stopping_) return;
    try {
        work();
    } catch (...) {
        stopping_ = true;
        throw;
    }
    if (done) done();
}

void OrderedWorkers::finish() {}

void OrderedWorkers::stop() { stopping_ = true; }

}  // namespace echocube::record

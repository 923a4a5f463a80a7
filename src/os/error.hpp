// How the host side fails: one exception type that every writer, recorder, host and
// the command line throws. Its message says what happened, for the user (and where
// it can, what to do); its exit code is the program's (2 for a wrong command line, 3
// when the host cannot go on); its cause, when a system call failed, is that call's
// error as a std::error_code, which a caller that reacts to the failure compares
// (never the message's text).
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "machine/bus.hpp"

namespace echocube::os {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message, std::error_code cause = {},
                     machine::ExitCode exit_code = machine::ExitCode::host_failed)
        : std::runtime_error(message), cause_(cause), exit_code_(exit_code) {}

    const std::error_code& cause() const { return cause_; }
    machine::ExitCode exit_code() const { return exit_code_; }

private:
    std::error_code cause_;
    machine::ExitCode exit_code_;
};

// A wrong command line: exit code 2.
inline Failure usage_error(const std::string& message) { return Failure(message, {}, machine::ExitCode::usage); }

// The error of the system call that just failed (errno), as a std::error_code.
inline std::error_code last_error() { return {errno, std::generic_category()}; }
inline std::error_code error_of(int error_number) { return {error_number, std::generic_category()}; }

// A system error in words for the user: strerror's text, and for a broken pipe a
// sentence that says what happened.
std::string describe(const std::error_code& error);

}  // namespace echocube::os

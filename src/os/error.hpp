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
#include <string_view>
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

// Text from outside (an argument, a file name, another program's messages) as it may
// be shown on a terminal: every control byte, and every byte that is not part of a
// printable UTF-8 character, as a C escape (\n, \033, \377), so that nothing in it
// can move the cursor or change the terminal; the backslash and the quote too, so
// that quoted(), which puts it in single quotes, reads back one way: 'it\'s'.
std::string escaped(std::string_view text);
std::string quoted(std::string_view text);
// A whole message as escaped() shows text, but its line breaks kept as they are.
std::string printable(std::string_view message);

}  // namespace echocube::os

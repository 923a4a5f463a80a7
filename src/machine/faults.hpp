// How the simulated PC stops a program: the DOS terminate call, and the processor
// faults that would halt a real program (reported with a clear message).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace echocube::machine {

// DOS function 4Ch: the program has ended with `code`.
class ProgramExit : public std::exception {
public:
    explicit ProgramExit(int exit_code) : code(exit_code) {}
    const char* what() const noexcept override { return "the program ended"; }

    int code;
};

// A general-protection fault or another processor exception: the program cannot go
// on. The message says which access failed and why.
class ProcessorFault : public std::runtime_error {
public:
    explicit ProcessorFault(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace echocube::machine

#include "os/error.hpp"

#include <cstring>

namespace echocube::os {

std::string describe(const std::error_code& error) {
    if (error == std::errc::broken_pipe) return "the reader closed the pipe";
    return std::strerror(error.value());
}

}  // namespace echocube::os

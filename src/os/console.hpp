// What the simulated PC's program prints through DOS, as the hosts show it on this
// computer: on standard error, each CR LF line as one line.
#pragma once

#include <string_view>

namespace echocube::os {

void write_console(std::string_view text);

}  // namespace echocube::os

// The storage of the show's state: above 64 KB, beyond the end of the file (the
// linker script places this object's .bss there by its file name). The ShowState is
// built in it once the data segments are flat, before the show first uses it.
#pragma once

#include "show/show_state.hpp"

namespace echocube::dos {

alignas(show::ShowState) extern unsigned char show_state_storage[sizeof(show::ShowState)];

}  // namespace echocube::dos

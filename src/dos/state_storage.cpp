/*
 * Reserves raw bytes, sized and aligned for a ShowState, without constructing one.
 */
#include "dos/state_storage.hpp"

namespace echocube::dos {

alignas(show::ShowState) unsigned char show_state_storage[sizeof(show::ShowState)];

}  // namespace echocube::dos

// How many processors the program may use at once.
#pragma once

namespace platform {

// The processors this process may run on: those of its CPU affinity (as `nproc` counts them, so
// a program started under taskset or in a container limited to some processors uses only
// those), else every processor of the machine; at least 1.
unsigned availableProcessors();

} // namespace platform

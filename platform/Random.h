#pragma once
#include <cstddef>

namespace platform {

// Fills the buffer from the kernel's random source; false when it cannot.
bool RandomBytes(void* buffer, std::size_t size);

} // namespace platform

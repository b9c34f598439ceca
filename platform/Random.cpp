/*
 * Fills a buffer through repeated getrandom calls, since one call may be interrupted by a signal
 * or return fewer bytes than asked for.
 */
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

bool RandomBytes(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform

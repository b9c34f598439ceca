/*
 * Reads and raises the process's soft descriptor limit, and finds out with a trial dup whether one
 * more descriptor can be had.
 */
#include "platform/Descriptors.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr long kNoLimit = 1L << 30;
} // namespace

long RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back rather than assumed: if setrlimit was refused, the caller gets the limit still in
    // force.
    return OpenFileLimit();
}

long OpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(kNoLimit))
        return kNoLimit;
    return static_cast<long>(limit.rlim_cur);
}

bool OutOfDescriptors()
{
    const int probe = ::dup(STDIN_FILENO);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    // No standard input to copy says nothing about the limit.
    return errno == EMFILE || errno == ENFILE;
}

} // namespace platform

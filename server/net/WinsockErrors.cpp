/*
 * Turns Linux socket and resolver failures into the Winsock numbers that the socket clients work
 * with. Both functions are plain switches without state, and 0 stays 0 in each. A resolver failure
 * whose real cause is a system error is passed on to the errno mapping.
 */
#include "server/net/WinsockErrors.h"

#include <cerrno>
#include <netdb.h>

namespace net {

int WinsockErrorFromErrno(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    case EBADF: return kWsaEbadf;
    case EACCES: return 10013;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE: return 10024;
    case EAGAIN: return kWsaEwouldblock;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ; with equal values this would be a duplicate case
    // label and not build.
    case EWOULDBLOCK: return kWsaEwouldblock;
#endif
    case EINPROGRESS: return kWsaEwouldblock;
    case EALREADY: return 10037;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return 10051;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET: return kWsaEconnreset;
    case ENOBUFS: return 10055;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case EPIPE: return kWsaEshutdown;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // An errno with no case of its own is shifted by 10000: 2 comes back as 10002.
    default: return 10000 + error;
    }
}

int WinsockErrorFromAddrInfo(int result, int systemError)
{
    switch (result) {
    case 0: return 0;
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_MEMORY: return 10055;
    // The resolver only says that a system call failed, so the cause is taken from the errno the
    // caller saved. It has to be saved right after getaddrinfo, before another call changes it.
    case EAI_SYSTEM: return WinsockErrorFromErrno(systemError);
    default: return kWsaNoRecovery;
    }
}

} // namespace net

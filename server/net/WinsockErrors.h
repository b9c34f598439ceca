#pragma once
// The texts and branches of the socket clients name Winsock error numbers; Linux
// reports errno and EAI_* values, which are mapped here so both stay as designed.

namespace net {

inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEinprogress = 10036;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEopnotsupp = 10045;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetreset = 10052;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEisconn = 10056;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEshutdown = 10058;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaNotInitialised = 10093;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The Winsock number for an errno value (EAGAIN and EINPROGRESS both read as
// would-block, as a non-blocking Winsock call reports them).
int WinsockErrorFromErrno(int error);

// The Winsock number for a getaddrinfo result; systemError is errno at the time.
int WinsockErrorFromAddrInfo(int result, int systemError);

} // namespace net

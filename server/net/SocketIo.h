#pragma once
// Socket operations shared by the plain client and the socket kit's client. Every
// wait is one poll() on the socket and the caller's cancel event against a
// millisecond deadline, so a set cancel event or a closed peer is seen at once.
// Error results are Winsock numbers (see WinsockErrors.h).

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <string>

#include "platform/Event.h"

namespace net {

inline constexpr int kInvalidSocket = -1;
// A send that cannot hand its bytes to the kernel within this gives up.
inline constexpr int kSendTimeoutMs = 30000;

enum class WaitResult { Ready, TimedOut, Shutdown, Failed };

// Deadline in platform::TickCount milliseconds, timeoutMs from now (negative: none).
uint64_t DeadlineAfter(int timeoutMs);
// Milliseconds left until the deadline, 0 when it has passed.
int RemainingMs(uint64_t deadline);

// Every wait below also ends when the caller's cancel event is set (none: only the
// deadline ends it). The server's links pass its stop event; a download of its own
// passes an event of its own.

// Waits until the socket is ready for events, the deadline passes or cancel is set.
WaitResult WaitForSocket(int socket, short events, uint64_t deadline, platform::Event* cancel, int& error);

// A name lookup waits at most this long, and never past a set cancel event.
inline constexpr int kNameLookupTimeoutMs = 20000;

// First IPv4 address of host. The resolver runs on a thread of its own that the
// caller stops waiting for at the deadline or when cancel is set; a stalled resolver
// then finishes (or not) on its own. A dotted address is taken without a lookup.
bool ResolveIPv4(const std::string& host, in_addr& address, int& error, platform::Event* cancel,
                 int timeoutMs = kNameLookupTimeoutMs);

// The resolver ResolveIPv4 calls (getaddrinfo unless a test stands in one that stalls).
using NameLookup = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** found);
void SetNameLookup(NameLookup lookup);

int CreateStreamSocket(int& error);
bool SetBlockingMode(int socket, bool blocking, int& error);

enum class ConnectResult { Connected, Refused, TimedOut, Failed };
// Non-blocking connect already started: waits for it to finish, then reads
// SO_ERROR. Refused: the socket reported an error (error holds it).
ConnectResult FinishConnect(int socket, uint64_t deadline, platform::Event* cancel, int& error);

// Liveness test that never blocks and consumes nothing: false once the peer has
// closed or the socket reports a broken connection.
bool IsSocketConnected(int socket);
// Bytes the kernel holds for reading.
bool IsSocketDataAvailable(int socket);

// One receive of what is waiting: bytes, 0 on an orderly close, -1 on an error.
int ReceiveSome(int socket, char* buffer, std::size_t size, int& error);

// Waits up to timeoutMs (0: no wait) for data and receives it; 0 when nothing came
// in time, the peer closed, or cancel was set; -1 on a receive error.
int ReceiveWithin(int socket, char* buffer, std::size_t size, int timeoutMs, platform::Event* cancel, int& error);

// Sends every byte (looping over short sends, never raising SIGPIPE): the count,
// or -1 with error set.
int SendAll(int socket, const char* bytes, std::size_t length, platform::Event* cancel, int& error);

// Shuts down both directions and closes; the handle becomes kInvalidSocket.
void CloseSocket(int& socket);

} // namespace net

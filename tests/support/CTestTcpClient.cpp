/*
 * Talks to a server over one blocking socket and gathers what it receives in m_Pending, where
 * frames ending in ETX (0x03) are counted or cut off. Each public read turns its timeout into one
 * steady-clock deadline and calls ReadSome with the time left, so many small arrivals cannot
 * stretch the wait. m_PeerClosed records the end of the stream. Close leaves it and m_Pending as
 * they are, so received text can still be read until the next Connect clears both.
 */
#include "tests/support/CTestTcpClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait of a fraction of a millisecond still reads once.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // 0.4 ms left gives 1; a passed deadline gives 0, since a negative timeout would make poll
    // wait without end.
    return left < 0 ? 0 : static_cast<int>(left);
}
} // namespace

CTestTcpClient::~CTestTcpClient()
{
    Close();
}

bool CTestTcpClient::Connect(unsigned short port, const std::string& host, const std::string& source)
{
    Close();
    m_PeerClosed = false;
    m_Pending.clear();
    m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Fd < 0)
        return false;
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(m_Fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            Close();
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

bool CTestTcpClient::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (m_Fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would by
        // default end the test process. A partial send goes on from the offset reached.
        ssize_t n = ::send(m_Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return m_Fd >= 0;
}

bool CTestTcpClient::ReadSome(int timeoutMs)
{
    if (m_Fd < 0 || m_PeerClosed)
        return false;
    pollfd p{m_Fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    // A quiet interval returns true, as more may still come; a poll error returns false.
    if (ready <= 0)
        return ready == 0;
    char buffer[4096];
    ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
    // A reset counts as closed just like an orderly end.
    if (n <= 0) {
        m_PeerClosed = true;
        return false;
    }
    m_Pending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string CTestTcpClient::ReadFrames(int count, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Frames from earlier reads count again unless NextFrame took them out.
    while (std::count(m_Pending.begin(), m_Pending.end(), '\x03') < count) {
        int left = RemainingMs(deadline);
        if (left == 0 || !ReadSome(left))
            break;
    }
    return m_Pending;
}

std::string CTestTcpClient::ReadFor(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int left = RemainingMs(deadline); left > 0; left = RemainingMs(deadline))
        if (!ReadSome(left))
            break;
    return m_Pending;
}

std::string CTestTcpClient::NextFrame(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looking before the time check hands out buffered frames even with a timeout of 0:
        // "ab\x03cd" gives "ab\x03" and leaves "cd".
        size_t etx = m_Pending.find('\x03');
        if (etx != std::string::npos) {
            std::string frame = m_Pending.substr(0, etx + 1);
            m_Pending.erase(0, etx + 1);
            return frame;
        }
        int left = RemainingMs(deadline);
        if (left == 0 || !ReadSome(left))
            return "";
    }
}

bool CTestTcpClient::WaitClosed(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_PeerClosed) {
        int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        ReadSome(left);
    }
    return true;
}

void CTestTcpClient::Close(bool abort)
{
    if (m_Fd < 0)
        return;
    if (abort) {
        // Lingering for zero seconds makes close drop unsent data and reset the connection.
        linger l{1, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(m_Fd);
    m_Fd = -1;
}

#pragma once
// Small helpers shared by the net tests: a loopback listener and a peer whose
// connect never completes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/CTestProgram.h"

// A listening socket on 127.0.0.1, port 0.
class CLoopbackListener {
public:
    explicit CLoopbackListener(int backlog = 8)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_Fd, backlog);
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~CLoopbackListener()
    {
        for (int fd : m_Fillers)
            ::close(fd);
        Close();
    }
    int Accept() { return ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC); }
    void Close()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }
    int Port() const { return m_Port; }

    // Fills the accept queue so that the next connect gets no answer (its SYN is
    // dropped while nobody accepts).
    void FillBacklog()
    {
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(m_Port));
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_Fillers.push_back(fd);
            platform::SleepMs(20);
            int error = 0;
            socklen_t length = sizeof error;
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
                return;   // this one is left hanging: the queue is full
        }
    }

private:
    int m_Fd = -1;
    int m_Port = 0;
    std::vector<int> m_Fillers;
};

// A port on 127.0.0.1 where nothing listens while the test runs.
inline int ClosedPort()
{
    return CTestProgram::ClosedLoopbackPort();
}

// While it lives, the process cannot open one more descriptor (its soft open-file
// limit sits at the lowest free one); the limit comes back with Restore or at the end.
class CDescriptorsTaken {
public:
    CDescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_Saved);
        const int lowest = ::dup(STDIN_FILENO);
        if (lowest >= 0)
            ::close(lowest);
        rlimit none = m_Saved;
        none.rlim_cur = lowest >= 0 ? static_cast<rlim_t>(lowest) : m_Saved.rlim_cur;
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~CDescriptorsTaken() { Restore(); }
    void Restore() { ::setrlimit(RLIMIT_NOFILE, &m_Saved); }

private:
    rlimit m_Saved{};
};

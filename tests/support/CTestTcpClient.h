#pragma once
// A plain blocking TCP client over loopback for tests: connect, send, read with a
// deadline, and tell a closed connection from a quiet one.

#include <string>

class CTestTcpClient {
public:
    CTestTcpClient() = default;
    ~CTestTcpClient();
    CTestTcpClient(const CTestTcpClient&) = delete;
    CTestTcpClient& operator=(const CTestTcpClient&) = delete;

    // From `source` (another loopback address, so that one machine plays several
    // peers) when given.
    bool Connect(unsigned short port, const std::string& host = "127.0.0.1", const std::string& source = "");
    bool Send(const std::string& bytes);
    // Reads until the text received so far holds `count` ETX bytes, the peer closes, or
    // timeoutMs passes; returns what arrived (also kept in Pending()).
    std::string ReadFrames(int count, int timeoutMs);
    // Reads whatever arrives within timeoutMs.
    std::string ReadFor(int timeoutMs);
    // Takes the first whole frame (up to and including its ETX) from what was read,
    // reading more within timeoutMs when needed; empty when none came.
    std::string NextFrame(int timeoutMs);
    // true when the server closed the connection within timeoutMs (bytes still
    // arriving before the close are kept in Pending()).
    bool WaitClosed(int timeoutMs);
    bool PeerClosed() const { return m_PeerClosed; }
    // Closes at once; with abort the close sends a reset instead of a FIN.
    void Close(bool abort = false);
    bool IsOpen() const { return m_Fd >= 0; }
    // The socket, for loads that must not block on it.
    int Fd() const { return m_Fd; }
    std::string& Pending() { return m_Pending; }

private:
    // One read of what is waiting (up to timeoutMs); false when nothing more can come.
    bool ReadSome(int timeoutMs);

    int m_Fd = -1;
    bool m_PeerClosed = false;
    std::string m_Pending;
};

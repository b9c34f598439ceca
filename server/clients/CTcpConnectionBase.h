#pragma once
// The socket kit's connection-thread base: one accepted socket, served on a thread of
// its own by the server base (CTcpServerBase), which owns the socket's life.

#include <string>

namespace platform {
class Event;
}
class CTcpServerBase;

class CTcpConnectionBase {
public:
    CTcpConnectionBase() = default;
    virtual ~CTcpConnectionBase() = default;
    CTcpConnectionBase(const CTcpConnectionBase&) = delete;
    CTcpConnectionBase& operator=(const CTcpConnectionBase&) = delete;

    // A connection below the limit.
    virtual void HandleSession() = 0;
    // A connection that arrived while the server was at capacity.
    virtual void HandleRefusedSession() = 0;

    // Sends every byte of the text; the byte count, or -1 when the send failed.
    int Send(const std::string& text);
    // Waits at most `seconds` for bytes and takes up to `maxBytes` of them: 0 when
    // nothing came in time or the peer closed, else the byte count, or -1 on an error.
    // A signalled `wake` event ends the wait early as "nothing came"; its signal is
    // consumed then, and left alone while bytes are waiting.
    int Receive(char* buffer, int maxBytes, int seconds, platform::Event* wake = nullptr);
    // false once the peer has closed or the socket reports a broken connection;
    // consumes no data.
    bool IsConnected();

    enum AdmitResult : int { Admitted = 0, AtCapacity = 1, GaveWay = 2 };
    // Takes one of the server's admitted places (SetMaxConnections); a connection that
    // has one keeps it until it ends. AtCapacity when they are all taken, GaveWay when
    // this connection was already told to make room for a newer one.
    int Admit();

    // What the server weighs when an admitted connection must give way to a newer
    // login (CTcpServerBase::SetGivingWay): a frame begun (true) or ended (false), work
    // taken on now, work in hand or none.
    void NoteFrameBegun(bool begun);
    void NoteWork();
    void NoteHoldsWork(bool holds);
    // true once this connection has been told to give way: before its admission to a
    // newer connection (its socket is shut, nothing more is said to it), after it to a
    // newer login.
    bool ToldToGiveWay() const;

    // Peer IPv4 address in dotted form.
    const std::string& PeerAddress() const { return m_PeerAddress; }
    // Stands for the socket handle value: a per-process connection number that never
    // repeats within a run, while Linux hands the same descriptor out again at once.
    int SocketHandle() const { return m_ConnectionNumber; }
    CTcpServerBase* Server() const { return m_Server; }

private:
    friend class CTcpServerBase;
    void Attach(int socketFd, int connectionNumber, const std::string& peer, CTcpServerBase* server, void* ticket);

    int m_Socket = -1;
    int m_ConnectionNumber = 0;
    bool m_PeerClosed = false;
    std::string m_PeerAddress;
    CTcpServerBase* m_Server = nullptr;
    // The server's record of this connection's standing.
    void* m_Ticket = nullptr;
};

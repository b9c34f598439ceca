#pragma once
// A TLS server on 127.0.0.1 (port 0) that plays a script per connection, for tests
// of the Rezar and OLMS links. The host runs the handshake (or refuses it), then
// calls the script with the connection; the script reads the request and answers
// as the case needs (a reply, late or never, split over records and writes, with
// the close, broken off, garbage, the cancel reply). Every byte of application
// data a connection received is recorded.
//
//     CScriptedTlsHost host(CTestCertificates::Shared().Valid());
//     host.Start(CScriptedTlsHost::Reply("\x02" "reply" "\x03"));
//     ... connect to "localhost", host.Port() ...
//     EXPECT_EQ(host.Received(0), request);

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/types.h>
#include <string>
#include <thread>
#include <vector>

#include "CTestCertificates.h"
#include "platform/Event.h"

class CScriptedTlsConnection {
public:
    // Reads application data until the received text holds an ETX (untilEtx) or
    // anything at all arrived; false when the peer closed or timeoutMs passed first.
    bool ReadRequest(int timeoutMs = 5000, bool untilEtx = true);
    // Queues one TLS record of application data (sent by the next Flush).
    void Write(const std::string& bytes);
    // Queues the close-notify alert.
    void QueueCloseNotify();
    // Sends everything queued in one write.
    bool Flush();
    // Sends only the first count queued bytes and drops the rest.
    bool FlushPart(std::size_t count);
    // Write and Flush.
    bool Send(const std::string& bytes);
    // Bytes straight onto the socket, not as TLS.
    bool SendRaw(const std::string& bytes);
    // Waits; ends early when the host stops.
    void Pause(int ms);
    // Waits until the client closes (TLS or TCP) or timeoutMs passes.
    bool WaitForPeerClose(int timeoutMs);
    // Closes the TCP connection at once.
    void CloseTcp();
    // Asks the client to renegotiate (TLS 1.2 only, see SetMaxProtocol); with
    // finish, runs the new handshake to its end, else only sends the request.
    bool Renegotiate(bool finish);

    // Application data received so far on this connection.
    std::string Received() const;
    bool PeerSentCloseNotify() const { return m_PeerCloseNotify; }
    // The client resumed an earlier session.
    bool Resumed() const;
    int Index() const { return m_Index; }

private:
    friend class CScriptedTlsHost;
    CScriptedTlsConnection(class CScriptedTlsHost& host, int socket, int index);
    ~CScriptedTlsConnection();
    bool Handshake();
    // Reads one batch from the socket into the TLS engine; false on close/time-out.
    bool Pump(int timeoutMs);
    void Drain();

    CScriptedTlsHost& m_Host;
    int m_Socket;
    int m_Index;
    SSL* m_Ssl = nullptr;
    BIO* m_Incoming = nullptr;
    BIO* m_Outgoing = nullptr;
    std::string m_Queued;
    bool m_PeerClosed = false;
    bool m_PeerCloseNotify = false;
};

class CScriptedTlsHost {
public:
    using Script = std::function<void(CScriptedTlsConnection&)>;

    explicit CScriptedTlsHost(const CTestCertificate& certificate);
    ~CScriptedTlsHost();
    CScriptedTlsHost(const CScriptedTlsHost&) = delete;
    CScriptedTlsHost& operator=(const CScriptedTlsHost&) = delete;

    // Listens on 127.0.0.1, port 0; every connection plays the script on a thread
    // of its own. After the script the host waits for the client to close.
    bool Start(Script script);
    // Answers every ClientHello with a handshake-failure alert and closes.
    void RefuseHandshakes(bool refuse) { m_Refuse = refuse; }
    // While set, nothing listens on the host's port, so every connect is refused; the
    // port is listened on again when it is cleared.
    void RefuseConnections(bool refuse) { m_RefuseConnections = refuse; }
    // The same for the connections the test picks by their index; set before Start.
    void RefuseHandshakesWhen(std::function<bool(int index)> test) { m_RefuseWhen = std::move(test); }
    // Highest protocol the host offers (TLS1_2_VERSION for renegotiation); call
    // before Start.
    void SetMaxProtocol(int version);
    // Offers only TLS 1.0 and 1.1, as an outdated host would; call before Start.
    void OfferOnlyOldProtocols();
    void Stop();
    int Port() const { return m_Port; }

    int Connections() const;
    // Waits until count connections have ended (script done, client gone).
    bool WaitForFinished(int count, int timeoutMs) const;
    bool WaitForConnections(int count, int timeoutMs) const;
    // Application data connection index received (empty for an unknown index).
    std::string Received(int index) const;
    // Whether connection index's client sent its close-notify.
    bool PeerSentCloseNotify(int index) const;
    // Whether connection index resumed an earlier session.
    bool Resumed(int index) const;

    // Scripts for the usual cases; each first reads the request (up to ETX).
    static Script Reply(const std::string& reply);
    static Script ReplyAfter(const std::string& reply, int delayMs);
    static Script NeverReply();
    // Each part its own record and write, gapMs apart.
    static Script ReplySplit(const std::vector<std::string>& parts, int gapMs);
    // Each part its own record, all in one write.
    static Script ReplyRecordsTogether(const std::vector<std::string>& parts);
    // The reply and the close-notify in one write, then the TCP close.
    static Script ReplyAndClose(const std::string& reply);
    // The first bytes of the reply's record, then the TCP close.
    static Script CloseMidReply(const std::string& reply, std::size_t bytes);
    static Script CloseNotifyInsteadOfReply();
    static Script CloseWithoutReply();
    static Script SendGarbage(const std::string& bytes);
    // The host's cancel: the two bytes CAN CAN.
    static Script CancelReply();

    platform::Event& StopEvent() { return m_Stop; }

private:
    friend class CScriptedTlsConnection;
    void AcceptLoop();
    // A listening socket on the port (0: any), or -1.
    static int Listen(int port);
    void Serve(int socket, int index);

    std::shared_ptr<SSL_CTX> m_Context;
    Script m_Script;
    std::atomic<bool> m_Refuse{false};
    std::atomic<bool> m_RefuseConnections{false};
    std::function<bool(int)> m_RefuseWhen;
    int m_Listener = -1;
    int m_Port = 0;
    platform::Event m_Stop{true};
    std::thread m_Acceptor;
    mutable std::mutex m_Lock;
    // By connection index; the ones that ended are joined as new ones come, so a
    // long run does not keep a thread for every connection it ever served.
    std::map<int, std::thread> m_Workers;
    std::vector<int> m_Ended;
    std::vector<std::string> m_Received;
    std::vector<bool> m_CloseNotify;
    std::vector<bool> m_Resumed;
    int m_Finished = 0;
};

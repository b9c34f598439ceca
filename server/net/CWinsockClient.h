#pragma once
// A plain TCP client (connect with a time-out, liveness test, receive with a
// time-out, send, close) that keeps its last error as a code and a text; the
// online-service link stands on it and its callers show the text to the operator.

#include <cstdint>
#include <netinet/in.h>
#include <string>

#include "platform/Event.h"

class CWinsockClient {
public:
    enum {
        kNoError = 9999,
        kSendFailed = 3003,
        kSocketCreationFailed = 3005,
        kConnectFailed = 3006,
    };

    CWinsockClient();
    virtual ~CWinsockClient();
    CWinsockClient(const CWinsockClient&) = delete;
    CWinsockClient& operator=(const CWinsockClient&) = delete;

    bool Connect(const std::string& host, int port, int timeoutMs);
    bool ConnectAddress(in_addr address, int port, int timeoutMs);
    bool IsConnected();
    bool IsDataAvailable();
    // Bytes received, 0 for an orderly close, -1 for an error.
    int Receive(char* buffer, int size);
    // Bytes read, 0 when none came in time (or the peer closed, or the cancel event
    // was set).
    int ReceiveWithTimeout(char* buffer, int size, int timeoutMs);
    // Bytes sent (all of them), or -1.
    int Send(const char* bytes, int length);
    bool Close();
    bool SetBlocking();
    bool SetNonBlocking();

    int32_t GetLastErrorCode() const { return m_LastErrorCode; }
    std::string GetLastErrorText() const { return m_LastErrorText; }
    // Winsock number of the last failed send or receive, which a failed send's own
    // code (3003) does not replace.
    int GetSocketError() const { return m_SocketError; }

    // The event that ends every wait of this client (name lookup, connect, receive,
    // send) besides its deadline; none unless its owner gives one.
    void SetCancelEvent(platform::Event* cancel) { m_Cancel = cancel; }

protected:
    void SetLastError(int32_t code, const std::string& text);

    int m_Socket;
    sockaddr_in m_PeerAddress{};
    // Linux needs no start of the socket library; the flag stays for the destructor's
    // symmetry with the design and is always true.
    bool m_Started = false;
    int32_t m_LastErrorCode = kNoError;
    std::string m_LastErrorText;
    int m_SocketError = 0;
    platform::Event* m_Cancel;
};

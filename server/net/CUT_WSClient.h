#pragma once
// The socket kit's client class, as far as the Rezar link relies on it: address
// lookup, blocking-mode switch, bytes-waiting test, send, receive, connected test
// and close. The link reaches its socket and address fields directly.

#include <netinet/in.h>

#include "platform/Event.h"

class CUT_WSClient {
public:
    enum { kBlocking = 0, kNonBlocking = 1 };
    enum { kSuccess = 0, kError = 1 };

    CUT_WSClient();
    virtual ~CUT_WSClient();
    CUT_WSClient(const CUT_WSClient&) = delete;
    CUT_WSClient& operator=(const CUT_WSClient&) = delete;

    // The part of name behind its last '@' (if any) resolved to dotted IPv4 text of
    // at most maxLength - 1 characters; kSuccess or kError.
    int GetAddressFromName(const char* name, char* address, int maxLength);
    int SetBlockingMode(int mode);
    bool IsDataWaiting() const;
    // length 0 or less sends the text up to its terminating zero. Bytes sent (all
    // of them) or -1.
    int Send(const char* data, int length = 0);
    // What is waiting, up to maxLength bytes: the count, 0 on an orderly close, -1.
    int Receive(char* buffer, int maxLength);
    bool IsConnected() const;
    // No socket afterwards.
    int CloseConnection();

    // The Winsock number of the last failed socket call (WSAGetLastError).
    int GetSocketError() const { return m_SocketError; }
    bool WinsockStarted() const { return m_WinsockStarted; }
    // The event that ends every wait of this client (name lookup, connect, receive,
    // send) besides its deadline; none unless its owner gives one.
    void SetCancelEvent(platform::Event* cancel) { m_Cancel = cancel; }

protected:
    int m_clientSocket;
    sockaddr_in m_sockAddr{};
    bool m_WinsockStarted = true;
    int m_SocketError = 0;
    platform::Event* m_Cancel = nullptr;
};

#pragma once
// What a hostile peer on the lanes' network can do without any key, replayed against a
// lane port on this machine. Every load is bounded in sockets and time, reaches only
// 127.0.0.1 and comes from loopback addresses only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CTestLane;

class CLaneAttack {
public:
    struct Figures {
        long opened = 0;          // connections made
        long closedByServer = 0;  // of those, closed by the server
        long bytesReceived = 0;
        long frames = 0;          // whole frames received
        long acknowledged = 0;    // "Queued:" acknowledgements
        long answers = 0;         // encrypted answers ('2' frames)
        long refusals = 0;        // plain frames that are neither acknowledgement nor greeting
        long bytesSent = 0;
        std::string error;        // why the load could not run; empty when it ran
    };

    // The loads stop early when *stop becomes true.
    explicit CLaneAttack(unsigned short port, const std::atomic<bool>* stop = nullptr);

    // `sockets` connections that never send a byte, each opened again as soon as the
    // server closes it, from the source addresses in turn, for `seconds`.
    Figures IdleConnections(int sockets, int seconds, const std::vector<std::string>& sources);
    // One lane logs in and sends `requests` Balance requests in one write, then reads
    // what comes back for at most `seconds` (or until every request is answered).
    Figures RequestBurst(int requests, int seconds, const std::string& source = "");
    // Connects, sends one byte and closes, one attempt after the other, at most
    // `attempts` times within `seconds`.
    Figures OneByteFlood(int attempts, int seconds, const std::string& source);

    // `lanes` lanes, each from its own source address in turn, log in and send a request
    // one byte a second; each logs in again as soon as the server closes it (or, refused,
    // 100 ms later), for `seconds`.
    Figures DrippedRequests(int lanes, int seconds, const std::vector<std::string>& sources);
    // One lane logs in and sends bare ETX (an empty request each) as fast as the server
    // takes them, reading and dropping what comes back, for `seconds`.
    Figures JunkAfterLogin(int seconds, const std::string& source);
    // One lane logs in and sends Balance requests as fast as the server takes them,
    // never reading a byte, for `seconds`.
    Figures NeverReads(int seconds, const std::string& source);

    // What each lane of Holders does once logged in.
    enum class Hold {
        OneCancel,      // sends one cancel and stays silent
        BalanceEachSecond,  // sends a Balance request a second and reads its answers
        LogInAndDrop,   // stays 1 to 1.5 s, closes and logs in again at once
    };
    // `lanes` lanes, each from its source address in turn, log in and hold their places
    // as `hold` says, for `seconds`. Those that hold stop once the server closes them;
    // those that drop log in again, refused or not, without pause. figures.acknowledged
    // counts the requests the server took.
    Figures Holders(int lanes, int seconds, const std::vector<std::string>& sources, Hold hold);
    // One lane logs in, has one Balance request taken (a lane at work), then sends cancel
    // frames with a 1,000-byte header as fast as the server takes them, reading and
    // dropping what comes back, for `seconds`.
    Figures CancelFlood(int seconds, const std::string& source);

    // true for an IPv4 address inside 127.0.0.0/8.
    static bool IsLoopback(const std::string& address);
    // Lifts this process's soft open-file limit to its hard limit (the idle load holds
    // hundreds of sockets).
    static void RaiseOpenFileLimit();

private:
    bool Stopped() const { return m_Stop != nullptr && m_Stop->load(); }
    // Empty for a loopback source address, else why it may not be used.
    static std::string CheckSource(const std::string& source);
    // Connects from source and logs in; false with figures.error set when it could not.
    bool LogInFrom(CTestLane& lane, const std::string& source, Figures& figures) const;
    // figures.error set when sources is empty or holds an address beyond loopback.
    static bool CheckSources(const std::vector<std::string>& sources, Figures& figures);
    // Runs `lane` on `lanes` threads of their own, each with its index, until they end,
    // and adds up their figures.
    static Figures OnThreads(int lanes, const std::function<void(int, Figures&)>& lane);
    // Sends `round` again and again on the logged-in socket as fast as the server takes
    // it, until `end`, reading and dropping what comes back when `read`.
    void SendRounds(int fd, const std::string& round, uint64_t end, bool read, Figures& figures) const;
    // A non-blocking connect from source; -1 when it failed at once.
    int OpenFrom(const std::string& source) const;

    unsigned short m_Port;
    const std::atomic<bool>* m_Stop;
};

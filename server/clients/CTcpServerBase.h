#pragma once
// The socket kit's server base: a listening socket, one accept thread, and a thread of
// its own for every accepted socket. A derived server supplies the connection objects
// and must wait, in its own destructor, until ConnectionCount() is 0: the connection
// threads call back into it until then.
//
// A connection is "waiting" until it is admitted (CTcpConnectionBase::Admit, a lane's
// login) and "admitted" afterwards. Waiting connections have a budget of their own, so
// that sockets that never log in cannot take the admitted connections' places. Every
// accepted socket gets its thread (and so its greeting): when a new one finds the
// budget full, a waiting one that has sent nothing gives way, from the address that
// opened the most connections lately, oldest first within it; it is closed outright
// once its greeting is out (both sides of its socket shut, which its handler sees as
// the peer gone). One that has answered keeps its place until its handler is
// done with it. Beyond the thread cap a new socket waits in the listen queue until a
// thread ends; it is never closed unanswered for it. An admitted connection gives way
// only to a newer login that finds the admitted limit full, and only when it is not at
// work (see SetGivingWay); one with a request in hand never does.

#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/Event.h"

class CTcpConnectionBase;

class CTcpServerBase {
public:
    CTcpServerBase();
    virtual ~CTcpServerBase();
    CTcpServerBase(const CTcpServerBase&) = delete;
    CTcpServerBase& operator=(const CTcpServerBase&) = delete;

    // Limit of admitted connections, 1..32000; 0 when taken, -1 when refused.
    int SetMaxConnections(int limit);
    int MaxConnections() const { return m_MaxConnections.load(); }
    // Waiting connections in all (1..32000); 0 when taken, -1 when refused.
    int SetWaitingBudget(int budget);
    // Which admitted connection gives way when a login finds the limit full, in this
    // order: the one whose begun frame has been waiting longest for its end, if
    // stalledFrameMs or more; the oldest of the address holding the most beyond
    // perPeerCeiling; the one longest without work (CTcpConnectionBase::NoteWork, or
    // since it was admitted), if quietMs or more. Never one holding work in hand
    // (CTcpConnectionBase::NoteHoldsWork).
    void SetGivingWay(int stalledFrameMs, int quietMs, int perPeerCeiling);
    // Accepted sockets get no thread once descriptors this close to the process's
    // open-file limit are in use (at most half of it is kept): the rest is for the
    // listener, the journals, the log and the host links.
    void SetDescriptorReserve(int reserve) { m_DescriptorReserve.store(reserve < 0 ? 0 : reserve); }

    // Binds a TCP socket to the port on every local address (or on bindAddress when
    // given) and listens: 0 on success, else 1 (network start), 2 (socket), 3 (bind),
    // 4 (listen). Port 0 takes any free port (see ListeningPort).
    int Listen(unsigned short port, int backlog = 5, const std::string& bindAddress = "");
    unsigned short ListeningPort() const { return m_Port; }

    // 0 when the accept thread runs, 1 when it already ran or could not start.
    int StartAccepting();
    // Wakes the accept thread and waits up to 5000 ms for it to end: 0, or 1 when it
    // did not end in time (it is never killed; the destructor joins it).
    int StopAccepting();

    // Live connection threads, refused ones included.
    int ConnectionCount() const { return m_LiveConnections.load(); }
    int AdmittedCount();
    int WaitingCount();

    // One-way switch of the interface controller, read by every connection.
    void SetGoingOffLine(int value) { m_GoingOffLine.store(value); }
    int GoingOffLine() const { return m_GoingOffLine.load(); }

protected:
    // Connection factory and disposal, called on the connection's own thread.
    virtual CTcpConnectionBase* CreateConnection() = 0;
    virtual void ReleaseConnection(CTcpConnectionBase* connection) = 0;

    // Closes the listening socket; the base destructor also does it.
    void CloseListener();

private:
    friend class CTcpConnectionBase;
    enum class Standing { Waiting, GivingWay, Admitted, Ended };
    struct Worker {
        std::thread thread;
        std::atomic<bool> ended{false};
        // Under m_WorkersLock.
        int socket = -1;
        std::string peer;
        Standing standing = Standing::Waiting;
        // Admitted, or since then its last work (CTcpConnectionBase::NoteWork).
        std::atomic<uint64_t> workedAtMs{0};
        // Kept by the connection's own thread (CTcpConnectionBase::Send, Receive and
        // Note...).
        std::atomic<bool> greeted{false};        // something was sent to the peer
        std::atomic<bool> heard{false};          // the peer sent something (or closed)
        std::atomic<uint64_t> frameBegunMs{0};   // 0: no frame begun
        std::atomic<bool> holdsWork{false};
        std::atomic<bool> givingWay{false};      // admitted, to a newer login
        std::atomic<bool> closeOutright{false};  // waiting, to a newer connection
    };

    void AcceptLoop();
    // Accepts one socket into m_Newcomer.
    void Accept();
    // Gives the newcomer its thread, making room first; false while the thread cap
    // holds it back.
    bool Place();
    int ThreadCap() const;
    // Under m_WorkersLock: waiting connections give way until the budget has room for
    // one more, as long as one may.
    void MakeRoom();
    // Under m_WorkersLock: the waiting connection that gives way next, or none.
    Worker* ChooseWaitingGivingWay();
    // Under m_WorkersLock: connections the address opened lately.
    int RecentlyOpened(const std::string& peer) const;
    void CountOpened(const std::string& peer, uint64_t nowMs);
    // Under m_WorkersLock: the admitted connection that gives way to a new login, or
    // none when every one is at work.
    Worker* ChooseGivingWay(uint64_t nowMs);
    void RunConnection(int socketFd, std::string peer, bool refused, Worker* worker);
    void ReapEndedWorkers(bool all);
    // See CTcpConnectionBase::Admit.
    int Admit(Worker* worker);
    // The lowest descriptor number an accepted socket may have and still be served.
    int DescriptorCeiling() const;

    std::atomic<int> m_MaxConnections{1};
    std::atomic<int> m_WaitingBudget{200};
    std::atomic<int> m_DescriptorReserve{0};
    // Until SetGivingWay, only a connection that reports an open frame gives way.
    std::atomic<int> m_StalledFrameMs{0};
    std::atomic<int> m_QuietMs{std::numeric_limits<int>::max()};
    std::atomic<int> m_PerPeerCeiling{std::numeric_limits<int>::max()};
    // Under m_WorkersLock.
    int m_Admitted = 0;
    int m_Waiting = 0;
    std::atomic<int> m_LiveConnections{0};
    std::atomic<int> m_GoingOffLine{0};

    int m_Listener = -1;
    unsigned short m_Port = 0;

    std::mutex m_AcceptLock;
    std::thread m_AcceptThread;
    platform::Event m_StopAccept{true};
    platform::Event m_AcceptEnded{true};
    // Signalled by a connection thread as it ends, so that the accept thread joins it.
    platform::Event m_WorkerEnded{false};

    std::mutex m_WorkersLock;
    std::list<std::unique_ptr<Worker>> m_Workers;
    // Connections opened per address in this window of kRecentWindowMs and the one
    // before it; under m_WorkersLock.
    std::unordered_map<std::string, int> m_OpenedNow;
    std::unordered_map<std::string, int> m_OpenedBefore;
    uint64_t m_OpenedSinceMs = 0;

    // Accepted, its thread not yet started (accept thread only).
    struct Newcomer {
        int socket = -1;
        std::string peer;
    } m_Newcomer;
};

// Process-wide, so that a server made after a restart never hands out a number that an
// earlier one used: a label seen twice would let one lane's cancel reach another's records.
extern std::atomic<int> g_LastConnectionNumber;

#pragma once
// Hands out the request ids of host exchanges in flight, and none while the server is
// shutting the host interface down (g_ShutdownEvent set).

#include <list>
#include <mutex>

class CActiveRequestTracker {
public:
    static constexpr int kLastId = 999999;

    CActiveRequestTracker() = default;
    virtual ~CActiveRequestTracker() = default;
    CActiveRequestTracker(const CActiveRequestTracker&) = delete;
    CActiveRequestTracker& operator=(const CActiveRequestTracker&) = delete;

    // The next id (1..999999, then 1 again), now in flight; 0 while g_ShutdownEvent is
    // set, and then nothing changes.
    int Acquire();
    // Removes the first entry equal to the id; false when there is none.
    bool Release(int id);
    int Count();
    // Forgets the ids in flight; the counter keeps its value.
    void Clear();

private:
    int m_IdCounter = 0;
    std::mutex m_Lock;
    std::list<int> m_InFlight;
};

#pragma once
// Hands out the request ids of host exchanges in flight, and none while the server is
// shutting the host interface down (its stopping event set).

#include <list>
#include <mutex>

#include "platform/Event.h"

class CActiveRequestTracker {
public:
    static constexpr int kLastId = 999999;

    // Hands out no id while stopping is set; it outlives the tracker.
    explicit CActiveRequestTracker(platform::Event& stopping) : m_Stopping(stopping) {}
    virtual ~CActiveRequestTracker() = default;
    CActiveRequestTracker(const CActiveRequestTracker&) = delete;
    CActiveRequestTracker& operator=(const CActiveRequestTracker&) = delete;

    // The next id (1..999999, then 1 again), now in flight; 0 while the stopping event
    // is set, and then nothing changes.
    int Acquire();
    // Removes the first entry equal to the id; false when there is none.
    bool Release(int id);
    int Count();
    // Forgets the ids in flight; the counter keeps its value.
    void Clear();

private:
    platform::Event& m_Stopping;
    int m_IdCounter = 0;
    std::mutex m_Lock;
    std::list<int> m_InFlight;
};

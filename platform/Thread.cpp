#include "platform/Thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/MessageLoop.h"

namespace platform {

// One resumed body and its end, shared by the Thread and the OS thread running it.
struct Thread::Run {
    std::function<void()> body;
    std::shared_ptr<EndedFlag> ended;
    std::thread::id runner;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

namespace {

// Enough for every exchange in flight at once; beyond it a thread simply ends.
constexpr std::size_t kMaxParked = 256;
// A thread that has waited this long for work ends, so an idle server gives them back.
constexpr auto kParkedIdle = std::chrono::seconds(30);

class ThreadPark {
public:
    // Never destroyed: parked threads may still wait on it while the process exits.
    static ThreadPark& Get()
    {
        static ThreadPark* park = new ThreadPark();
        return *park;
    }

    // Runs job on a parked thread, or on a new one; false when none can be had.
    bool Dispatch(std::function<void()>& job)
    {
        JoinExited();
        std::unique_lock<std::mutex> guard(m_Lock);
        if (!m_Parked.empty()) {
            Worker* worker = m_Parked.back();
            m_Parked.pop_back();
            worker->quit = false;
            worker->job = std::move(job);
            worker->wake.notify_one();
            return true;
        }
        auto at = m_Workers.emplace(m_Workers.end());
        Worker* worker = &*at;
        worker->job = std::move(job);
        try {
            worker->thread = std::thread([this, worker] { Serve(worker); });
        } catch (const std::system_error&) {
            job = std::move(worker->job);
            m_Workers.erase(at);
            return false;
        }
        return true;
    }

    int Parked()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return static_cast<int>(m_Parked.size());
    }

    void ReleaseParked()
    {
        {
            std::unique_lock<std::mutex> guard(m_Lock);
            // A thread that parks while this waits is told as well.
            while (!m_Parked.empty()) {
                for (Worker* worker : m_Parked) {
                    worker->quit = true;
                    worker->wake.notify_one();
                }
                m_Gone.wait(guard);
            }
        }
        JoinExited();
    }

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::function<void()> job;
        bool quit = false;
    };

    void Serve(Worker* self)
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        for (;;) {
            std::function<void()> job = std::move(self->job);
            self->job = nullptr;
            guard.unlock();
            // A reused thread starts as a new one would.
            MessageLoop::SetCurrent(nullptr);
            errno = 0;
            job();
            job = nullptr;
            guard.lock();
            if (m_Parked.size() >= kMaxParked)
                break;
            m_Parked.push_back(self);
            self->wake.wait_for(guard, kParkedIdle, [self] { return self->job || self->quit; });
            if (!self->job) {
                for (auto it = m_Parked.begin(); it != m_Parked.end(); ++it) {
                    if (*it == self) {
                        m_Parked.erase(it);
                        break;
                    }
                }
                break;
            }
        }
        // Joined by a later caller; the thread object must outlive this function.
        for (auto it = m_Workers.begin(); it != m_Workers.end(); ++it) {
            if (&*it == self) {
                m_Exited.splice(m_Exited.end(), m_Workers, it);
                break;
            }
        }
        m_Gone.notify_all();
    }

    void JoinExited()
    {
        std::list<Worker> exited;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            exited.splice(exited.end(), m_Exited);
        }
        for (Worker& worker : exited)
            worker.thread.join();
    }

    std::mutex m_Lock;
    std::condition_variable m_Gone;
    std::list<Worker> m_Workers;
    std::list<Worker> m_Exited;
    std::vector<Worker*> m_Parked;
};

} // namespace

Thread::~Thread()
{
    Join();
}

bool Thread::Create(std::function<void()> body)
{
    if (m_Run != nullptr || !body)
        return false;
    m_Body = std::move(body);
    m_Ended->event.Reset();
    return true;
}

bool Thread::Resume()
{
    if (!m_Body || m_Run != nullptr)
        return false;
    auto run = std::make_shared<Run>();
    run->body = std::move(m_Body);
    m_Body = nullptr;
    run->ended = m_Ended;
    std::function<void()> job = [run] {
        {
            std::lock_guard<std::mutex> guard(run->lock);
            run->runner = std::this_thread::get_id();
        }
        run->body();
        // What the body holds goes before anyone is told it ended.
        run->body = nullptr;
        run->ended->event.Set();
        std::lock_guard<std::mutex> guard(run->lock);
        run->finished = true;
        run->done.notify_all();
    };
    // Stored first: the body may already look at its own thread object.
    m_Run = run;
    if (!ThreadPark::Get().Dispatch(job)) {
        m_Run.reset();
        m_Body = std::move(run->body);
        return false;
    }
    return true;
}

void Thread::Join()
{
    if (m_Run != nullptr) {
        std::unique_lock<std::mutex> guard(m_Run->lock);
        // A body that ends its own thread object only lets go of it.
        if (m_Run->runner != std::this_thread::get_id())
            m_Run->done.wait(guard, [this] { return m_Run->finished; });
        guard.unlock();
        m_Run.reset();
    }
    m_Body = nullptr;
}

int Thread::ParkedThreads()
{
    return ThreadPark::Get().Parked();
}

void Thread::ReleaseParkedThreads()
{
    ThreadPark::Get().ReleaseParked();
}

} // namespace platform

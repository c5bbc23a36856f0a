// An operating-system thread owned by one object, and Sleep.
#pragma once

#include <cstdint>
#include <thread>

namespace Platform {

class OsThread {
public:
    typedef unsigned (*Procedure)(void* argument);

    OsThread() = default;
    // Joins the thread; it is never left detached.
    ~OsThread();
    OsThread(const OsThread&) = delete;
    OsThread& operator=(const OsThread&) = delete;

    // Starts the procedure at once; false when the system refused a thread.
    bool Create(Procedure procedure, void* argument);
    // Waits until the procedure has returned. false when there is no thread to
    // wait for or when called on the thread itself, which would never return.
    bool Join();
    bool IsCurrent() const;
    // Process-unique, non-zero once created.
    uint32_t Id() const { return id; }

private:
    std::thread thread;
    uint32_t id = 0;
};

void Sleep(uint32_t milliseconds);

}  // namespace Platform

/*
 * A background thread watches one deadline at a time. If the deadline passes while the timer is
 * still armed, it marks the timer fired and cancels the client. arm and disarm only change shared
 * state under the mutex; run waits on the condition variable until woken or timed out.
 */
#include "client/answertimer.h"

#include "server/net/JsonTCPClient.h"

AnswerTimer::AnswerTimer(Ravo::JsonTCPClient* client) : client_(client), thread_([this] { run(); }) {}

AnswerTimer::~AnswerTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
}

void AnswerTimer::arm(int ms)
{
    if (ms <= 0)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Only an earlier deadline needs a wake-up. A later one is picked up when the current wait
        // ends and the loop re-reads deadline_.
        wake = deadline_ < waitingFor_;
    }
    if (wake)
        cv_.notify_one();
}

void AnswerTimer::disarm()
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

bool AnswerTimer::fired() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
}

void AnswerTimer::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!armed_) {
            waitingFor_ = std::chrono::steady_clock::time_point::max();
            cv_.wait(lock);
            continue;
        }
        waitingFor_ = deadline_;
        // Re-checking armed_ and the clock skips a deadline that was disarmed or moved later
        // during the wait.
        if (cv_.wait_until(lock, waitingFor_) == std::cv_status::timeout && armed_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            armed_ = false;
            fired_ = true;
            client_->Cancel();  // atomic flag; the waiting call sees it within one pass
        }
    }
}

// Cancels a blocking call of a JSON-RPC client that gets no answer in time.
// The blocking wait has no limit of its own; a cancelled client stays
// cancelled, so its owner drops it and connects anew.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Ravo {
class JsonTCPClient;
}

class AnswerTimer {
public:
    explicit AnswerTimer(Ravo::JsonTCPClient* client);
    ~AnswerTimer();
    AnswerTimer(const AnswerTimer&) = delete;
    AnswerTimer& operator=(const AnswerTimer&) = delete;

    // Starts the clock for one call; 0 or less waits without a limit.
    void arm(int ms);
    void disarm();
    bool fired() const;

    // Arms for the scope of one call.
    class Scope {
    public:
        Scope(AnswerTimer& timer, int ms) : timer_(timer) { timer_.arm(ms); }
        ~Scope() { timer_.disarm(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AnswerTimer& timer_;
    };

private:
    void run();

    Ravo::JsonTCPClient* client_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool armed_ = false;
    bool stop_ = false;
    bool fired_ = false;
    std::chrono::steady_clock::time_point deadline_;
    // What the thread waits for; a later deadline needs no wake-up, so a
    // call costs no thread switch.
    std::chrono::steady_clock::time_point waitingFor_ = std::chrono::steady_clock::time_point::max();
    std::thread thread_;  // last: starts once the rest is ready
};

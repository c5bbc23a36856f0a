// Waiting on another thread or process without a fixed sleep: the condition is
// polled until it holds or a deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korva_test {

// True as soon as the condition holds; false when the time-out passed first.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace korva_test

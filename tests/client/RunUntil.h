// Waiting in a test for a state that the client's event loop brings about.
#pragma once

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace korva_test {

// Runs the event loop until the condition holds; false when a generous bound
// passed first.
inline bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace korva_test

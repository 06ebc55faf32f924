#pragma once
// Tests of event-driven objects: one application object per test binary, and waits that run
// the event loop while they wait.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

namespace vexmir::test {

// Makes the test binary's QCoreApplication unless one exists (a GUI suite may have made a
// QApplication).
inline void make_core_application() {
    static int argc = 1;
    static char name[] = "vexmir_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until the condition holds or the time is up; true when it held.
inline bool run_events_until(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for the whole duration.
inline void run_events_for(std::chrono::milliseconds duration) {
    run_events_until([] { return false; }, duration);
}

}  // namespace vexmir::test

#pragma once
// The background threads of one file transfer window: listings, storage volumes, previews, the
// device pane's actions and the transfer batch. Each task gets a stop token, and a task asked to
// stop kills its adb child at once (the command runner looks every 50 ms). The tasks never
// outlive their owner: its destructor stops them all and then waits for them, as long as one
// such kill takes, so a task may post its results to the owner's context object until it ends.

#include <atomic>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>

namespace vexmir {

class BackgroundTasks {
  public:
    BackgroundTasks() = default;
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs work on a thread of its own; an exception it throws is logged. Called on the owner's
    // thread only.
    void start(std::function<void(std::stop_token)> work);

  private:
    struct Task {
        std::atomic<bool> done{false};
        std::jthread thread;
    };
    std::list<Task> tasks_;
};

}  // namespace vexmir

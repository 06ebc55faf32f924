#include "files/background_tasks.h"

#include <exception>

#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("file_transfer_dialog"); }

}  // namespace

BackgroundTasks::~BackgroundTasks() {
    // All are asked first, so their adb children die together rather than one after another.
    for (auto& task : tasks_) task.thread.request_stop();
    tasks_.clear();  // joins each
}

void BackgroundTasks::start(std::function<void(std::stop_token)> work) {
    tasks_.remove_if([](const Task& task) { return task.done.load(); });  // joins ended ones
    Task& task = tasks_.emplace_back();
    task.thread = std::jthread([work = std::move(work), &done = task.done](std::stop_token stop) {
        try {
            work(stop);
        } catch (const std::exception& e) {
            log()->error("File transfer background task failed: {}", e.what());
        }
        done.store(true);
    });
}

}  // namespace vexmir

// Terraform's request to stop (StopProvider, sent when the user interrupts a
// run): one flag that work in flight watches. Once stopped it stays stopped;
// waits end at once, and whoever polls `stopped()` gives up.
//
// Safe to use from any thread; `stop()` may be called any number of times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace terraform {

class StopContext {
public:
    // The text that work ended by the stop reports.
    static constexpr std::string_view kReason = "Terraform asked the provider to stop";

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Waits for `pause`, or less when the stop comes meanwhile; true when
    // stopped.
    bool waitFor(std::chrono::milliseconds pause) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, pause, [this] { return stopped_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
};

}  // namespace terraform

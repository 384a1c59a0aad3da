/*
 * Repeats an attempt with growing pauses until it succeeds, time runs out or a stop is signalled.
 * Time and sleep go only through the given clock. The stop is checked before each attempt and
 * after a failed one, so a success counts even when a stop arrived during it.
 */
#include "bitbucket/resources/plugins/waits.h"

#include <thread>

#include "terraform/log.h"

namespace bitbucket::resources::plugins {

RetryClock RetryClock::steady() {
    return {[] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
            },
            [](std::chrono::milliseconds pause, const terraform::StopContext* stop) {
                if (stop) stop->waitFor(pause);
                else std::this_thread::sleep_for(pause);
            }};
}

std::expected<void, std::string> retryWithin(const RetrySchedule& schedule, const RetryClock& clock,
                                             const terraform::StopContext* stop, const std::string& waitingMessage,
                                             const RetryAttempt& attempt) {
    const std::chrono::milliseconds start = clock.now();
    std::chrono::milliseconds pause = schedule.firstPause;
    auto stopped = [&] { return stop && stop->stopped(); };
    const std::string cancelled = waitingMessage + " cancelled: " + std::string(terraform::StopContext::kReason);
    for (;;) {
        if (stopped()) return std::unexpected(cancelled);
        auto outcome = attempt();
        if (outcome) return {};
        if (stopped()) return std::unexpected(cancelled);
        terraform::log::debug(waitingMessage + " (" + outcome.error() + ")");
        const std::chrono::milliseconds elapsed = clock.now() - start;
        if (elapsed >= schedule.deadline) return std::unexpected(waitingMessage);
        const std::chrono::milliseconds left = schedule.deadline - elapsed;
        // With the default schedule the attempt at 115.5 s leaves 4.5 s, less than the 10 s pause:
        // the loop sleeps 4.5 s and fails without another attempt.
        if (pause >= left) {
            clock.sleep(left, stop);
            return std::unexpected(stopped() ? cancelled : waitingMessage);
        }
        clock.sleep(pause, stop);
        // By default 4 s doubles to 8 s; 16 s would pass the limit, so 10 s follows, and it stays
        // because 20 s passes it too.
        pause = pause * 2 <= schedule.longestDoubledPause ? pause * 2 : schedule.heldPause;
    }
}

}  // namespace bitbucket::resources::plugins

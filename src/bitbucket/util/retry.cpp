/*
 * Calls an attempt in a loop with growing pauses, measuring the deadline from one reading of the
 * clock taken before the first attempt.
 */
#include "bitbucket/util/retry.h"

#include <thread>

#include "terraform/log.h"

namespace bitbucket::util {

RetryClock RetryClock::steady() {
    return {[] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
            },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

std::expected<void, std::string> retryWithin(const RetrySchedule& schedule, const RetryClock& clock,
                                             const std::string& waitingMessage, const RetryAttempt& attempt) {
    const std::chrono::milliseconds start = clock.now();
    std::chrono::milliseconds pause = schedule.firstPause;
    for (;;) {
        auto outcome = attempt();
        if (outcome) return {};
        terraform::log::debug(waitingMessage + " (" + outcome.error() + ")");
        // Time spent inside attempts counts too, so slow attempts leave room for fewer of them.
        const std::chrono::milliseconds elapsed = clock.now() - start;
        if (elapsed >= schedule.deadline) return std::unexpected(waitingMessage);
        const std::chrono::milliseconds left = schedule.deadline - elapsed;
        // With the defaults and instant attempts, the one at 115.5 s has 4.5 s left, less than the
        // 10 s pause, so the wait sleeps 4.5 s and fails.
        if (pause >= left) {
            clock.sleep(left);
            return std::unexpected(waitingMessage);
        }
        clock.sleep(pause);
        // By default 500 ms doubles up to 8000; 16000 exceeds the limit, so 10000 follows and then
        // repeats.
        pause = pause * 2 <= schedule.longestDoubledPause ? pause * 2 : schedule.heldPause;
    }
}

}  // namespace bitbucket::util

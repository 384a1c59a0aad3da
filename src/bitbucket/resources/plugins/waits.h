// The bounded waits of a plugin's install: an attempt repeated with growing
// pauses until it succeeds or a deadline passes. The clock and the sleep are
// parameters, so that tests run a whole schedule on a fake clock without
// waiting.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "terraform/sdk/schema.h"
#include "terraform/stop_context.h"

namespace bitbucket::resources::plugins {

// Where a wait reads the time and how it pauses. `now` is a monotonic time
// since an arbitrary origin; `sleep` pauses, and returns early when `stop`
// (if any) is signalled meanwhile.
struct RetryClock {
    std::function<std::chrono::milliseconds()> now;
    std::function<void(std::chrono::milliseconds, const terraform::StopContext* stop)> sleep;

    // std::chrono::steady_clock, and a pause that Terraform's stop ends.
    static RetryClock steady();
};

// The first attempt runs at once; the first pause is `firstPause`, and each
// further pause doubles while it stays within `longestDoubledPause`, after
// which it is held at `heldPause`. With the defaults the attempts run at 0,
// 0.5, 1.5, 3.5, 7.5, 15.5, 25.5, 35.5, ... seconds, for at most 2 minutes.
struct RetrySchedule {
    std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    std::chrono::milliseconds firstPause{500};
    std::chrono::milliseconds longestDoubledPause{8000};
    std::chrono::milliseconds heldPause{10000};
};

// One attempt: success, or the reason why the wait goes on (logged at debug
// level).
using RetryAttempt = std::function<std::expected<void, std::string>()>;

// Runs `attempt` on the schedule until it succeeds. When the deadline passes
// first, the wait fails with `waitingMessage` (the last attempt's reason is
// only logged). A pause that would end after the deadline is cut short at the
// deadline, and no attempt starts after it; an attempt still running at the
// deadline counts if it succeeds. Once `stop` is signalled, the wait ends
// with "<waitingMessage> cancelled: Terraform asked the provider to stop"
// (the pause it is in ends at once).
std::expected<void, std::string> retryWithin(const RetrySchedule& schedule, const RetryClock& clock,
                                             const terraform::StopContext* stop, const std::string& waitingMessage,
                                             const RetryAttempt& attempt);

// gitcairn_plugin, whose create waits on `clock` (the catalogue's type uses
// RetryClock::steady()).
terraform::sdk::Resource resourcePlugin(const RetryClock& clock);

}  // namespace bitbucket::resources::plugins

/*
 * Charges each request to its user's bucket, which is refilled from the elapsed time when that
 * user next calls, so no timer is needed; one mutex guards buckets and refusal count.
 */
#include "rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace devserver {

RateLimiter::RateLimiter(double rate, int burst) : rate_(rate), burst_(burst) {}

std::optional<long long> RateLimiter::take(const std::string& user) {
    if (!enabled()) return std::nullopt;
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // A new user starts with a full bucket.
    auto [it, created] = buckets_.try_emplace(user, Bucket{static_cast<double>(burst_), now});
    Bucket& bucket = it->second;
    if (!created) {
        double elapsed = std::chrono::duration<double>(now - bucket.at).count();
        bucket.tokens = std::min(static_cast<double>(burst_), bucket.tokens + elapsed * rate_);
        bucket.at = now;
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return std::nullopt;
    }
    ++limited_;
    // With 0.25 tokens at rate 0.5 the wait is 0.75 / 0.5 = 1.5, returned as 2. The rate is above
    // 0 here, as enabled() was checked first.
    double wait = (1 - bucket.tokens) / rate_;
    return std::max(1LL, static_cast<long long>(std::ceil(wait)));
}

long long RateLimiter::limited() const {
    std::lock_guard lock(mutex_);
    return limited_;
}

}  // namespace devserver

// The server's rate limiter: a token bucket per authenticated user, refilled
// continuously at `rate` tokens a second up to `burst`. Every authenticated
// request takes a token; a request that finds the bucket empty is refused
// (429 with Retry-After) and not carried out.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace devserver {

class RateLimiter {
public:
    // `rate` 0: no limit.
    RateLimiter(double rate, int burst);

    bool enabled() const { return rate_ > 0; }
    double rate() const { return rate_; }
    int burst() const { return burst_; }

    // Takes one of `user`'s tokens: nullopt when there was one, else the whole
    // seconds until the bucket holds one again (rounded up, at least 1), and
    // the refusal is counted.
    std::optional<long long> take(const std::string& user);
    // Requests refused so far.
    long long limited() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };

    double rate_;
    int burst_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    long long limited_ = 0;
};

}  // namespace devserver

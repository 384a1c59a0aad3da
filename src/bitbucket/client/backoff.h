// How long the client waits before it sends again a request that the server
// turned away as busy (429 Too Many Requests, 503 Service Unavailable): the
// server's Retry-After when it gives one, else an exponential back-off with
// full jitter.
#pragma once

#include <chrono>
#include <optional>
#include <random>
#include <string_view>

namespace bitbucket::client {

struct Backoff {
    std::chrono::milliseconds first{1000};           // the ceiling of the first wait
    std::chrono::milliseconds longest{30000};        // the ceiling stops doubling here
    std::chrono::milliseconds longestRetryAfter{60000};  // a longer Retry-After is cut to this
};

// A Retry-After value: whole seconds ("120") or an HTTP date (IMF-fixdate,
// RFC 850 or asctime form, in GMT), as the time from `now` (zero for a date
// in the past); nullopt for anything else.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// The wait before retry number `retry` (1 for the first): the Retry-After
// value cut to `longestRetryAfter`, or else a uniformly random time between
// zero and first * 2^(retry - 1), at most `longest`.
std::chrono::milliseconds retryDelay(int retry, std::string_view retryAfter, const Backoff& backoff,
                                     std::chrono::system_clock::time_point now, std::mt19937_64& random);

}  // namespace bitbucket::client

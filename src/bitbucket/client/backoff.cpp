/*
 * Works out the wait before a busy answer is retried. retryDelay asks parseRetryAfter for the
 * server's own wait and falls back to a doubling, randomised one when that value is empty or
 * unreadable. The current time and the random generator come from the caller, so nothing is
 * remembered between calls.
 */
#include "bitbucket/client/backoff.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

namespace bitbucket::client {
namespace {

std::string_view trimHeaderValue(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// An HTTP date in one of its three forms, in seconds since the epoch.
std::optional<std::time_t> parseHttpDate(std::string_view value) {
    static const char* const kForms[] = {
        "%a, %d %b %Y %H:%M:%S GMT",  // Sun, 06 Nov 1994 08:49:37 GMT
        "%A, %d-%b-%y %H:%M:%S GMT",  // Sunday, 06-Nov-94 08:49:37 GMT
        "%a %b %e %H:%M:%S %Y",       // Sun Nov  6 08:49:37 1994
    };
    const std::string text(value);
    for (const char* form : kForms) {
        // Each form starts from a zeroed tm, since a failed strptime may leave fields half filled.
        std::tm tm{};
        const char* end = strptime(text.c_str(), form, &tm);
        // Text left over after the date rejects the form. timegm reads the fields as UTC, where
        // mktime would apply the local time zone.
        if (end && *end == '\0') return timegm(&tm);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now) {
    value = trimHeaderValue(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 9) return std::chrono::hours(24 * 365);  // longer than any cut
        // At most nine digits get here, so stoll cannot overflow.
        return std::chrono::seconds(std::stoll(std::string(value)));
    }
    auto date = parseHttpDate(value);
    if (!date) return std::nullopt;
    auto at = std::chrono::system_clock::from_time_t(*date);
    if (at <= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

std::chrono::milliseconds retryDelay(int retry, std::string_view retryAfter, const Backoff& backoff,
                                     std::chrono::system_clock::time_point now, std::mt19937_64& random) {
    if (auto told = parseRetryAfter(retryAfter, now)) return std::min(*told, backoff.longestRetryAfter);
    std::chrono::milliseconds ceiling = backoff.first;
    // With the default limits the ceiling runs 1000, 2000, 4000, 8000, 16000 ms; the sixth retry
    // doubles to 32000 and is cut to 30000 below. Stopping at longest also keeps a high retry
    // number from overflowing the count.
    for (int i = 1; i < retry && ceiling < backoff.longest; ++i) ceiling *= 2;
    ceiling = std::min(ceiling, backoff.longest);
    std::uniform_int_distribution<long long> pick(0, ceiling.count());
    return std::chrono::milliseconds(pick(random));
}

}  // namespace bitbucket::client

// Points in time inside REST records (creation, update, expiry dates, ...).
// The server sends milliseconds since the Unix epoch; the provider keeps whole
// seconds, writes them back as a bare number of seconds and shows them as
// date-and-time text in the process's local time zone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace bitbucket::api {

class jsonTime {
public:
    // Seconds since the Unix epoch of the zero time, 0001-01-01 00:00:00 UTC.
    static constexpr int64_t kZeroUnixSeconds = -62135596800;

    jsonTime() = default;  // the zero time
    static jsonTime fromUnixSeconds(int64_t seconds);

    // Takes the JSON value's text with every '"' removed: "null" gives the zero
    // time, anything else must be a signed decimal 64-bit count of milliseconds,
    // truncated toward zero to whole seconds. Any other text is an error.
    static std::expected<jsonTime, std::string> fromJson(const nlohmann::json& value);

    // The member key of a JSON object read as above; an absent member (or a
    // value that is not an object) gives the zero time.
    static std::expected<jsonTime, std::string> fromMember(const nlohmann::json& object, const std::string& key);

    // Whole seconds since the epoch as a bare number (the zero time: -62135596800).
    nlohmann::json toJson() const;

    // "2006-01-02 15:04:05 -0700 MST" in the local time zone; the zero time reads
    // "0001-01-01 00:00:00 +0000 UTC" whatever the zone.
    std::string toString() const;

    bool isZero() const { return seconds_ == kZeroUnixSeconds; }
    int64_t unixSeconds() const { return seconds_; }
    bool operator==(const jsonTime&) const = default;

private:
    int64_t seconds_ = kZeroUnixSeconds;
};

}  // namespace bitbucket::api

#include "bitbucket/api/json_time.h"

#include <ctime>
#include <limits>

namespace bitbucket::api {
namespace {

std::string pad(int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string render(int64_t year, int month, int day, int hour, int minute, int second, long offsetSeconds,
                   const std::string& zone) {
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const long offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    return pad(year, 4) + "-" + pad(month, 2) + "-" + pad(day, 2) + " " + pad(hour, 2) + ":" + pad(minute, 2) + ":" +
           pad(second, 2) + " " + sign + pad(offsetMinutes / 60, 2) + pad(offsetMinutes % 60, 2) + " " + zone;
}

// UTC calendar fields of a second count, for instants outside what the C
// library's broken-down time can hold.
std::string renderUtc(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return render(year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                  static_cast<int>(rest % 60), 0, "UTC");
}

}  // namespace

jsonTime jsonTime::fromUnixSeconds(int64_t seconds) {
    jsonTime t;
    t.seconds_ = seconds;
    return t;
}

std::expected<jsonTime, std::string> jsonTime::fromJson(const nlohmann::json& value) {
    std::string text;
    for (char c : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
        if (c != '"') text += c;
    }
    if (text == "null") return jsonTime();

    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::unexpected("parsing time \"" + text + "\": invalid syntax");
    // Accumulate toward the sign so that the most negative value fits.
    int64_t millis = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::unexpected("parsing time \"" + text + "\": invalid syntax");
        const int digit = c - '0';
        if (negative) {
            if (millis < (std::numeric_limits<int64_t>::min() + digit) / 10)
                return std::unexpected("parsing time \"" + text + "\": value out of range");
            millis = millis * 10 - digit;
        } else {
            if (millis > (std::numeric_limits<int64_t>::max() - digit) / 10)
                return std::unexpected("parsing time \"" + text + "\": value out of range");
            millis = millis * 10 + digit;
        }
    }
    return fromUnixSeconds(millis / 1000);
}

std::expected<jsonTime, std::string> jsonTime::fromMember(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return jsonTime();
    auto it = object.find(key);
    if (it == object.end()) return jsonTime();
    auto t = fromJson(*it);
    if (!t) return std::unexpected("\"" + key + "\": " + t.error());
    return t;
}

nlohmann::json jsonTime::toJson() const { return seconds_; }

std::string jsonTime::toString() const {
    if (isZero()) return "0001-01-01 00:00:00 +0000 UTC";
    if (seconds_ >= std::numeric_limits<std::time_t>::min() && seconds_ <= std::numeric_limits<std::time_t>::max()) {
        const std::time_t t = static_cast<std::time_t>(seconds_);
        std::tm local{};
        if (localtime_r(&t, &local)) {
            std::string zone = local.tm_zone && *local.tm_zone ? local.tm_zone : "";
            if (zone.empty()) {
                const long m = (local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff) / 60;
                zone = std::string(local.tm_gmtoff < 0 ? "-" : "+") + pad(m / 60, 2) + pad(m % 60, 2);
            }
            return render(static_cast<int64_t>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, local.tm_gmtoff, zone);
        }
    }
    return renderUtc(seconds_);
}

}  // namespace bitbucket::api

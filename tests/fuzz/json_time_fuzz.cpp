// jsonTime from any JSON value (and from any text as a JSON string), then
// written back and shown as text.
#include <cstdlib>
#include <ctime>

#include "bitbucket/api/json_time.h"
#include "fuzz_support.h"

using bitbucket::api::jsonTime;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with an offset and daylight saving time.
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    return 0;
}

namespace {
void exercise(const nlohmann::json& value) {
    auto t = jsonTime::fromJson(value);
    if (!t) return;
    (void)t->toString();
    (void)t->toJson();
    (void)jsonTime::fromMember(nlohmann::json{{"when", value}}, "when");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzzsupport::text(data, size));
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) exercise(parsed);
    exercise(nlohmann::json(text));
    return 0;
}

// Server answers decoded as every record the provider reads (each record and
// a list of it), and as the server's failure body.
#include "bitbucket/client/transport.h"
#include "bitbucket/api/json_record.h"
#include "fuzz_support.h"

using namespace bitbucket::api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = fuzzsupport::text(data, size);
    (void)bitbucket::client::transport::decodeErrors(body);
    if (decodedRecords().empty()) fuzzsupport::finding("no records registered");
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        (void)detail::jsonSyntaxError(body);
        return 0;
    }
    for (const auto& record : decodedRecords()) {
        (void)record.decode(parsed);
        (void)record.decodeList(parsed);
    }
    return 0;
}

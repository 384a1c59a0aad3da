// JSON values as Terraform sends them (stored states of any age, JSON
// dynamic values), decoded against every type the provider serves, strictly
// and as a stored state, and upgraded through the provider server.
#include "fuzz_support.h"
#include "terraform/values/codec.h"

using namespace terraform::protocol;
using terraform::values::decodeJson;
using terraform::values::encodeJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& served = fuzzsupport::pickType(data, size);
    const std::string text(fuzzsupport::text(data, size));
    for (bool stored : {false, true}) {
        auto value = decodeJson(text, served.type, {.ignoreUnknownAttributes = stored});
        if (!value) continue;
        if (!terraform::values::conforms(*value, served.type)) fuzzsupport::finding("decoded value does not conform");
        auto reread = decodeJson(encodeJson(*value, served.type), served.type);
        if (!reread) fuzzsupport::finding("re-encoded value does not decode");
        if (*reread != *value) fuzzsupport::finding("re-encoded value differs");
    }
    if (served.kind == fuzzsupport::ServedType::Kind::Resource) {
        UpgradeResourceStateRequest upgrade;
        upgrade.typeName = served.name;
        upgrade.rawState.json = text;
        auto upgraded = fuzzsupport::providerServer().upgradeResourceState(upgrade);
        if (!upgraded.upgradedState.empty() && !upgraded.upgradedState.decode(served.type))
            fuzzsupport::finding("upgraded state does not decode");
    }
    return 0;
}

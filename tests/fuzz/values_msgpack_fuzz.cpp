// msgpack values as Terraform sends them (configurations, plans, states),
// decoded against every type the provider serves, then handed to the engines
// as Terraform would: validation, plan, data-source read.
#include <cstdio>

#include "fuzz_support.h"
#include "terraform/values/codec.h"

using namespace terraform::protocol;
using terraform::values::decodeMsgpack;
using terraform::values::encodeMsgpack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& served = fuzzsupport::pickType(data, size);
    const std::string bytes(fuzzsupport::text(data, size));
    auto value = decodeMsgpack(bytes, served.type);
    if (!value) return 0;
    if (!terraform::values::conforms(*value, served.type)) fuzzsupport::finding("decoded value does not conform");
    // What the decoder accepts, the encoder writes back as the same value.
    std::string again = encodeMsgpack(*value, served.type);
    auto reread = decodeMsgpack(again, served.type);
    if (!reread) fuzzsupport::finding("re-encoded value does not decode");
    if (*reread != *value) fuzzsupport::finding("re-encoded value differs");

    auto& server = fuzzsupport::providerServer();
    DynamicValue dv{bytes, {}};
    switch (served.kind) {
        case fuzzsupport::ServedType::Kind::Provider:
            (void)server.validateProviderConfig({dv});
            break;
        case fuzzsupport::ServedType::Kind::Resource: {
            (void)server.validateResourceConfig({served.name, dv, {}});
            PlanResourceChangeRequest plan;
            plan.typeName = served.name;
            plan.priorState = DynamicValue::null();
            plan.proposedNewState = dv;
            plan.config = dv;
            (void)server.planResourceChange(plan);
            plan.priorState = dv;
            (void)server.planResourceChange(plan);
            break;
        }
        case fuzzsupport::ServedType::Kind::DataSource:
            (void)server.validateDataResourceConfig({served.name, dv});
            (void)server.readDataSource({served.name, dv, {}, {}});
            break;
    }
    return 0;
}

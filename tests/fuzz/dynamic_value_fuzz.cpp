// Dynamic values: msgpack [type JSON, value] and JSON {"value","type"}, the
// form values of type "dynamic" take, and DynamicValue as it arrives.
#include "fuzz_support.h"
#include "terraform/protocol/types.h"
#include "terraform/values/codec.h"

using namespace terraform::values;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool asJson = data[0] & 1;
    const std::string bytes(fuzzsupport::text(data + 1, size - 1));
    const Type dynamic = Type::Dynamic();
    auto value = asJson ? decodeJson(bytes, dynamic) : decodeMsgpack(bytes, dynamic);
    terraform::protocol::DynamicValue dv;
    (asJson ? dv.json : dv.msgpack) = bytes;
    (void)dv.isNull();
    auto viaProtocol = dv.decode(dynamic);
    // An empty DynamicValue is null by definition.
    if (!bytes.empty() && value.has_value() != viaProtocol.has_value())
        fuzzsupport::finding("DynamicValue decodes differently");
    if (!value) return 0;
    (void)value->debugString();
    std::string again = asJson ? encodeJson(*value, dynamic) : encodeMsgpack(*value, dynamic);
    auto reread = asJson ? decodeJson(again, dynamic) : decodeMsgpack(again, dynamic);
    if (!reread) fuzzsupport::finding("re-encoded dynamic value does not decode");
    // JSON has no unknowns: an unknown inside comes back as null.
    if (!asJson && *reread != *value) fuzzsupport::finding("re-encoded dynamic value differs");
    return 0;
}

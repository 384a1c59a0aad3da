// Type JSON: the types inside dynamic values and schemas.
#include "fuzz_support.h"
#include "terraform/values/value.h"

using terraform::values::Type;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto type = Type::fromJson(fuzzsupport::text(data, size));
    if (!type) return 0;
    (void)type->friendlyName();
    // Text that the first parse refuses has ended the run by now; what it accepted must survive
    // toJson and fromJson and still compare equal.
    auto again = Type::fromJson(type->toJson());
    if (!again) fuzzsupport::finding("written type JSON does not read back");
    if (!(*again == *type)) fuzzsupport::finding("written type JSON reads back as another type");
    return 0;
}

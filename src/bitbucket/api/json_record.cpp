#include "bitbucket/api/json_record.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace bitbucket::api {

std::string DecodedRecord::name() const {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
}

}  // namespace bitbucket::api::api

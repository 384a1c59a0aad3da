// What the resource and data-source types share: their definition over the
// provider data, and the one place where the REST client's results become
// the engine's errors.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitbucket/api/json_record.h"
#include "bitbucket/catalogue.h"
#include "bitbucket/client/client.h"
#include "bitbucket/provider_data.h"
#include "terraform/sdk/record_attributes.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket::resources {

using terraform::sdk::Mapping;
using terraform::sdk::ResourceData;
using terraform::sdk::Status;
using terraform::values::Value;

// A schema-based type: its callbacks receive the configured clients.
using Definition = terraform::sdk::TypedResource<GitcairnProvider>;
template <class Record>
using Attributes = terraform::sdk::RecordAttributes<Record>;

// The implicit `id` attribute with the description of what the ID is.
inline terraform::sdk::Schema idAttribute(std::string description) {
    return terraform::sdk::string().optional().computed().description(std::move(description));
}

// A client call's outcome as a callback's: success, or the client's error text.
inline Status status(const client::Result& result) {
    if (result.ok()) return terraform::sdk::ok();
    return terraform::sdk::fail(result.errorText());
}

// The record a GET answers, decoded when the status is exactly 200; nullopt
// for any other success status (the caller then changes nothing). A failed
// call or an answer that cannot be decoded is the error text.
template <class Record>
std::expected<std::optional<Record>, std::string> getRecord(const client::BitbucketClient& client,
                                                           std::string_view path,
                                                           const std::vector<std::string>& sensitive = {}) {
    auto r = client.get(path, sensitive);
    if (!r.ok()) return std::unexpected(r.errorText());
    if (r.response->statusCode != 200) return std::optional<Record>();
    auto record = api::decode<Record>(*r.response);
    if (!record) return std::unexpected(record.error());
    return std::optional<Record>(std::move(*record));
}

// The record a successful call answered; the call's error, or the decoding
// error, otherwise.
template <class Record>
std::expected<Record, std::string> answer(const client::Result& result) {
    if (!result.ok()) return std::unexpected(result.errorText());
    return api::decode<Record>(*result.response);
}

}  // namespace bitbucket::resources

// SSH access keys of repositories as the keys REST API (/rest/keys/latest)
// writes and reads them: a public key together with the repository
// permission it is granted.
#pragma once

#include <cstdint>
#include <string>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

// The public key of an access key as the server answers it.
struct SshKey {
    int64_t id = 0;
    int64_t expiryDays = 0;
    int64_t createdDate = 0;  // milliseconds since the epoch, beyond 32 bits
    std::string label;
    std::string text;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &SshKey::id), field("expiryDays", &SshKey::expiryDays),
                          field("createdDate", &SshKey::createdDate), field("label", &SshKey::label),
                          field("text", &SshKey::text)};
    }
};

struct AccessKeyProject {
    std::string key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &AccessKeyProject::key)}; }
};

// The repository an access key belongs to, and its project, with only the
// keys an answer is checked for: an answer is quoted in errors as these
// records encode it.
struct AccessKeyRepository {
    std::string slug;
    AccessKeyProject project;
    static constexpr auto jsonFields() {
        return std::tuple{field("slug", &AccessKeyRepository::slug), field("project", &AccessKeyRepository::project)};
    }
};

// One access key as the server answers it (also inside the exemptions of a
// branch restriction). Every key is written when it is encoded: an answer
// that lacks fields is quoted whole in the error that names them.
struct AccessKey {
    SshKey key;
    std::string permission;
    AccessKeyRepository repository;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &AccessKey::key), field("permission", &AccessKey::permission),
                          field("repository", &AccessKey::repository)};
    }
};

// The key of an add request. The server's answer writes its keys in another
// order and always writes "expiryDays", so the request keeps a shape of its
// own.
struct SshKeyRequest {
    std::string label;
    std::string text;
    int64_t expiryDays = 0;  // left out when 0: the key does not expire
    static constexpr auto jsonFields() {
        return std::tuple{field("label", &SshKeyRequest::label), field("text", &SshKeyRequest::text),
                          field("expiryDays", &SshKeyRequest::expiryDays, Omit::Empty)};
    }
};

// The body that adds an access key to a repository.
struct AccessKeyRequest {
    SshKeyRequest key;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &AccessKeyRequest::key), field("permission", &AccessKeyRequest::permission)};
    }
};

}  // namespace bitbucket::api

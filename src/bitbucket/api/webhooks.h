// Repository webhooks as the core REST API
// (/rest/api/1.0/projects/KEY/repos/SLUG/webhooks) writes and reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"
#include "bitbucket/api/json_time.h"

namespace bitbucket::api {

struct WebhookConfiguration {
    std::string secret;
    static constexpr auto jsonFields() {
        return std::tuple{field("secret", &WebhookConfiguration::secret, Omit::Empty)};
    }
};

struct Webhook {
    int64_t id = 0;
    std::string name;
    jsonTime createdDate;
    jsonTime updatedDate;
    std::string url;
    bool active = false;
    std::vector<std::string> events;
    // Always written: a webhook without a secret sends "configuration": {}.
    WebhookConfiguration configuration;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &Webhook::id, Omit::Empty),
                          field("name", &Webhook::name, Omit::Empty),
                          // Requests carry the zero time; the server sets both dates.
                          field("createdDate", &Webhook::createdDate),
                          field("updatedDate", &Webhook::updatedDate),
                          field("url", &Webhook::url, Omit::Empty),
                          field("active", &Webhook::active),
                          field("events", &Webhook::events),
                          field("configuration", &Webhook::configuration)};
    }
};

// The answer of the listing: one page of webhooks (the first, when no start is asked for).
struct WebhookListResponse {
    int64_t size = 0;
    int64_t limit = 0;
    int64_t start = 0;
    bool isLastPage = false;
    std::vector<Webhook> values;
    static constexpr auto jsonFields() {
        return std::tuple{field("size", &WebhookListResponse::size), field("limit", &WebhookListResponse::limit),
                          field("start", &WebhookListResponse::start),
                          field("isLastPage", &WebhookListResponse::isLastPage),
                          field("values", &WebhookListResponse::values)};
    }
};

}  // namespace bitbucket::api

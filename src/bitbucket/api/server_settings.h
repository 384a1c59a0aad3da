// The server-wide settings the admin REST API (/rest/api/1.0/admin) writes
// and reads: the announcement banner, the outgoing mail server and the
// product licence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

struct Banner {
    std::string message;
    std::string audience;
    bool enabled = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("message", &Banner::message, Omit::Empty),
                          field("audience", &Banner::audience, Omit::Empty),
                          // Always written: the server's update is partial, so a body
                          // without "enabled" would leave a shown banner shown.
                          field("enabled", &Banner::enabled)};
    }
};

struct MailConfiguration {
    std::string hostname;
    int64_t port = 0;
    std::string protocol;
    bool useStartTls = false;
    bool requireStartTls = false;
    // Optional so that an update can send "" to clear a value the server's
    // partial update would otherwise keep; left out when there is nothing to say.
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string senderAddress;
    static constexpr auto jsonFields() {
        return std::tuple{field("hostname", &MailConfiguration::hostname, Omit::Empty),
                          field("port", &MailConfiguration::port, Omit::Empty),
                          field("protocol", &MailConfiguration::protocol, Omit::Empty),
                          // Both flags always written: the server's update is partial,
                          // so leaving out false would keep STARTTLS on.
                          field("use-start-tls", &MailConfiguration::useStartTls),
                          field("require-start-tls", &MailConfiguration::requireStartTls),
                          field("username", &MailConfiguration::username, Omit::Empty),
                          field("password", &MailConfiguration::password, Omit::Empty),
                          field("sender-address", &MailConfiguration::senderAddress, Omit::Empty)};
    }
};

// The licence as the server reports it. A create or update sends the text
// alone: every other key is empty then and left out.
struct License {
    std::string text;
    jsonTime creationDate;
    jsonTime purchaseDate;
    jsonTime expiryDate;
    jsonTime maintenanceExpiryDate;
    jsonTime gracePeriodEndDate;
    int64_t maximumNumberOfUsers = 0;
    bool unlimitedNumberOfUsers = false;
    std::string serverId;
    std::string supportEntitlementNumber;
    static constexpr auto jsonFields() {
        return std::tuple{field("license", &License::text, Omit::Empty),
                          field("creationDate", &License::creationDate, Omit::Empty),
                          field("purchaseDate", &License::purchaseDate, Omit::Empty),
                          field("expiryDate", &License::expiryDate, Omit::Empty),
                          field("maintenanceExpiryDate", &License::maintenanceExpiryDate, Omit::Empty),
                          field("gracePeriodEndDate", &License::gracePeriodEndDate, Omit::Empty),
                          field("maximumNumberOfUsers", &License::maximumNumberOfUsers, Omit::Empty),
                          field("unlimitedNumberOfUsers", &License::unlimitedNumberOfUsers, Omit::Empty),
                          field("serverId", &License::serverId, Omit::Empty),
                          field("supportEntitlementNumber", &License::supportEntitlementNumber, Omit::Empty)};
    }
};

}  // namespace bitbucket::api

// gitcairn_mail_server: the server's outgoing mail settings. One per server;
// the ID is the host name last written. The password is sent, never read back.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;

namespace {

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

constexpr const char* kMailServerPath = "/rest/api/1.0/admin/mail-server";

// A user name or password is sent when set, and as "" when an update removes
// it, so that the server forgets it.
std::optional<std::string> mailServerCredential(const ResourceData& d, const std::string& key) {
    std::string value = d.getString(key);
    if (!value.empty() || (!d.isNewResource() && d.hasChange(key))) return value;
    return std::nullopt;
}

MailConfiguration newMailConfigurationFromResource(const ResourceData& d) {
    MailConfiguration c;
    c.hostname = d.getString("hostname");
    c.port = d.getInt("port");
    c.protocol = d.getString("protocol");
    c.useStartTls = d.getBool("use_start_tls");
    c.requireStartTls = d.getBool("require_start_tls");
    c.username = mailServerCredential(d, "username");
    c.password = mailServerCredential(d, "password");
    c.senderAddress = d.getString("sender_address");
    return c;
}

Status resourceMailServerRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get(kMailServerPath);
    if (!r.ok()) return fail(r.errorText());
    if (r.response->statusCode != 200) return ok();
    auto config = api::decode<MailConfiguration>(*r.response);
    if (!config) return fail(config.error());
    // `password` is never read back: it keeps the configured value.
    for (auto s : {d.set("hostname", config->hostname), d.set("port", config->port),
                   d.set("protocol", config->protocol), d.set("use_start_tls", config->useStartTls),
                   d.set("require_start_tls", config->requireStartTls),
                   d.set("username", config->username.value_or("")),
                   d.set("sender_address", config->senderAddress)})
        if (!s) return s;
    return ok();
}

Status resourceMailServerUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    MailConfiguration config = newMailConfigurationFromResource(d);
    std::vector<std::string> sensitive;
    if (config.password && !config.password->empty()) sensitive.push_back(*config.password);
    auto r = provider->bitbucketClient->put(kMailServerPath, api::encode(config), sensitive);
    if (!r.ok()) return fail(r.errorText());
    d.setId(config.hostname);
    return resourceMailServerRead(d, meta);
}

Status resourceMailServerCreate(ResourceData& d, const Meta& meta) { return resourceMailServerUpdate(d, meta); }

Status resourceMailServerDelete(ResourceData&, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(kMailServerPath);
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceMailServer() {
    Resource r;
    r.schema = {
        {"hostname", string().required()},
        {"port", integer().optional().defaultValue(Value::Int(25)).validate(IntBetween(1, 65535))},
        {"protocol", string().optional().computed()},
        {"use_start_tls", boolean().optional().defaultValue(Value::Bool(true))},
        {"require_start_tls", boolean().optional().defaultValue(Value::Bool(false))},
        {"username", string().optional()},
        {"password", string().optional().sensitive()},
        {"sender_address", string().required()},
    };
    r.create = resourceMailServerCreate;
    r.read = resourceMailServerRead;
    r.update = resourceMailServerUpdate;
    r.del = resourceMailServerDelete;
    r.importable = true;
    return r;
}

const catalogue::Registration mailServerType = catalogue::resource("gitcairn_mail_server", resourceMailServer);

}  // namespace bitbucket

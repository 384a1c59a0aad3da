// gitcairn_mail_server: the server's outgoing mail settings. One per server;
// the ID is the host name last written. The password is sent, never read back.
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/util/client/client.h"
#include "bitbucket/util/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using util::Omit;
using util::field;

namespace {

struct MailConfiguration {
    std::string Hostname;
    int64_t Port = 0;
    std::string Protocol;
    bool UseStartTls = false;
    bool RequireStartTls = false;
    // Optional so that an update can send "" to clear a value the server's
    // partial update would otherwise keep; left out when there is nothing to say.
    std::optional<std::string> Username;
    std::optional<std::string> Password;
    std::string SenderAddress;
    static constexpr auto jsonFields() {
        return std::tuple{field("hostname", &MailConfiguration::Hostname, Omit::Empty),
                          field("port", &MailConfiguration::Port, Omit::Empty),
                          field("protocol", &MailConfiguration::Protocol, Omit::Empty),
                          // Both flags always written: the server's update is partial,
                          // so leaving out false would keep STARTTLS on.
                          field("use-start-tls", &MailConfiguration::UseStartTls),
                          field("require-start-tls", &MailConfiguration::RequireStartTls),
                          field("username", &MailConfiguration::Username, Omit::Empty),
                          field("password", &MailConfiguration::Password, Omit::Empty),
                          field("sender-address", &MailConfiguration::SenderAddress, Omit::Empty)};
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
    c.Hostname = d.getString("hostname");
    c.Port = d.getInt("port");
    c.Protocol = d.getString("protocol");
    c.UseStartTls = d.getBool("use_start_tls");
    c.RequireStartTls = d.getBool("require_start_tls");
    c.Username = mailServerCredential(d, "username");
    c.Password = mailServerCredential(d, "password");
    c.SenderAddress = d.getString("sender_address");
    return c;
}

Status resourceMailServerRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Get(kMailServerPath);
    if (!r.ok()) return fail(r.errorText());
    if (r.response->StatusCode != 200) return ok();
    auto config = util::decode<MailConfiguration>(*r.response);
    if (!config) return fail(config.error());
    // `password` is never read back: it keeps the configured value.
    for (auto s : {d.set("hostname", config->Hostname), d.set("port", config->Port),
                   d.set("protocol", config->Protocol), d.set("use_start_tls", config->UseStartTls),
                   d.set("require_start_tls", config->RequireStartTls),
                   d.set("username", config->Username.value_or("")),
                   d.set("sender_address", config->SenderAddress)})
        if (!s) return s;
    return ok();
}

Status resourceMailServerUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    MailConfiguration config = newMailConfigurationFromResource(d);
    std::vector<std::string> sensitive;
    if (config.Password && !config.Password->empty()) sensitive.push_back(*config.Password);
    auto r = provider->BitbucketClient->Put(kMailServerPath, util::encode(config), sensitive);
    if (!r.ok()) return fail(r.errorText());
    d.setId(config.Hostname);
    return resourceMailServerRead(d, meta);
}

Status resourceMailServerCreate(ResourceData& d, const Meta& meta) { return resourceMailServerUpdate(d, meta); }

Status resourceMailServerDelete(ResourceData&, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Delete(kMailServerPath);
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

}  // namespace bitbucket

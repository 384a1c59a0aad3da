// gitcairn_mail_server: the server's outgoing mail settings. One per server;
// the ID is the host name last written. The password is sent, never read back.
#include "bitbucket/api/server_settings.h"
#include "bitbucket/resources/common.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::server_settings {

using namespace terraform::sdk;

namespace {

// The single address of the settings: the read, the put and the delete all use it, and the host
// name is never part of it.
constexpr const char* kMailServerPath = "/rest/api/1.0/admin/mail-server";

// `username` and `password` are sent by newMailConfigurationFromResource;
// `password` is never read back: it keeps the configured value.
const Attributes<api::MailConfiguration>& mailServerAttributes() {
    // Built once, then shared by schema, request and read. `username` is mapped for reading only
    // and `password` has no mapping at all, so neither gets into a request through this table.
    static const auto attributes =
        Attributes<api::MailConfiguration>()
            .add("id", idAttribute("The ID: the `hostname` last written."))
            .add("hostname",
                 string().required().description(
                     "The SMTP host. Changing it updates the settings in place and changes the ID."),
                 &api::MailConfiguration::hostname)
            .add("port",
                 integer().optional().defaultValue(Value::Int(25)).validate(IntBetween(1, 65535)).description(
                     "The SMTP port, 1 to 65535, checked at plan time."),
                 &api::MailConfiguration::port)
            .add("protocol",
                 string().optional().computed().description(
                     "The protocol, `SMTP` or `SMTPS`; without it the server's choice is kept and shown."),
                 &api::MailConfiguration::protocol)
            .add("use_start_tls",
                 boolean().optional().defaultValue(Value::Bool(true)).description(
                     "Whether to use STARTTLS. Always sent: `false` switches STARTTLS off."),
                 &api::MailConfiguration::useStartTls)
            .add("require_start_tls",
                 boolean().optional().defaultValue(Value::Bool(false)).description(
                     "Whether STARTTLS is required. Always sent."),
                 &api::MailConfiguration::requireStartTls)
            .add("username",
                 string().optional().description(
                     "The user name to log in to the mail server with. Removing it clears the user name on the "
                     "server."),
                 &api::MailConfiguration::username, Mapping::Read)
            .add("password",
                 string().optional().sensitive().description(
                     "The password of `username`. Sent to the server, never read back and never logged; removing "
                     "it clears it on the server."))
            .add("sender_address",
                 string().required().description("The address mail is sent from; the server checks it."),
                 &api::MailConfiguration::senderAddress);
    return attributes;
}

// A user name or password is sent when set, and as "" when an update removes
// it, so that the server forgets it.
std::optional<std::string> mailServerCredential(const ResourceData& d, const std::string& key) {
    // An unset attribute and one set to the empty text both arrive here as an empty string; the
    // next line tells them apart by whether the value changed.
    std::string value = d.getString(key);
    // A set value is returned in every case. On an update that removes user `bot` the key has
    // changed, so the result is the empty text. An empty value on a create, or one that was empty
    // before, gives nothing.
    if (!value.empty() || (!d.isNewResource() && d.hasChange(key))) return value;
    return std::nullopt;
}

// Fills the record from the table first, then adds the two credentials the table does not send.
// Building the request from the table alone would lose them.
api::MailConfiguration newMailConfigurationFromResource(const ResourceData& d) {
    api::MailConfiguration c = mailServerAttributes().record(d);
    c.username = mailServerCredential(d, "username");
    c.password = mailServerCredential(d, "password");
    return c;
}

// Any success status other than 200 writes nothing.
Status resourceMailServerRead(ResourceData& d, const GitcairnProvider& provider) {
    auto config = getRecord<api::MailConfiguration>(*provider.bitbucketClient, kMailServerPath);
    if (!config) return fail(config.error());
    // The password has no mapping, so storing the answer cannot overwrite the configured one. The
    // user name does come back from the server.
    if (*config) mailServerAttributes().store(**config, d);
    return ok();
}

// Serves the create too. The order is fixed: write, set the ID, then read back, so that a value
// the server chose, such as `protocol` when it is left out, ends up in the state.
Status resourceMailServerUpdate(ResourceData& d, const GitcairnProvider& provider) {
    api::MailConfiguration config = newMailConfigurationFromResource(d);
    std::vector<std::string> sensitive;
    // The password is handed to the client beside the body, as text to keep out of the log. An
    // absent or empty one is skipped, since there is nothing to mask.
    if (config.password && !config.password->empty()) sensitive.push_back(*config.password);
    auto r = provider.bitbucketClient->put(kMailServerPath, api::encode(config), sensitive);
    if (!r.ok()) return status(r);
    // The ID comes from the host name just sent, not from the answer, and is set only after the
    // put succeeded. Changing `hostname` from `mail-a` to `mail-b` thus moves the ID to `mail-b`
    // without replacing the resource.
    d.setId(config.hostname);
    return resourceMailServerRead(d, provider);
}

// The settings are one record per server, so a create is the same put and replaces whatever was
// configured there before.
Status resourceMailServerCreate(ResourceData& d, const GitcairnProvider& provider) {
    return resourceMailServerUpdate(d, provider);
}

// Removes the server's whole mail configuration; neither the ID nor any attribute is looked at.
Status resourceMailServerDelete(ResourceData&, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(kMailServerPath));
}

Resource resourceMailServer() {
    Definition r;
    r.description =
        "Manages the server's outgoing mail settings. A server has one mail server configuration, so configure at "
        "most one `gitcairn_mail_server` per server.";
    r.schema = mailServerAttributes().schema();
    r.create = resourceMailServerCreate;
    r.read = resourceMailServerRead;
    r.update = resourceMailServerUpdate;
    r.del = resourceMailServerDelete;
    // An import fills the attributes from the server, except `password`, which has to come from
    // the configuration.
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration mailServerType = catalogue::resource("gitcairn_mail_server", resourceMailServer);

}  // namespace bitbucket::resources::server_settings

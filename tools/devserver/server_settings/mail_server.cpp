// The mail server configuration: answers 204 while unset. The update is
// partial, as on the server: a key the body leaves out keeps its value. The
// password is stored but never answered.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// Serves reading, updating and deleting the one mail server record in the store's server settings.
// An update refuses wrongly typed keys first, then locks the core's mutex, merges the body into a
// copy of the stored record or of the defaults, and checks the merged values before storing them,
// so a refusal leaves the old record in place. Reads and updates share one JSON shape. The
// handlers keep a raw pointer to the core, which must outlive its routes.
nlohmann::json mailServerJson(const MailServerSetting& mail) {
    nlohmann::json record = {{"hostname", mail.hostname},
                             {"port", mail.port},
                             {"protocol", mail.protocol},
                             {"use-start-tls", mail.useStartTls},
                             {"require-start-tls", mail.requireStartTls}};
    // An empty username drops the key from the record instead of answering an empty string.
    if (!mail.username.empty()) record["username"] = mail.username;
    record["sender-address"] = mail.senderAddress;
    return record;
}

Reply putMailServer(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    const nlohmann::json& b = body.value;
    for (const char* key : {"hostname", "protocol", "username", "password", "sender-address"})
        if (auto e = wrongTypeMember(b, key, &nlohmann::json::is_string, "a string")) return *e;
    for (const char* key : {"use-start-tls", "require-start-tls"})
        if (auto e = wrongTypeMember(b, key, &nlohmann::json::is_boolean, "a boolean")) return *e;
    if (auto e = wrongTypeMember(b, "port", &nlohmann::json::is_number_integer, "an integer")) return *e;

    std::lock_guard lock(core.mutex());
    auto& settings = core.store().serverSettings;
    // The defaults are port 25 and SMTP but an empty hostname and sender address, so a first
    // update has to bring at least those two.
    MailServerSetting mail = settings.mailServer.value_or(MailServerSetting{});
    mail.hostname = stringMember(b, "hostname").value_or(mail.hostname);
    // The type test is repeated because a null port gets past wrongTypeMember's callers' intent
    // only as "not sent": get would throw on null, so the stored port is kept.
    if (b.contains("port") && b["port"].is_number_integer()) mail.port = b["port"].get<long long>();
    // Upper-casing before the check below lets "smtps" through and means this function stores only
    // SMTP or SMTPS.
    if (auto protocol = stringMember(b, "protocol")) mail.protocol = toUpper(*protocol);
    mail.useStartTls = boolMember(b, "use-start-tls").value_or(mail.useStartTls);
    mail.requireStartTls = boolMember(b, "require-start-tls").value_or(mail.requireStartTls);
    mail.username = stringMember(b, "username").value_or(mail.username);
    mail.password = stringMember(b, "password").value_or(mail.password);
    mail.senderAddress = stringMember(b, "sender-address").value_or(mail.senderAddress);
    if (mail.hostname.empty()) return badRequest("The mail server hostname must not be blank.");
    if (mail.port < 1 || mail.port > 65535) return badRequest("The mail server port must be between 1 and 65535.");
    if (mail.protocol != "SMTP" && mail.protocol != "SMTPS")
        return badRequest("The mail server protocol must be one of SMTP, SMTPS.");
    if (mail.senderAddress.find('@') == std::string::npos)
        return badRequest("The sender address must be a valid e-mail address.");
    settings.mailServer = mail;
    return jsonReply(200, mailServerJson(mail));
}

}  // namespace

void registerMailServer(Core& core) {
    Core* c = &core;
    const std::string mail = "/rest/api/1.0/admin/mail-server";
    core.route("GET", mail, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        const auto& s = c->store().serverSettings;
        return s.mailServer ? jsonReply(200, mailServerJson(*s.mailServer)) : emptyReply(204);
    });
    core.route("PUT", mail, [c](const Request& r) { return putMailServer(*c, r); });
    core.route("DELETE", mail, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        c->store().serverSettings.mailServer.reset();
        return emptyReply(204);
    });
}

}  // namespace devserver

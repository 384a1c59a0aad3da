/*
 * Supplies the shared parts of access-token resources: client setup, a common attribute set and
 * the masking of token values in text. Both configure and Schema go through the wrapped
 * resourceHelper first and then add their own part. maskTokenMember stands apart from them and
 * works on plain text in one forward scan, without parsing JSON, so malformed or truncated input
 * still gives a result.
 */
#include "bitbucket/util/access_token_resource_helper.h"

#include <cctype>

#include "bitbucket/client/transport.h"
#include "terraform/values/value.h"

namespace bitbucket::util {

namespace fw = terraform::framework;

void AccessTokenResourceHelper::configure(const std::any& providerData, fw::Diagnostics& diags) {
    resourceHelper.configure(providerData, diags);
    // Copied only after resourceHelper has been configured; taken earlier, it would miss the
    // client set there.
    Client = resourceHelper.bitbucketClient;
}

std::map<std::string, fw::Attribute> AccessTokenResourceHelper::Schema(
    std::map<std::string, fw::Attribute> attributes) const {
    using fw::Kind;
    // Runs first, so an entry already in the map it returns wins over the try_emplace calls below.
    attributes = resourceHelper.Schema(std::move(attributes));
    attributes.try_emplace("id", fw::attribute(Kind::String)
                                     .computed()
                                     .markdownDescription("The id of the access token")
                                     .planModifier(fw::useStateForUnknown())
                                     .build());
    attributes.try_emplace(
        "name", fw::attribute(Kind::String).required().markdownDescription("The label for the access token").build());
    attributes.try_emplace("project", fw::attribute(Kind::String).required().description("The project slug").build());
    attributes.try_emplace("token", fw::attribute(Kind::String)
                                        .computed()
                                        .sensitive()
                                        .description("The token. Only set if created by Terraform")
                                        .planModifier(fw::useStateForUnknown())
                                        .build());
    attributes.try_emplace("permissions", fw::attribute(Kind::Set, Kind::String)
                                              .required()
                                              .description("The permissions this access token has for repositories.")
                                              .build());
    // Computed but not optional: a configuration cannot set it, and the plan takes the default of
    // 1095.
    attributes.try_emplace("expire_in", fw::attribute(Kind::Int64)
                                            .computed()
                                            .defaultValue(terraform::values::Value::Int(kAccessTokenExpiryDays))
                                            .description("Expire in X Days. If not set it does not expire")
                                            .build());
    attributes.try_emplace("created_date", fw::attribute(Kind::Int64)
                                               .computed()
                                               .description("Created Date")
                                               .planModifier(fw::useStateForUnknown())
                                               .build());
    return attributes;
}

std::string maskTokenMember(std::string_view text) {
    static constexpr std::string_view kKey = "\"token\"";
    const std::string mask(::bitbucket::client::transport::kMask);
    // False past the end, which stops the whitespace loops. The cast matters because std::isspace
    // is undefined for negative char values.
    auto blank = [&](size_t at) { return at < text.size() && std::isspace(static_cast<unsigned char>(text[at])); };
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(kKey, from);
        if (at == std::string_view::npos) break;
        size_t value = at + kKey.size();
        while (blank(value)) ++value;
        // Without a colon this is no member name, as in {"name":"token"}: it is copied unchanged
        // and the search goes on behind it.
        if (value >= text.size() || text[value] != ':') {
            out.append(text.substr(from, value - from));
            from = value;
            continue;
        }
        ++value;
        while (blank(value)) ++value;
        out.append(text.substr(from, value - from));
        if (value < text.size() && text[value] == '"') {
            // A backslash skips two characters, so the value "a\"b" ends at its last quote. In a
            // cut text the skip can land beyond the end, hence the bounds checks below.
            size_t end = value + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            out += '"' + mask;
            if (end < text.size()) out += '"';
            from = end < text.size() ? end + 1 : text.size();
        } else {
            // An unquoted value such as 12 or null runs to a comma, closing bracket or whitespace;
            // an empty one gets no mask.
            size_t end = value;
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && !blank(end)) ++end;
            if (end > value) out += mask;
            from = end;
        }
    }
    out.append(text.substr(std::min(from, text.size())));
    return out;
}

}  // namespace bitbucket::util

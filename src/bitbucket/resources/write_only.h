// A secret the configuration gives in one of two forms: the stored attribute
// `<name>`, kept in the state like any other (masked in Terraform's output),
// or the write-only form `<name>_wo` (Terraform 1.11 and later), sent to the
// server from the configuration and never stored, with `<name>_wo_version`,
// whose change sends it again. The two forms conflict. While the write-only
// form is in use (as the last create or update noted beside the state), no
// read writes the server's copy of the secret into the state either.
#pragma once

#include <string>
#include <vector>

#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/schema.h"

namespace bitbucket::resources {

class WriteOnlySecret {
public:
    explicit WriteOnlySecret(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    std::string writeOnlyName() const { return name_ + "_wo"; }
    std::string versionName() const { return name_ + "_wo_version"; }

    // The schemas of `<name>_wo` (what: the secret, for its description) and
    // of `<name>_wo_version`.
    terraform::sdk::SchemaBuilder writeOnlySchema(const std::string& what) const {
        return std::move(terraform::sdk::string()
            .optional()
            .sensitive()
            .writeOnly()
            .conflictsWith({name_})
            .description(what + ", write-only: sent to the server from the configuration and never stored in the "
                                "state or a plan (needs Terraform 1.11 or later). Conflicts with `" +
                         name_ + "`. Terraform cannot see a change of it: raise `" + versionName() +
                         "` to send it again."));
    }
    terraform::sdk::SchemaBuilder versionSchema() const {
        return std::move(terraform::sdk::integer().optional().description(
            "Any number; a change sends `" + writeOnlyName() + "` to the server again in an update."));
    }

    // What a create or update sends: the write-only value when configured,
    // else the stored attribute's.
    std::string value(const terraform::sdk::ResourceData& d) const {
        if (configured(d)) return d.getConfigString(writeOnlyName());
        return d.getString(name_);
    }
    bool configured(const terraform::sdk::ResourceData& d) const { return !d.getConfig(writeOnlyName()).isNull(); }

    // Notes which form the configuration uses; create and update call it.
    void noteForm(terraform::sdk::ResourceData& d) const {
        if (configured(d)) d.setNote(noteKey(), "write-only");
        else d.clearNote(noteKey());
    }
    // The write-only form is in use: reads leave the secret out of the state.
    bool inUse(const terraform::sdk::ResourceData& d) const { return d.note(noteKey()).has_value(); }

    // The secrets to mask in the log lines of a call: both forms' values.
    std::vector<std::string> secrets(const terraform::sdk::ResourceData& d) const {
        std::vector<std::string> out;
        for (const std::string& v : {d.getString(name_), d.getConfigString(writeOnlyName())})
            if (!v.empty()) out.push_back(v);
        return out;
    }

private:
    std::string noteKey() const { return "form." + name_; }
    std::string name_;
};

}  // namespace bitbucket::resources

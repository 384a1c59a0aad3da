// A resource of the attribute-based framework whose calls receive the
// provider data as the type the provider's configure built. The engine takes
// the data out of the provider's hand-over and checks it once: data of
// another type is an error at configuration, and a call made before the
// provider was configured gets the unconfigured error without reaching the
// resource.
#pragma once

#include <any>
#include <optional>

#include "terraform/framework/provider.h"

namespace terraform::framework {

// The diagnostics of provider data that is missing or of another type.
struct ProviderDataErrors {
    // For data of another type; `heldType` is what the data held.
    std::function<Diagnostic(const std::string& heldType)> wrongType;
    // For a call made before the provider was configured.
    Diagnostic unconfigured;
};

template <class Data>
class TypedResource : public Resource {
public:
    explicit TypedResource(ProviderDataErrors errors) : errors_(std::move(errors)) {}

    // Absent data (a call before configuration, such as validation) leaves
    // the resource unconfigured without a diagnostic.
    void configure(const ResourceConfigureRequest& req, Diagnostics& diags) final {
        if (!req.providerData.has_value()) return;
        const Data* data = std::any_cast<Data>(&req.providerData);
        if (!data) {
            diags.push_back(errors_.wrongType(heldTypeName(req.providerData)));
            return;
        }
        data_ = *data;
    }

    void create(const CreateRequest& req, CreateResponse& resp) final {
        if (const Data* d = require(resp.diagnostics)) create(req, resp, *d);
    }
    void read(const ReadRequest& req, ReadResponse& resp) final {
        if (const Data* d = require(resp.diagnostics)) read(req, resp, *d);
    }
    void update(const UpdateRequest& req, UpdateResponse& resp) final {
        if (const Data* d = require(resp.diagnostics)) update(req, resp, *d);
    }
    void remove(const DeleteRequest& req, DeleteResponse& resp) final {
        if (const Data* d = require(resp.diagnostics)) remove(req, resp, *d);
    }

protected:
    virtual void create(const CreateRequest& req, CreateResponse& resp, const Data& data) = 0;
    virtual void read(const ReadRequest& req, ReadResponse& resp, const Data& data) = 0;
    virtual void update(const UpdateRequest& req, UpdateResponse& resp, const Data& data) = 0;
    virtual void remove(const DeleteRequest& req, DeleteResponse& resp, const Data& data) = 0;

    // The provider data when configured (in modifyPlan, say); null before.
    const Data* providerData() const { return data_ ? &*data_ : nullptr; }

private:
    const Data* require(Diagnostics& diags) const {
        if (!data_) diags.push_back(errors_.unconfigured);
        return providerData();
    }

    ProviderDataErrors errors_;
    std::optional<Data> data_;
};

}  // namespace terraform::framework

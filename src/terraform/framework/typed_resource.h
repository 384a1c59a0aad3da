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

// The provider data a resource or ephemeral resource was configured with.
template <class Data>
class ProviderDataHolder {
public:
    explicit ProviderDataHolder(ProviderDataErrors errors) : errors_(std::move(errors)) {}

    // Absent data (a call before configuration, such as validation) leaves
    // the holder empty without a diagnostic.
    void take(const std::any& providerData, Diagnostics& diags) {
        if (!providerData.has_value()) return;
        const Data* data = std::any_cast<Data>(&providerData);
        if (!data) {
            diags.push_back(errors_.wrongType(heldTypeName(providerData)));
            return;
        }
        data_ = *data;
    }
    const Data* get() const { return data_ ? &*data_ : nullptr; }
    // The data, or null with the unconfigured diagnostic added.
    const Data* require(Diagnostics& diags) const {
        if (!data_) diags.push_back(errors_.unconfigured);
        return get();
    }

private:
    ProviderDataErrors errors_;
    std::optional<Data> data_;
};

template <class Data>
class TypedResource : public Resource {
public:
    explicit TypedResource(ProviderDataErrors errors) : data_(std::move(errors)) {}

    void configure(const ResourceConfigureRequest& req, Diagnostics& diags) final { data_.take(req.providerData, diags); }

    void create(const CreateRequest& req, CreateResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) create(req, resp, *d);
    }
    void read(const ReadRequest& req, ReadResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) read(req, resp, *d);
    }
    void update(const UpdateRequest& req, UpdateResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) update(req, resp, *d);
    }
    void remove(const DeleteRequest& req, DeleteResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) remove(req, resp, *d);
    }

protected:
    virtual void create(const CreateRequest& req, CreateResponse& resp, const Data& data) = 0;
    virtual void read(const ReadRequest& req, ReadResponse& resp, const Data& data) = 0;
    virtual void update(const UpdateRequest& req, UpdateResponse& resp, const Data& data) = 0;
    virtual void remove(const DeleteRequest& req, DeleteResponse& resp, const Data& data) = 0;

    // The provider data when configured (in modifyPlan, say); null before.
    const Data* providerData() const { return data_.get(); }

private:
    ProviderDataHolder<Data> data_;
};

// The same for an ephemeral resource: open, renew and close receive the data.
template <class Data>
class TypedEphemeralResource : public EphemeralResource {
public:
    explicit TypedEphemeralResource(ProviderDataErrors errors) : data_(std::move(errors)) {}

    void configure(const ResourceConfigureRequest& req, Diagnostics& diags) final { data_.take(req.providerData, diags); }

    void open(const OpenRequest& req, OpenResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) open(req, resp, *d);
    }
    void renew(const RenewRequest& req, RenewResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) renew(req, resp, *d);
    }
    void close(const CloseRequest& req, CloseResponse& resp) final {
        if (const Data* d = data_.require(resp.diagnostics)) close(req, resp, *d);
    }

protected:
    virtual void open(const OpenRequest& req, OpenResponse& resp, const Data& data) = 0;
    virtual void renew(const RenewRequest&, RenewResponse&, const Data&) {}
    virtual void close(const CloseRequest&, CloseResponse&, const Data&) {}

private:
    ProviderDataHolder<Data> data_;
};

}  // namespace terraform::framework

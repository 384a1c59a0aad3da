// The interfaces a provider of the attribute-based framework implements: the
// provider itself, its resources and its data sources. The framework owns
// Terraform's rules (planning, defaults, unknowns, replacement, apply
// outcomes); implementations declare schemas and write callbacks.
//
// Provider data travels as std::any: empty ("absent") until ConfigureProvider
// has run in this process, which is the case in Terraform's validation
// process and for every call that precedes configuration. Resources and data
// sources must treat absent data as "nothing to configure".
#pragma once

#include <any>
#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "terraform/framework/data.h"
#include "terraform/framework/schema.h"

namespace terraform::framework {

// ---------------------------------------------------------------- resources

struct ResourceConfigureRequest {
    std::any providerData;  // the provider's resource data; empty when absent
};

struct ValidateResourceRequest {
    Data config;
};

struct ModifyPlanRequest {
    Data config;  // null on destroy
    Data state;   // null on create
    Data plan;    // as planned so far (defaults, unknowns, attribute plan modifiers)
};
struct ModifyPlanResponse {
    Data plan;  // starts as the request's plan; must stay null on destroy
    std::vector<AttributePath> requiresReplace;
    std::string privateData;  // planned private data; starts as the prior private data
    Diagnostics diagnostics;
};

struct CreateRequest {
    Data config;
    Data plan;
    std::string privateData;
};
struct CreateResponse {
    Data state;  // starts null; the new resource's state must be written here
    std::string privateData;
    Diagnostics diagnostics;
};

struct ReadRequest {
    Data state;
    std::string privateData;
};
struct ReadResponse {
    Data state;  // starts as the current state; removeResource() drops it
    std::string privateData;
    Diagnostics diagnostics;
};

struct UpdateRequest {
    Data config;
    Data plan;
    Data state;  // prior state
    std::string privateData;
};
struct UpdateResponse {
    Data state;  // starts as the PRIOR state; the updated object must be written here
    std::string privateData;
    Diagnostics diagnostics;
};

struct DeleteRequest {
    Data state;
    std::string privateData;
};
struct DeleteResponse {
    Data state;  // starts as the prior state; cleared by the framework when no error was reported
    Diagnostics diagnostics;
};

struct ImportStateRequest {
    std::string id;
};
struct ImportStateResponse {
    Data state;  // starts as an object whose attributes are all null
    std::string privateData;
    Diagnostics diagnostics;
};

class Resource {
public:
    virtual ~Resource() = default;

    // The resource type name, usually the provider's type name plus a suffix.
    virtual std::string typeName(const std::string& providerTypeName) const = 0;
    virtual Schema schema() const = 0;

    // Called on a fresh instance before every call. The default ignores the data.
    virtual void configure(const ResourceConfigureRequest&, Diagnostics&) {}
    // Extra configuration checks; attribute validators run after this.
    virtual void validateConfig(const ValidateResourceRequest&, Diagnostics&) {}
    // A last say over the plan, after the framework's planning steps.
    virtual void modifyPlan(const ModifyPlanRequest&, ModifyPlanResponse&) {}

    virtual void create(const CreateRequest&, CreateResponse&) = 0;
    virtual void read(const ReadRequest&, ReadResponse&) = 0;
    virtual void update(const UpdateRequest&, UpdateResponse&) = 0;
    virtual void remove(const DeleteRequest&, DeleteResponse&) = 0;
};

// Implemented by resources that can be imported.
class ResourceWithImportState {
public:
    virtual ~ResourceWithImportState() = default;
    virtual void importState(const ImportStateRequest&, ImportStateResponse&) = 0;
};

// Import that takes the import ID as the value of one string attribute.
void importStatePassthroughId(const std::string& attribute, const ImportStateRequest& req,
                              ImportStateResponse& resp);

// ---------------------------------------------------------------- data sources

struct DataSourceConfigureRequest {
    std::any providerData;  // the provider's data-source data; empty when absent
};

struct ValidateDataSourceRequest {
    Data config;
};

struct DataSourceReadRequest {
    Data config;
};
struct DataSourceReadResponse {
    Data state;  // starts as the configuration; computed values must be filled in
    Diagnostics diagnostics;
};

class DataSource {
public:
    virtual ~DataSource() = default;
    virtual std::string typeName(const std::string& providerTypeName) const = 0;
    virtual Schema schema() const = 0;
    virtual void configure(const DataSourceConfigureRequest&, Diagnostics&) {}
    virtual void validateConfig(const ValidateDataSourceRequest&, Diagnostics&) {}
    virtual void read(const DataSourceReadRequest&, DataSourceReadResponse&) = 0;
};

// ---------------------------------------------------------------- ephemeral resources

// A value that exists only while a run needs it (a short-lived credential,
// say): opened when Terraform needs it, renewed while it is in use, closed
// when nothing needs it any more; never part of a plan or a state. The
// private data is what a later renew or close needs to know.

struct OpenRequest {
    Data config;
};
struct OpenResponse {
    Data result;  // starts as the configuration; computed values must be filled in
    std::optional<std::chrono::system_clock::time_point> renewAt;
    std::optional<std::string> privateData;
    Diagnostics diagnostics;
};

struct RenewRequest {
    std::optional<std::string> privateData;
};
struct RenewResponse {
    std::optional<std::chrono::system_clock::time_point> renewAt;
    std::optional<std::string> privateData;  // starts as the request's
    Diagnostics diagnostics;
};

struct CloseRequest {
    std::optional<std::string> privateData;
};
struct CloseResponse {
    Diagnostics diagnostics;
};

class EphemeralResource {
public:
    virtual ~EphemeralResource() = default;
    virtual std::string typeName(const std::string& providerTypeName) const = 0;
    virtual Schema schema() const = 0;
    // Called on a fresh instance before every call, with the provider's
    // ephemeral resource data (absent before configuration).
    virtual void configure(const ResourceConfigureRequest&, Diagnostics&) {}
    virtual void validateConfig(const ValidateResourceRequest&, Diagnostics&) {}
    virtual void open(const OpenRequest&, OpenResponse&) = 0;
    // The defaults: nothing to renew or to close.
    virtual void renew(const RenewRequest&, RenewResponse&) {}
    virtual void close(const CloseRequest&, CloseResponse&) {}
};

// ---------------------------------------------------------------- the provider

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;
using EphemeralResourceFactory = std::function<std::unique_ptr<EphemeralResource>()>;

struct ProviderConfigureRequest {
    std::string terraformVersion;
    Data config;  // the provider block; attributes may be null or unknown
};
struct ProviderConfigureResponse {
    Diagnostics diagnostics;
    std::any resourceData;           // handed to every resource's configure
    std::any dataSourceData;         // handed to every data source's configure
    std::any ephemeralResourceData;  // handed to every ephemeral resource's configure
};

struct ValidateProviderRequest {
    Data config;
};

class Provider {
public:
    virtual ~Provider() = default;
    virtual std::string typeName() const = 0;
    virtual Schema schema() const = 0;
    // Extra configuration checks; attribute validators run after this.
    virtual void validateConfig(const ValidateProviderRequest&, Diagnostics&) {}
    virtual void configure(const ProviderConfigureRequest&, ProviderConfigureResponse&) = 0;
    virtual std::vector<ResourceFactory> resources() const = 0;
    virtual std::vector<DataSourceFactory> dataSources() const = 0;
    virtual std::vector<EphemeralResourceFactory> ephemeralResources() const { return {}; }
    // Terraform asks the provider to stop (the user interrupted the run):
    // work in flight should end soon. Called from any thread, maybe while
    // resource calls run. The default does nothing.
    virtual void stop() {}
};

// The readable name of the type held by provider data, for messages about
// provider data of an unexpected type.
std::string heldTypeName(const std::any& data);

}  // namespace terraform::framework

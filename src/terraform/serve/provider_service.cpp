/*
 * Implements the gRPC handlers as thin adapters around a shared ProviderServer. A forwarded call
 * converts its request, invokes the matching server method and converts the result into the
 * response, all inside `guarded`, which turns exceptions into an answer. Calls for functions by
 * name, ephemeral resources and resource identity are answered here without reaching the server.
 * Failures are mostly reported inside the response with an OK status, because gRPC does not
 * deliver the response message to the client when the status is an error.
 */
#include "terraform/serve/provider_service.h"

#include <exception>
#include <string>

#include "terraform/log.h"
#include "terraform/serve/convert.h"

namespace terraform::serve {

namespace {

// Works for any response type with a `diagnostics` field. Both texts pass through validUtf8, since
// a summary or detail may contain exception text or a name of unknown encoding.
template <class Response>
void addError(Response* response, const std::string& summary, const std::string& detail) {
    auto* d = response->add_diagnostics();
    d->set_severity(pb::Diagnostic::ERROR);
    d->set_summary(validUtf8(summary));
    d->set_detail(validUtf8(detail));
}

// Runs one call. A provider fault that escapes as an exception must not tear
// down the connection: it becomes an error diagnostic of that call (or an
// INTERNAL status where the answer has no diagnostics).
template <class Response, class Fn>
::grpc::Status guarded(const char* rpc, Response* response, Fn&& fn) {
    // Filled only by the catch blocks; the success path returns before it is used. Declared
    // outside the try so that both handlers share the reporting code below.
    std::string what;
    try {
        fn();
        return ::grpc::Status::OK;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    log::error(std::string(rpc) + " failed: " + what);
    // `fn` may have thrown while converting the result, so half-written fields are dropped before
    // the error is added. Clearing after addError would lose the error.
    response->Clear();
    // Decided at compile time for each response type. The branch not taken is discarded, so a
    // response without add_diagnostics, such as StopProvider's, still compiles.
    if constexpr (requires { response->add_diagnostics(); }) {
        addError(response, "Provider internal error",
                 std::string("The provider failed while handling ") + rpc + ": " + what +
                     "\n\nThis is always a bug in the provider.");
        // OK is deliberate: the call itself succeeded as far as gRPC is concerned, and the failure
        // travels in the diagnostics.
        return ::grpc::Status::OK;
    } else {
        // The status message is text on the wire too, so it gets the same UTF-8 repair as a
        // diagnostic.
        return ::grpc::Status(::grpc::StatusCode::INTERNAL, validUtf8(std::string(rpc) + ": " + what));
    }
}

// Adds plain quotes and escapes nothing, unlike goQuote.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Takes a share of ownership, so the server object lives at least as long as this service.
ProviderService::ProviderService(std::shared_ptr<protocol::ProviderServer> server) : server_(std::move(server)) {}

// Defines one handler. `Name` is the RPC and also, as a string, the label in logs and errors;
// `Message` is the protobuf wrapper holding Request and Response; `method` is the ProviderServer
// member. Overload resolution picks the converters from the types. Both conversions sit inside the
// lambda, so their exceptions are guarded as well. The captures by reference are fine because
// `guarded` runs the lambda before returning.
#define GITCAIRN_FORWARD(Name, Message, method)                                                         \
    ::grpc::Status ProviderService::Name(::grpc::ServerContext*, const pb::Message::Request* request,   \
                                         pb::Message::Response* response) {                             \
        return guarded(#Name, response, [&] { toProto(server_->method(fromProto(*request)), response); }); \
    }

// To forward another call, add a line here, a declaration in the class, a fromProto and a toProto
// overload, and the server method.
GITCAIRN_FORWARD(ValidateProviderConfig, ValidateProviderConfig, validateProviderConfig)
GITCAIRN_FORWARD(ValidateResourceConfig, ValidateResourceConfig, validateResourceConfig)
GITCAIRN_FORWARD(ValidateDataResourceConfig, ValidateDataResourceConfig, validateDataResourceConfig)
GITCAIRN_FORWARD(UpgradeResourceState, UpgradeResourceState, upgradeResourceState)
GITCAIRN_FORWARD(ConfigureProvider, ConfigureProvider, configureProvider)
GITCAIRN_FORWARD(ReadResource, ReadResource, readResource)
GITCAIRN_FORWARD(PlanResourceChange, PlanResourceChange, planResourceChange)
GITCAIRN_FORWARD(ApplyResourceChange, ApplyResourceChange, applyResourceChange)
GITCAIRN_FORWARD(ImportResourceState, ImportResourceState, importResourceState)
GITCAIRN_FORWARD(MoveResourceState, MoveResourceState, moveResourceState)
GITCAIRN_FORWARD(ReadDataSource, ReadDataSource, readDataSource)
#undef GITCAIRN_FORWARD

::grpc::Status ProviderService::GetMetadata(::grpc::ServerContext*, const pb::GetMetadataMsg::Request*,
                                            pb::GetMetadataMsg::Response* response) {
    // The incoming request is ignored and the server gets a default-built one, so no fromProto
    // overload is needed. The same holds for the three handlers that follow.
    return guarded("GetMetadata", response, [&] { toProto(server_->getMetadata({}), response); });
}

::grpc::Status ProviderService::GetProviderSchema(::grpc::ServerContext*, const pb::GetProviderSchema::Request*,
                                                  pb::GetProviderSchema::Response* response) {
    return guarded("GetProviderSchema", response, [&] { toProto(server_->getProviderSchema({}), response); });
}

::grpc::Status ProviderService::GetFunctions(::grpc::ServerContext*, const pb::GetFunctions::Request*,
                                             pb::GetFunctions::Response* response) {
    // Goes to the server, unlike CallFunction below, which is answered locally. If the server ever
    // declares functions, both must change together.
    return guarded("GetFunctions", response, [&] { toProto(server_->getFunctions({}), response); });
}

::grpc::Status ProviderService::StopProvider(::grpc::ServerContext*, const pb::StopProvider::Request*,
                                             pb::StopProvider::Response* response) {
    // The handler only passes the stop on and waits for the server method to return; it does not
    // itself end calls that are running.
    return guarded("StopProvider", response, [&] { toProto(server_->stopProvider({}), response); });
}

// No functions are declared, so every name is unknown.
::grpc::Status ProviderService::CallFunction(::grpc::ServerContext*, const pb::CallFunction::Request* request,
                                             pb::CallFunction::Response* response) {
    // This response reports failure through its own error message, not through diagnostics, so
    // addError is not used.
    response->mutable_error()->set_text("Function Not Found: no function named " + quoted(request->name()) +
                                        " is declared by this provider");
    return ::grpc::Status::OK;
}

// No ephemeral resource types are declared.
#define GITCAIRN_NO_EPHEMERAL(Name)                                                                    \
    ::grpc::Status ProviderService::Name(::grpc::ServerContext*, const pb::Name::Request* request,     \
                                         pb::Name::Response* response) {                               \
        addError(response, "Ephemeral Resource Type Not Found",                                        \
                 "The provider does not declare the ephemeral resource type " + quoted(request->type_name()) + \
                     ".");                                                                             \
        return ::grpc::Status::OK;                                                                     \
    }
// Each expansion answers with one error diagnostic naming the requested type. The macro takes a
// single name because the RPC and its message wrapper are called the same here.
GITCAIRN_NO_EPHEMERAL(ValidateEphemeralResourceConfig)
GITCAIRN_NO_EPHEMERAL(OpenEphemeralResource)
GITCAIRN_NO_EPHEMERAL(RenewEphemeralResource)
GITCAIRN_NO_EPHEMERAL(CloseEphemeralResource)
#undef GITCAIRN_NO_EPHEMERAL

// No resource type declares an identity.
::grpc::Status ProviderService::GetResourceIdentitySchemas(::grpc::ServerContext*,
                                                           const pb::GetResourceIdentitySchemas::Request*,
                                                           pb::GetResourceIdentitySchemas::Response*) {
    // The untouched response is the answer: no schemas and no diagnostics, so asking is not an
    // error.
    return ::grpc::Status::OK;
}

::grpc::Status ProviderService::UpgradeResourceIdentity(::grpc::ServerContext*,
                                                        const pb::UpgradeResourceIdentity::Request* request,
                                                        pb::UpgradeResourceIdentity::Response* response) {
    // Unlike the schema query above, a request to upgrade an identity cannot be met with an empty
    // answer, so it gets an error naming the type.
    addError(response, "Resource Identity Not Supported",
             "The resource type " + quoted(request->type_name()) + " does not declare a resource identity.");
    return ::grpc::Status::OK;
}

}  // namespace terraform::serve

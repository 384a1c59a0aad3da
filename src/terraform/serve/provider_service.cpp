/*
 * Defines one gRPC handler for each row of the RPC list. A handler converts the request, calls the
 * ProviderServer method and writes its result into the response, all inside guarded(), so
 * exceptions from the conversions are caught too. The shared server pointer is the only state held
 * between calls.
 */
#include "terraform/serve/provider_service.h"

#include <exception>
#include <string>

#include "terraform/log.h"
#include "terraform/serve/convert.h"

namespace terraform::serve {

namespace {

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
    // Outlives the catch blocks, so both kinds of exception share the reporting below.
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
    // toProto may have thrown halfway; its partial fields must not go out beside the error.
    response->Clear();
    // Decided per response type at compile time: ReadResource takes this branch, StopProvider the
    // other.
    if constexpr (requires { response->add_diagnostics(); }) {
        addError(response, "Provider internal error",
                 std::string("The provider failed while handling ") + rpc + ": " + what +
                     "\n\nThis is always a bug in the provider.");
        // The status stays OK because gRPC delivers no response message with a failed one.
        return ::grpc::Status::OK;
    } else {
        return ::grpc::Status(::grpc::StatusCode::INTERNAL, validUtf8(std::string(rpc) + ": " + what));
    }
}

}  // namespace

ProviderService::ProviderService(std::shared_ptr<protocol::ProviderServer> server) : server_(std::move(server)) {}

#define GITCAIRN_FORWARD_RPC(Name, Message, method, mayWait)                                            \
    ::grpc::Status ProviderService::Name(::grpc::ServerContext*, const pb::Message::Request* request,   \
                                         pb::Message::Response* response) {                             \
        return guarded(#Name, response, [&] { toProto(server_->method(fromProto(*request)), response); }); \
    }
// mayWait has no effect in these definitions.
GITCAIRN_PROVIDER_RPCS(GITCAIRN_FORWARD_RPC)
#undef GITCAIRN_FORWARD_RPC

}  // namespace terraform::serve

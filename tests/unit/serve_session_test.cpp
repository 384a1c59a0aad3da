// A serving session driven by a gRPC client in the same process: mutual TLS
// against the client certificate, plain text, the controller's Shutdown and
// the cleanup of the socket directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "terraform/serve/certificate.h"
#include "terraform/serve/session.h"
#include "tfplugin6.grpc.pb.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace serve_session_test {

using namespace terraform::protocol;
using terraform::serve::Certificate;
using terraform::serve::generateCertificate;
using terraform::serve::Session;
using terraform::serve::SessionOptions;

// Provider behind the session under test. Most handlers return an empty response; the rest return
// or throw something a client can recognise on the far side of the connection. Handlers may run on
// several server threads at once, so readResource keeps its counters under `mu`, and a test that
// holds the server can take the same mutex to watch or release waiting reads.
class FakeServer final : public ProviderServer {
public:
    GetMetadataResponse getMetadata(const GetMetadataRequest&) override { return {}; }
    // A single optional string attribute is enough to prove that a schema crosses the wire: the
    // TLS test expects one attribute back and checks its type bytes.
    GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) override {
        GetProviderSchemaResponse r;
        SchemaAttribute a;
        a.name = "server";
        a.type = Type::String();
        a.optional = true;
        r.provider.block.attributes.push_back(a);
        return r;
    }
    // Echoes the size of the received config as the detail of a warning, so a client can tell that
    // a large payload arrived whole without having it sent back.
    ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest& r) override {
        return {{Diagnostic::warning("config bytes", std::to_string(r.config.msgpack.size()))}};
    }
    ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest&) override { return {}; }
    ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest&) override {
        return {};
    }
    UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest&) override { return {}; }
    // Throws instead of returning, so that the client can see the exception arrive as an error
    // diagnostic while the RPC itself still ends with status OK.
    ConfigureProviderResponse configureProvider(const ConfigureProviderRequest&) override {
        throw std::runtime_error("configure exploded");
    }
    // Waits until `readers` calls are in here at once (or 10 s pass) and
    // reports how many it saw together.
    ReadResourceResponse readResource(const ReadResourceRequest&) override {
        // The wait below releases this lock while it sleeps, which is what lets further calls
        // enter and raise the counters.
        std::unique_lock lock(mu);
        int now = ++inside;
        // The high-water mark does not fall when calls leave, and the wait tests it instead of
        // `inside`. With ten readers the first one out lowers `inside` to 9; a slower one that
        // wakes after that still sees 10 here and goes on.
        maxInside = std::max(maxInside, now);
        // Wakes the reads already waiting here and also a test that waits on `cv` for `inside` to
        // reach its number.
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return maxInside >= readers; });
        --inside;
        // The count travels as plain decimal text in the msgpack field; the session passes these
        // bytes through undecoded. After a timeout it is the smaller number seen so far, so calls
        // that were queued show up as a wrong count.
        return {DynamicValue{std::to_string(maxInside), {}}, {}, ""};
    }
    PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest&) override { return {}; }
    ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest&) override { return {}; }
    ImportResourceStateResponse importResourceState(const ImportResourceStateRequest&) override { return {}; }
    MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest&) override { return {}; }
    ReadDataSourceResponse readDataSource(const ReadDataSourceRequest&) override { return {}; }
    GetFunctionsResponse getFunctions(const GetFunctionsRequest&) override { return {}; }
    // The text comes back in the response's error field, which shows that this handler gave the
    // answer.
    StopProviderResponse stopProvider(const StopProviderRequest&) override { return {"stopping"}; }

    // High-water mark at which waiting reads are let go. A large value parks them until their
    // timeout; 0 satisfies the wait at once.
    int readers = 10;
    // Guards the two counters, and `readers` too once calls are running.
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    int maxInside = 0;
};

// The session hands out its certificate as DER, while gRPC takes root certificates as PEM. Returns
// an empty string when the bytes do not parse as an X.509 certificate.
std::string derToPem(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves the pointer it is given past the parsed bytes, hence the separate `p`. The
    // returned certificate belongs to this function and is freed below.
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the text has to be copied
    // before BIO_free.
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    X509_free(cert);
    return pem;
}

// True for whatever stat can reach, be it a socket or a directory, so the tests use it for both.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Cuts at the last slash: "/tmp/a/b" gives "/tmp/a". Applied to a socket path, it names the
// private directory that has to disappear with the session.
std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The certificate decides the transport: with one, the session demands mutual TLS from that
// client; without one, it serves plain text. The fallback directory is used when the socket path
// under the first would be too long.
SessionOptions options(std::string clientCertPem, std::string socketDir = "/tmp", std::string fallback = "") {
    SessionOptions o;
    o.clientCertPem = std::move(clientCertPem);
    o.socketDir = std::move(socketDir);
    o.fallbackSocketDir = std::move(fallback);
    return o;
}

// Starts a session on a fresh FakeServer that the caller cannot reach; tests that need the
// server's counters call Session::start themselves. A failed start is recorded with its error and
// gives null, so callers must assert on the result before using it.
std::unique_ptr<Session> startSession(const SessionOptions& options) {
    auto s = Session::start(std::make_shared<FakeServer>(), options);
    // EXPECT is needed here because gtest's fatal ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : nullptr;
}

// Opens a TLS channel to the session's socket with the session's own certificate as the only root.
// A null `client` means that no client certificate is presented.
std::shared_ptr<grpc::Channel> tlsChannel(const Session& s, const Certificate* client) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = derToPem(s.certificateDer());
    if (client) {
        ssl.pem_cert_chain = client->certPem;
        ssl.pem_private_key = client->keyPem;
    }
    grpc::ChannelArguments args;
    // The target is a socket path and has no host name to verify, so the server certificate is
    // checked against "localhost" instead.
    args.SetSslTargetNameOverride("localhost");
    // Channels with the same target and arguments may share a connection through gRPC's global
    // pool. A local pool makes each channel do its own handshake, so a refused client cannot ride
    // on an accepted one.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("unix:" + s.socketPath(), grpc::SslCredentials(ssl), args);
}

// One schema round trip, used as the probe for whether a channel works. gRPC channels connect
// lazily, so a failed connection or handshake only shows in the status returned here; the deadline
// bounds the wait.
grpc::Status getSchema(const std::shared_ptr<grpc::Channel>& channel, tfplugin6::GetProviderSchema::Response* out) {
    auto stub = tfplugin6::Provider::NewStub(channel);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return stub->GetProviderSchema(&ctx, {}, out);
}

// Follows one session from start to removal over a single channel. The session gets only the
// client's certificate, while the channel also gets its private key. Shutdown has to come last,
// since the calls before it need a serving session.
TEST(ServeSession, MutualTlsServesTheProviderAndStopsOnShutdown) {
    auto client = generateCertificate();
    ASSERT_TRUE(client);
    auto session = startSession(options(client->certPem));
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->certificateDer().empty());
    EXPECT_TRUE(exists(session->socketPath()));
    struct stat st;
    ASSERT_EQ(stat(dirOf(session->socketPath()).c_str(), &st), 0);
    // The mask drops the file-type bits, leaving just the permissions: full access for the owner
    // and none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // private directory

    auto channel = tlsChannel(*session, &*client);
    tfplugin6::GetProviderSchema::Response schema;
    grpc::Status status = getSchema(channel, &schema);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(schema.provider().block().attributes_size(), 1);
    // Types travel as JSON text, so the quotes are part of the expected bytes.
    EXPECT_EQ(schema.provider().block().attributes(0).type(), "\"string\"");

    auto provider = tfplugin6::Provider::NewStub(channel);
    {
        // Above gRPC's default 4 MiB limit.
        tfplugin6::ValidateProviderConfig::Request req;
        // 8 << 20 is 8388608 bytes, twice the default limit, and the fake reports that same number
        // back as the diagnostic's detail.
        req.mutable_config()->set_msgpack(std::string(8 << 20, 'x'));
        tfplugin6::ValidateProviderConfig::Response resp;
        // A ClientContext serves a single call, which is why each RPC in this test declares its
        // own.
        grpc::ClientContext ctx;
        ASSERT_TRUE(provider->ValidateProviderConfig(&ctx, req, &resp).ok());
        ASSERT_EQ(resp.diagnostics_size(), 1);
        EXPECT_EQ(resp.diagnostics(0).detail(), std::to_string(8 << 20));
    }
    {
        // A provider fault is a diagnostic of that call, not a broken connection.
        tfplugin6::ConfigureProvider::Response resp;
        grpc::ClientContext ctx;
        ASSERT_TRUE(provider->ConfigureProvider(&ctx, {}, &resp).ok());
        ASSERT_EQ(resp.diagnostics_size(), 1);
        EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);
        // Only the exception's text is looked for, so the session may put its own words around it.
        EXPECT_NE(resp.diagnostics(0).detail().find("configure exploded"), std::string::npos);
    }
    {
        tfplugin6::StopProvider::Response resp;
        grpc::ClientContext ctx;
        ASSERT_TRUE(provider->StopProvider(&ctx, {}, &resp).ok());
        EXPECT_EQ(resp.error(), "stopping");
    }
    {
        // Calls for things no provider declares get minimal valid answers.
        tfplugin6::CallFunction::Request req;
        req.set_name("nope");
        tfplugin6::CallFunction::Response resp;
        grpc::ClientContext ctx;
        ASSERT_TRUE(provider->CallFunction(&ctx, req, &resp).ok());
        // The RPC status is OK and the failure sits in the response's error field, which has to
        // name the requested function in quotes.
        EXPECT_NE(resp.error().text().find("\"nope\""), std::string::npos);
        tfplugin6::OpenEphemeralResource::Response eph;
        grpc::ClientContext ctx2;
        ASSERT_TRUE(provider->OpenEphemeralResource(&ctx2, {}, &eph).ok());
        EXPECT_EQ(eph.diagnostics_size(), 1);
        tfplugin6::GetFunctions::Response fns;
        grpc::ClientContext ctx3;
        ASSERT_TRUE(provider->GetFunctions(&ctx3, {}, &fns).ok());
        EXPECT_EQ(fns.functions_size(), 0);
    }

    // The long-lived streams Terraform opens; they end when the session stops.
    auto stdioStub = plugin::GRPCStdio::NewStub(channel);
    // A context must outlive its stream, so both stream contexts live at test scope and the
    // streams are still open when the session stops.
    grpc::ClientContext stdioCtx;
    auto stdio = stdioStub->StreamStdio(&stdioCtx, {});
    auto brokerStub = plugin::GRPCBroker::NewStub(channel);
    grpc::ClientContext brokerCtx;
    // Nothing is read from or written to this stream; it is here to be a second open stream while
    // stop() runs.
    auto broker = brokerStub->StartStream(&brokerCtx);
    // Read blocks until data arrives or the stream ends, so it needs its own thread. The loop
    // drops any data and finishes only when Read returns false.
    auto stdioEnded = std::async(std::launch::async, [&] {
        plugin::StdioData d;
        while (stdio->Read(&d)) {
        }
        return true;
    });

    auto controller = plugin::GRPCController::NewStub(channel);
    grpc::ClientContext shutdownCtx;
    plugin::Empty empty;
    // The request must itself be answered with OK. It only asks for the stop; the teardown is done
    // by the stop() call below.
    ASSERT_TRUE(controller->Shutdown(&shutdownCtx, empty, &empty).ok());
    session->waitForStopRequest();  // returns: Shutdown asked for the stop
    const std::string socket = session->socketPath();
    session->stop();
    // get() waits for the reader thread, so passing this line means that the stop ended the stdio
    // stream.
    EXPECT_TRUE(stdioEnded.get());
    EXPECT_FALSE(exists(socket));
    EXPECT_FALSE(exists(dirOf(socket)));
}

// `other` is made by the same generator as `expected`, so it is a well-formed certificate that
// merely differs from the configured one.
TEST(ServeSession, RefusesClientsWithoutTheExpectedCertificate) {
    auto expected = generateCertificate();
    auto other = generateCertificate();
    ASSERT_TRUE(expected && other);
    auto session = startSession(options(expected->certPem));
    ASSERT_TRUE(session);

    tfplugin6::GetProviderSchema::Response schema;
    // Three ways to be refused: a different certificate, no certificate, and plain text against a
    // TLS socket.
    EXPECT_FALSE(getSchema(tlsChannel(*session, &*other), &schema).ok());
    EXPECT_FALSE(getSchema(tlsChannel(*session, nullptr), &schema).ok());
    auto plain = grpc::CreateChannel("unix:" + session->socketPath(), grpc::InsecureChannelCredentials());
    EXPECT_FALSE(getSchema(plain, &schema).ok());
    // The expected client comes last, which also shows that the refused connections left the
    // session able to serve.
    EXPECT_TRUE(getSchema(tlsChannel(*session, &*expected), &schema).ok());
}

TEST(ServeSession, PlainTextWithoutClientCertificate) {
    auto session = startSession(options(""));
    ASSERT_TRUE(session);
    // Plain text uses no server certificate, so there is none to hand out.
    EXPECT_TRUE(session->certificateDer().empty());
    auto channel = grpc::CreateChannel("unix:" + session->socketPath(), grpc::InsecureChannelCredentials());
    tfplugin6::GetProviderSchema::Response schema;
    EXPECT_TRUE(getSchema(channel, &schema).ok());

    // go-plugin's health check: service "plugin" reports SERVING (1).
    grpc::GenericStub generic(channel);
    grpc::ClientContext ctx;
    // A protobuf request built by hand: 0x0a is field 1 with a length-delimited value, 0x06 is the
    // length of "plugin".
    const std::string request = std::string("\x0a\x06", 2) + "plugin";
    grpc::Slice slice(request);
    grpc::ByteBuffer req(&slice, 1), resp;
    // The generic call returns at once and gRPC runs the callback later. The promise brings the
    // status back, and waiting on it keeps the context and both buffers alive until the call is
    // done.
    std::promise<grpc::Status> done;
    generic.UnaryCall(&ctx, "/grpc.health.v1.Health/Check", grpc::StubOptions(), &req, &resp,
                      [&](grpc::Status s) { done.set_value(s); });
    ASSERT_TRUE(done.get_future().get().ok());
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(resp.Dump(&slices).ok());
    std::string body;
    // gRPC may deliver a message in several slices, so they are joined before the comparison.
    for (const auto& s : slices) body += std::string(reinterpret_cast<const char*>(s.begin()), s.size());
    // Field 1 as a varint (0x08) with the value 1.
    EXPECT_EQ(body, std::string("\x08\x01", 2));

    // A stop request without the controller (debug mode's signals).
    session->requestStop();
    // The request was made before anyone waited, so this returns only if the session remembers it.
    session->waitForStopRequest();
    const std::string socket = session->socketPath();
    // Destroying the session must remove the socket directory just as an explicit stop() does.
    session.reset();  // stops
    EXPECT_FALSE(exists(dirOf(socket)));
}

// The health service beyond go-plugin's check: unknown names, and a watch
// that reports the stop and ends, so that stopping never waits on it.
TEST(ServeSession, HealthWatchEndsWhenTheSessionStops) {
    auto session = startSession(options(""));
    ASSERT_TRUE(session);
    auto channel = grpc::CreateChannel("unix:" + session->socketPath(), grpc::InsecureChannelCredentials());
    auto health = grpc::health::v1::Health::NewStub(channel);

    grpc::health::v1::HealthCheckRequest req;
    grpc::health::v1::HealthCheckResponse resp;
    {
        req.set_service("nope");
        grpc::ClientContext ctx;
        // An unknown name is reported through the RPC status, not through a status value in the
        // response.
        EXPECT_EQ(health->Check(&ctx, req, &resp).error_code(), grpc::StatusCode::NOT_FOUND);
    }

    req.set_service("plugin");
    grpc::ClientContext watchCtx;
    auto watch = health->Watch(&watchCtx, req);
    // A watch starts with the current status, so this first read needs no change to happen.
    ASSERT_TRUE(watch->Read(&resp));
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);

    // stop() runs on another thread so that its duration can be bounded. The client neither reads
    // nor cancels the watch meanwhile, so stop() has to finish without its help.
    auto stopped = std::async(std::launch::async, [&] { session->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The last message can still be read after stop() has returned; the read after it returns
    // false because the stream has ended.
    ASSERT_TRUE(watch->Read(&resp));
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::NOT_SERVING);
    EXPECT_FALSE(watch->Read(&resp));
}

// Terraform runs up to 10 calls at once; all of them must be in the provider
// together, none queued behind another.
TEST(ServeSession, ServesTerraformsConcurrentCalls) {
    auto server = std::make_shared<FakeServer>();
    auto started = Session::start(server, options(""));
    ASSERT_TRUE(started) << started.error();
    auto channel = grpc::CreateChannel("unix:" + (*started)->socketPath(), grpc::InsecureChannelCredentials());
    auto stub = tfplugin6::Provider::NewStub(channel);
    std::vector<std::future<std::string>> calls;
    // std::launch::async gives each call its own thread. Deferred calls would run one after
    // another inside get(), and the count could not reach ten.
    for (int i = 0; i < server->readers; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            grpc::ClientContext ctx;
            tfplugin6::ReadResource::Response resp;
            grpc::Status st = stub->ReadResource(&ctx, {}, &resp);
            // Returning the error text in place of the count makes a failed RPC readable in the
            // comparison below.
            return st.ok() ? resp.new_state().msgpack() : st.error_message();
        }));
    // Each call must report "10", which takes all ten inside at once. If only four could run
    // together, the first ones would wait out their ten seconds and report "4".
    for (auto& c : calls) EXPECT_EQ(c.get(), std::to_string(server->readers));
}

// Calls that wait on the server (reads) never hold up the others: with ten
// reads waiting inside the provider, validation and StopProvider still answer.
TEST(ServeSession, WaitingCallsHoldUpNoOtherCall) {
    auto server = std::make_shared<FakeServer>();
    // Set before the session starts, so no lock is needed yet.
    server->readers = 1000;  // the reads wait until released below
    auto started = Session::start(server, options(""));
    ASSERT_TRUE(started) << started.error();
    auto channel = grpc::CreateChannel("unix:" + (*started)->socketPath(), grpc::InsecureChannelCredentials());
    auto stub = tfplugin6::Provider::NewStub(channel);
    std::vector<std::future<bool>> reads;
    for (int i = 0; i < 10; ++i)
        reads.push_back(std::async(std::launch::async, [&] {
            grpc::ClientContext ctx;
            tfplugin6::ReadResource::Response resp;
            return stub->ReadResource(&ctx, {}, &resp).ok();
        }));
    {
        // The probes below mean something only once all ten reads are parked in the provider.
        // readResource notifies `cv` on each entry, which wakes this wait.
        std::unique_lock lock(server->mu);
        ASSERT_TRUE(server->cv.wait_for(lock, std::chrono::seconds(10), [&] { return server->inside == 10; }));
    }
    // Five seconds is shorter than the reads' own ten-second wait, so a call queued behind them
    // misses its deadline instead of slipping through once they time out.
    auto deadline = [] { return std::chrono::system_clock::now() + std::chrono::seconds(5); };
    {
        grpc::ClientContext ctx;
        ctx.set_deadline(deadline());
        tfplugin6::ValidateResourceConfig::Response resp;
        EXPECT_TRUE(stub->ValidateResourceConfig(&ctx, {}, &resp).ok());
    }
    {
        grpc::ClientContext ctx;
        ctx.set_deadline(deadline());
        tfplugin6::StopProvider::Response resp;
        EXPECT_TRUE(stub->StopProvider(&ctx, {}, &resp).ok());
        EXPECT_EQ(resp.error(), "stopping");
    }
    {
        // The waiting reads test `readers` under this mutex, so changing it under the lock means
        // none of them can miss the wake-up.
        std::lock_guard lock(server->mu);
        server->readers = 0;
        server->cv.notify_all();
    }
    for (auto& r : reads) EXPECT_TRUE(r.get());
}

TEST(ServeSession, SocketDirectoryMustKeepThePathShort) {
    // Unix socket addresses hold only a short path. This directory alone takes 95 characters,
    // before the session adds its own names.
    const std::string longDir = "/tmp/" + std::string(90, 'd');
    auto refused = Session::start(std::make_shared<FakeServer>(), options("", longDir));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("too long"), std::string::npos) << refused.error();

    auto fallback = startSession(options("", longDir, "/tmp"));
    ASSERT_TRUE(fallback);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(fallback->socketPath().rfind("/tmp/plugin-", 0), 0u) << fallback->socketPath();
    EXPECT_LE(fallback->socketPath().size(), terraform::serve::kMaxSocketPath);
}

}  // namespace serve_session_test

// Measuring helper for bench/plugin_start.sh.
//
//   plugin_bench start <plugin> <client-cert.pem> <client-key.pem> <runs>
//       Starts the plugin <runs> times the way Terraform does (magic cookie,
//       PLUGIN_CLIENT_CERT, protocol versions). Each run measures exec ->
//       handshake line, then connects over mutual TLS, opens the stdio and
//       broker streams, calls the controller's Shutdown and measures Shutdown
//       -> process exit. Prints min/median/max of both in milliseconds.
//
//   plugin_bench rpc <plugin> <client-cert.pem> <client-key.pem> <calls> [callers] [rounds]
//       Latency of one provider-service call over mutual TLS with one caller
//       and with [callers] (default 10) at once, side by side in [rounds]
//       (default 9) alternating rounds of <calls> calls each; for two kinds of
//       client: blocking callers on threads of their own, and calls in flight
//       on one completion queue (one reader per connection). Also the
//       plugin's CPU time and context switches per call.
//
//   plugin_bench plan-rss <command> [args...]
//       Runs the command (e.g. terraform plan) and samples VmHWM from
//       /proc/<pid>/status of every plugin process it starts. Prints the peak
//       per plugin process and overall in kB.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "tfplugin6.grpc.pb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string base64Decode(std::string s) {
    while (s.size() % 4) s += '=';
    std::string out(s.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0) return {};
    size_t pad = 0;
    for (size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string derToPem(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    X509_free(cert);
    return pem;
}

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    void print(const char* what, const char* unit = "ms") {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        std::printf("%-28s min %7.2f  median %7.2f  max %7.2f %s  (%zu runs)\n", what, v.front(), median, v.back(), unit,
                    v.size());
    }
};

// One plugin process started the way Terraform starts it.
struct Launched {
    pid_t pid = -1;
    int out = -1;
    Clock::duration toHandshake{};
    std::vector<std::string> fields;  // 1|6|unix|<path>|grpc|<cert>
};

bool launch(const std::string& plugin, const std::string& clientCert, bool tls, int run, Launched& l) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back("TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2");
    envs.push_back(run % 2 ? "PLUGIN_PROTOCOL_VERSIONS=5,6" : "PLUGIN_PROTOCOL_VERSIONS=6,5");
    if (tls) envs.push_back("PLUGIN_CLIENT_CERT=" + clientCert);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(plugin.c_str()), nullptr};

    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execve(plugin.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    // Read in blocks, as Terraform does (one read per byte would add a
    // few hundred system calls to the measured time).
    std::string line;
    char buf[4096];
    for (ssize_t n; line.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
        line.append(buf, static_cast<size_t>(n));
    l.toHandshake = Clock::now() - t0;
    l.pid = pid;
    l.out = out[0];
    line = line.substr(0, line.find('\n'));
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) l.fields.push_back(part);
    if (l.fields.size() < 5 || (tls && (l.fields.size() < 6 || l.fields[5].empty()))) {
        std::fprintf(stderr, "unexpected handshake line: %s\n", line.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    return true;
}

std::shared_ptr<grpc::Channel> connect(const Launched& l, const std::string& clientCert, const std::string& clientKey,
                                       bool tls) {
    grpc::ChannelArguments args;
    // The connection belongs to this channel and closes with it.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
    if (tls) {
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = derToPem(base64Decode(l.fields[5]));
        ssl.pem_cert_chain = clientCert;
        ssl.pem_private_key = clientKey;
        args.SetSslTargetNameOverride("localhost");
        creds = grpc::SslCredentials(ssl);
    }
    return grpc::CreateCustomChannel("unix:" + l.fields[3], creds, args);
}

int start(const std::string& plugin, const std::string& certFile, const std::string& keyFile, int runs) {
    const std::string clientCert = readFile(certFile);
    const std::string clientKey = readFile(keyFile);
    Stats handshake, shutdown;
    for (int run = 0; run < runs; ++run) {
        Launched l;
        if (!launch(plugin, clientCert, true, run, l)) return 1;
        handshake.add(ms(l.toHandshake));
        pid_t pid = l.pid;
        {
            auto channel = connect(l, clientCert, clientKey, true);
            auto stdioStub = plugin::GRPCStdio::NewStub(channel);
            auto brokerStub = plugin::GRPCBroker::NewStub(channel);
            auto controller = plugin::GRPCController::NewStub(channel);
            // Like Terraform: a few calls first, so that the streams are up.
            if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
                std::fprintf(stderr, "could not connect to %s\n", l.fields[3].c_str());
                return 1;
            }

            grpc::ClientContext stdioCtx, brokerCtx;
            auto stdio = stdioStub->StreamStdio(&stdioCtx, google::protobuf::Empty());
            auto broker = brokerStub->StartStream(&brokerCtx);

            std::thread stdioReader([&] {
                plugin::StdioData d;
                while (stdio->Read(&d)) {
                }
            });
            std::thread brokerReader([&] {
                plugin::ConnInfo i;
                while (broker->Read(&i)) {
                }
            });

            grpc::ClientContext ctx;
            plugin::Empty req, resp;
            auto t2 = Clock::now();
            grpc::Status st = controller->Shutdown(&ctx, req, &resp);
            // Like Terraform: close the connection right after Shutdown.
            stdioCtx.TryCancel();
            brokerCtx.TryCancel();
            stdioReader.join();
            brokerReader.join();
            stdio.reset();
            broker.reset();
            stdioStub.reset();
            brokerStub.reset();
            controller.reset();
            channel.reset();
            int status = 0;
            waitpid(pid, &status, 0);
            auto t3 = Clock::now();
            if (!st.ok() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "shutdown failed: %s, status %d\n", st.error_message().c_str(), status);
                return 1;
            }
            shutdown.add(ms(t3 - t2));
        }
        close(l.out);
        struct stat sb;
        if (stat(l.fields[3].c_str(), &sb) == 0) std::fprintf(stderr, "socket left behind: %s\n", l.fields[3].c_str());
    }
    handshake.print("exec -> handshake line");
    shutdown.print("Shutdown -> process exit");
    return 0;
}

// CPU time (user + system, all threads) and context switches (all live
// threads) of a process so far.
struct ProcessCost {
    double cpuSeconds = 0;
    long switches = 0;
};

ProcessCost processCost(pid_t pid) {
    ProcessCost c;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) f.push_back(field);
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (f.size() > 12) c.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
    }
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(taskDir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream in(taskDir + "/" + e->d_name + "/status");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    c.switches += std::stol(line.substr(line.find(':') + 1));
        }
        closedir(d);
    }
    return c;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The stdio and broker streams Terraform opens on every connection, held
// open while the calls are measured.
struct HelperStreams {
    grpc::ClientContext stdioCtx, brokerCtx;
    std::unique_ptr<plugin::GRPCStdio::Stub> stdioStub;
    std::unique_ptr<plugin::GRPCBroker::Stub> brokerStub;
    std::unique_ptr<grpc::ClientReader<plugin::StdioData>> stdio;
    std::unique_ptr<grpc::ClientReaderWriter<plugin::ConnInfo, plugin::ConnInfo>> broker;
    std::thread stdioReader, brokerReader;

    explicit HelperStreams(const std::shared_ptr<grpc::Channel>& channel)
        : stdioStub(plugin::GRPCStdio::NewStub(channel)), brokerStub(plugin::GRPCBroker::NewStub(channel)) {
        stdio = stdioStub->StreamStdio(&stdioCtx, google::protobuf::Empty());
        broker = brokerStub->StartStream(&brokerCtx);
        stdioReader = std::thread([this] {
            plugin::StdioData d;
            while (stdio->Read(&d)) {
            }
        });
        brokerReader = std::thread([this] {
            plugin::ConnInfo i;
            while (broker->Read(&i)) {
            }
        });
    }
    ~HelperStreams() {
        stdioCtx.TryCancel();
        brokerCtx.TryCancel();
        stdioReader.join();
        brokerReader.join();
    }
};

// The call measured: ValidateResourceConfig of a null config, so that the
// provider's own work is next to nothing and the figure is the serving path.
void fillRequest(tfplugin6::ValidateResourceConfig::Request& req) {
    req.set_type_name("gitcairn_project");
    req.mutable_config()->set_msgpack(std::string(1, '\xc0'));
}

// `callers` blocking callers on threads of their own, each making `calls`
// calls in a row on the shared connection; the latency of every call in us.
std::vector<double> threadCallers(tfplugin6::Provider::Stub& provider, int calls, int callers, bool& failed) {
    std::mutex mu;
    std::vector<double> all;
    auto caller = [&] {
        std::vector<double> mine;
        for (int i = 0; i < calls; ++i) {
            grpc::ClientContext ctx;
            tfplugin6::ValidateResourceConfig::Request req;
            tfplugin6::ValidateResourceConfig::Response resp;
            fillRequest(req);
            auto t0 = Clock::now();
            grpc::Status st = provider.ValidateResourceConfig(&ctx, req, &resp);
            auto t1 = Clock::now();
            if (!st.ok()) {
                std::lock_guard lock(mu);
                if (!failed) std::fprintf(stderr, "call failed: %s\n", st.error_message().c_str());
                failed = true;
                return;
            }
            mine.push_back(ms(t1 - t0) * 1000);
        }
        std::lock_guard lock(mu);
        all.insert(all.end(), mine.begin(), mine.end());
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < callers; ++t) pool.emplace_back(caller);
    for (auto& t : pool) t.join();
    return all;
}

// `callers` calls kept in flight on one completion queue that one thread
// polls, each answer followed at once by that caller's next call: one reader
// per connection, as Go's gRPC client (Terraform's) works.
std::vector<double> queueCallers(tfplugin6::Provider::Stub& provider, int calls, int callers, bool& failed) {
    struct Caller {
        std::unique_ptr<grpc::ClientContext> ctx;
        tfplugin6::ValidateResourceConfig::Request req;
        tfplugin6::ValidateResourceConfig::Response resp;
        grpc::Status status;
        std::unique_ptr<grpc::ClientAsyncResponseReader<tfplugin6::ValidateResourceConfig::Response>> reader;
        Clock::time_point t0;
        int done = 0;
    };
    grpc::CompletionQueue cq;
    std::vector<Caller> slots(static_cast<size_t>(callers));
    auto issue = [&](Caller& c) {
        c.ctx = std::make_unique<grpc::ClientContext>();
        fillRequest(c.req);
        c.t0 = Clock::now();
        c.reader = provider.AsyncValidateResourceConfig(c.ctx.get(), c.req, &cq);
        c.reader->Finish(&c.resp, &c.status, &c);
    };
    for (auto& c : slots) issue(c);
    std::vector<double> all;
    int active = callers;
    void* tag;
    bool ok;
    while (active > 0 && cq.Next(&tag, &ok)) {
        auto* c = static_cast<Caller*>(tag);
        auto t1 = Clock::now();
        if (!ok || !c->status.ok()) {
            if (!failed) std::fprintf(stderr, "call failed: %s\n", c->status.error_message().c_str());
            failed = true;
            --active;
            continue;
        }
        all.push_back(ms(t1 - c->t0) * 1000);
        if (++c->done < calls) issue(*c);
        else --active;
    }
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
    return all;
}

// Latency of one provider-service call with one caller and with `callers`
// at once (Terraform makes up to 10 calls at once, -parallelism), over mutual
// TLS, on one connection with the stdio and broker streams open as Terraform
// keeps them. The two loads alternate in `rounds` rounds on the same plugin
// process, so that both see the same machine; each round gives the median of
// each load and their ratio, and the figures are the medians over the rounds.
// Also the plugin's CPU time and context switches per call.
int rpc(const std::string& plugin, const std::string& certFile, const std::string& keyFile, int calls, int callers,
        int rounds) {
    const std::string clientCert = readFile(certFile);
    const std::string clientKey = readFile(keyFile);
    using Load = std::vector<double> (*)(tfplugin6::Provider::Stub&, int, int, bool&);
    for (auto [name, load] : {std::pair<const char*, Load>{"threads", threadCallers}, {"queue", queueCallers}}) {
        Launched l;
        if (!launch(plugin, clientCert, true, 0, l)) return 1;
        bool failed = false;
        std::vector<double> one, many, ratio, cpuOne, cpuMany, switchesOne, switchesMany, clientOne, clientMany;
        {
            auto channel = connect(l, clientCert, clientKey, true);
            auto provider = tfplugin6::Provider::NewStub(channel);
            HelperStreams streams(channel);
            load(*provider, 50, callers, failed);  // warm-up: connection, threads
            for (int r = 0; r < rounds && !failed; ++r) {
                const int manyCalls = std::max(1, calls / callers);
                auto c0 = processCost(l.pid), m0 = processCost(getpid());
                double a = median(load(*provider, calls, 1, failed));
                auto c1 = processCost(l.pid), m1 = processCost(getpid());
                double b = median(load(*provider, manyCalls, callers, failed));
                auto c2 = processCost(l.pid), m2 = processCost(getpid());
                const double n1 = calls, n2 = static_cast<double>(manyCalls) * callers;
                one.push_back(a);
                many.push_back(b);
                ratio.push_back(b / a);
                cpuOne.push_back((c1.cpuSeconds - c0.cpuSeconds) * 1e6 / n1);
                cpuMany.push_back((c2.cpuSeconds - c1.cpuSeconds) * 1e6 / n2);
                switchesOne.push_back(static_cast<double>(c1.switches - c0.switches) / n1);
                switchesMany.push_back(static_cast<double>(c2.switches - c1.switches) / n2);
                clientOne.push_back((m1.cpuSeconds - m0.cpuSeconds) * 1e6 / n1);
                clientMany.push_back((m2.cpuSeconds - m1.cpuSeconds) * 1e6 / n2);
            }
            grpc::ClientContext ctx;
            plugin::Empty req, resp;
            plugin::GRPCController::NewStub(channel)->Shutdown(&ctx, req, &resp);
        }
        waitpid(l.pid, nullptr, 0);
        close(l.out);
        if (failed) return 1;
        std::printf("call over mTLS, %-7s  1 caller %7.1f us, %2d callers %7.1f us, ratio %5.2f (min %.2f max %.2f)  |"
                    "  per call: plugin cpu %5.1f / %5.1f us, switches %4.2f / %4.2f; this client's cpu %5.1f / %5.1f us"
                    "  (medians of %d rounds)\n",
                    name, median(one), callers, median(many), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()), median(cpuOne), median(cpuMany), median(switchesOne),
                    median(switchesMany), median(clientOne), median(clientMany), rounds);
    }
    return 0;
}

long vmHwm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Direct children of `parent` (any of its threads) whose command name is the
// plugin's (truncated to 15 characters by the kernel).
std::vector<pid_t> pluginChildren(pid_t parent) {
    std::vector<pid_t> out;
    const std::string taskDir = "/proc/" + std::to_string(parent) + "/task";
    DIR* d = opendir(taskDir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(taskDir + "/" + e->d_name + "/children");
        for (pid_t child; in >> child;) {
            std::ifstream commFile("/proc/" + std::to_string(child) + "/comm");
            std::string comm;
            std::getline(commFile, comm);
            if (comm.rfind("terraform-provi", 0) == 0) out.push_back(child);
        }
    }
    closedir(d);
    return out;
}

int planRss(std::vector<char*> argv) {
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::map<pid_t, long> peaks;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        for (pid_t p : pluginChildren(pid)) {
            long v = vmHwm(p);
            if (v > peaks[p]) peaks[p] = v;
        }
        usleep(200);
    }
    long overall = 0;
    for (auto [p, v] : peaks) {
        std::printf("plugin pid %d: VmHWM %ld kB\n", p, v);
        overall = std::max(overall, v);
    }
    std::printf("peak VmHWM of the plugin: %ld kB (%.1f MB)\n", overall, overall / 1024.0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !peaks.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "start" && argc == 6) return start(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (cmd == "rpc" && argc >= 6 && argc <= 8)
        return rpc(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc > 6 ? std::atoi(argv[6]) : 10,
                   argc > 7 ? std::atoi(argv[7]) : 9);
    if (cmd == "plan-rss" && argc > 2) return planRss(std::vector<char*>(argv + 2, argv + argc));
    std::fprintf(stderr,
                 "usage: %s start <plugin> <client-cert.pem> <client-key.pem> <runs>\n"
                 "       %s rpc <plugin> <client-cert.pem> <client-key.pem> <calls> [callers] [rounds]\n"
                 "       %s plan-rss <command> [args...]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}

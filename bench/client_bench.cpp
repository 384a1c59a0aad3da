// Throughput and CPU cost of BitbucketClient::Get against a loopback HTTP
// server, beside raw libcurl easy calls doing the same exchange (fresh handle
// and connection per call, same headers), to show what the client adds:
// masking, tracing, header capture and classification.
//
//   client_bench [calls=10000] [threads=8] [rounds=5] [server-url]
//
// Prints requests per second (wall clock) and CPU time per request of the
// calling threads. Not a test: it never fails on a figure.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bitbucket/client/client.h"
#include "terraform/log.h"

namespace {

// A minimal HTTP/1.1 server on 127.0.0.1: a few threads blocking in accept()
// on one socket with a deep backlog; each reads the request head, answers a
// small JSON page and closes the connection.
class LoopbackServer {
public:
    explicit LoopbackServer(int workers) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1024) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        for (auto& t : threads_) t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        static const std::string body =
            R"({"size":1,"limit":25,"isLastPage":true,"values":[{"key":"PRJ","id":1,"name":"Project","public":false}],"start":0})";
        static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        char buf[8192];
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                if (stopping_) return;
                continue;
            }
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            (void)!::write(c, answer.data(), answer.size());
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

std::string benchUser, benchPassword;

size_t toString(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One exchange the way the client does it, without the client around it.
bool rawCurlGet(const std::string& url) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    std::string body;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "X-Atlassian-Token: no-check");
    headers = curl_slist_append(headers, "Connection: close");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, benchUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, benchPassword.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, toString);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && status == 200 && !body.empty();
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Figures {
    double seconds = 0, cpuSeconds = 0;
    int failures = 0;
};

Figures run(int calls, int threads, const std::function<bool(int)>& call) {
    std::atomic<int> next{0}, failures{0};
    std::vector<double> cpu(static_cast<size_t>(threads), 0.0);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const double before = threadCpuSeconds();
            for (int i; (i = next++) < calls;) {
                if (!call(i)) ++failures;
            }
            cpu[static_cast<size_t>(t)] = threadCpuSeconds() - before;
        });
    }
    for (auto& th : pool) th.join();
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (double c : cpu) f.cpuSeconds += c;
    f.failures = failures;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    terraform::log::setSink([](std::string_view) {});  // trace lines are built and masked, then dropped

    // A running server (e.g. gitcairn-devserver) may be named as the fourth
    // argument, with its credentials in GITCAIRN_BENCH_USER / GITCAIRN_BENCH_PASSWORD;
    // otherwise the in-process loopback server answers.
    LoopbackServer server(8);
    const std::string base = argc > 4 ? argv[4] : server.url();
    const char* user = std::getenv("GITCAIRN_BENCH_USER");
    const char* password = std::getenv("GITCAIRN_BENCH_PASSWORD");
    benchUser = user ? user : "admin";
    benchPassword = password ? password : "s3cret";
    const bitbucket::client::BitbucketClient client(base, benchUser, benchPassword, "");

    // Warm up both paths once (name lookup tables, TLS-free curl init, page cache).
    run(200, threads, [&](int) { return rawCurlGet(base + "/rest/api/1.0/projects"); });
    run(200, threads, [&](int) { return client.get("/rest/api/1.0/projects").ok(); });

    // Alternate the two in several rounds and report the median round of each:
    // other work on the machine moves single rounds by tens of percent.
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<Figures> raw, ours;
    for (int r = 0; r < rounds; ++r) {
        raw.push_back(run(calls, threads, [&](int) { return rawCurlGet(base + "/rest/api/1.0/projects"); }));
        ours.push_back(run(calls, threads, [&](int) { return client.get("/rest/api/1.0/projects").ok(); }));
    }
    auto median = [](std::vector<Figures> v, auto key) {
        std::sort(v.begin(), v.end(), [&](const Figures& a, const Figures& b) { return key(a) < key(b); });
        return key(v[v.size() / 2]);
    };
    auto wall = [](const Figures& f) { return f.seconds; };
    auto cpu = [](const Figures& f) { return f.cpuSeconds; };
    auto failed = [](const std::vector<Figures>& v) {
        int n = 0;
        for (const auto& f : v) n += f.failures;
        return n;
    };
    std::printf("%d calls x %d threads, median of %d rounds\n", calls, threads, rounds);
    const double rawWall = median(raw, wall), rawCpu = median(raw, cpu);
    const double oursWall = median(ours, wall), oursCpu = median(ours, cpu);
    std::printf("%-22s %9.0f req/s  %7.1f us CPU/request  %d failed\n", "raw libcurl easy GET", calls / rawWall,
                rawCpu / calls * 1e6, failed(raw));
    std::printf("%-22s %9.0f req/s  %7.1f us CPU/request  %d failed\n", "BitbucketClient::Get", calls / oursWall,
                oursCpu / calls * 1e6, failed(ours));
    std::printf("client adds %.1f us CPU per request\n", (oursCpu - rawCpu) / calls * 1e6);
    return 0;
}

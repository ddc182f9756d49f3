// Speed of the key service against its own engine, measured in one run on this machine:
// /api/sign and /api/verify through velserver (one connection per request, as the service works,
// log level 1), next to the same sign and verify called directly on the SM2 engine of the software
// adapter that the service loads (SM3 with Z, then the signature), and, for reference, through the
// adapter functions (which also read and unwrap the key from the key store).
//
//   bench_http [--log-level N] <run tree> [seconds per measurement, default 2]
//   bench_http --port <port> --tree <run tree> [seconds]   a service already running in soft mode
//                                                          with trader T0001 and signPubkeyNoHard
//
// The run tree is what `cmake --install` lays out (home/velserver/velserver, vel_api/). Without
// --port the benchmark makes a temporary working directory over it, starts velserver there on a
// free loopback port in soft mode (log level 1 unless --log-level says otherwise), generates the keys of
// trader T0001 and provisions the verification key. Service and engine are measured in alternating rounds and
// each round's ratio is kept; the median of the ratios is reported, so that the load of other processes on a
// shared machine does not decide it. A bare loopback peer (a child process that only accepts, reads and
// answers) shows what one connection per request costs on the machine with no service behind it,
// and with it the best sign ratio any service could reach here.
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "platform/socket.h"
#include "smengine/sm3.h"
#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kTrader = "T0001";
constexpr const char *kMessage = "buy 600000 100@10.00 account 0001234567";
constexpr int kRounds = 5;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// --- The service over HTTP --------------------------------------------------------------------

// One request on its own connection; the answer's body (after the header), or "" when dropped.
std::string exchange(uint16_t port, const std::string &request) {
    platform::Socket s(platform::tcpSocket());
    if (platform::connectWithTimeout(s.get(), "127.0.0.1", port, 5000) != platform::ConnectResult::ok)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    for (size_t sent = 0; sent < request.size();) {
        const long n = platform::sendSome(s.get(), request.data() + sent, request.size() - sent);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buf[8192];
    for (;;) {
        const long n = platform::recvSome(s.get(), buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

struct Envelope {
    int status = 0;
    std::string value;  // the string member of the result that was asked for, when present
};

Envelope call(uint16_t port, const std::string &path, const std::string &body, const char *member = "data") {
    Envelope e;
    const vt::Json json(cJSON_Parse(exchange(port, vt::httpRequest("POST", path, body)).c_str()));
    if (!json) return e;
    e.status = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItem(json.get(), "status")));
    const char *value =
        cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "result"), member));
    if (value) e.value = value;
    return e;
}

// The trader's signing public-key text as /api/info reports it ("" when it reports none).
std::string signPubkeyOf(uint16_t port) {
    return call(port, "/api/info", "{\"id\":" + vt::quoted(kTrader) + "}", "signPubkey").value;
}

// --- A service of our own in a temporary working directory ------------------------------------

class OwnService {
  public:
    OwnService(const fs::path &tree, int logLevel) {
        fs::create_directories(home());
        fs::create_directory_symlink(fs::absolute(tree / "home" / "velserver"), home() / "velserver");
        fs::create_directory_symlink(fs::absolute(tree / "vel_api"), dir_.path() / "vel_api");
        for (const char *name : {"properties.conf", "alarms.conf"})
            fs::copy_file(tree / "home" / "defaults" / name, home() / name);
        port_ = vt::freeLoopbackPort();
        vt::setSetting(home() / "properties.conf", "SERVER", "port", std::to_string(port_));
        vt::setSetting(home() / "properties.conf", "SERVER", "mode", "2");
        vt::setSetting(home() / "properties.conf", "LOG", "level", std::to_string(logLevel));
        server_ = vt::Process::start(home() / "velserver" / "velserver", {}, home());
        if (!vt::waitForPort(port_, 15000)) throw std::runtime_error("velserver did not start");
    }
    fs::path home() const { return dir_.path() / "home"; }
    uint16_t port() const { return port_; }

    // Keys for the trader, the trader listed, and its signing key provisioned for verification.
    void provision() {
        const std::string id = vt::quoted(kTrader);
        if (call(port_, "/api/generateKey", "{\"id\":" + id + "}").status != 200 ||
            call(port_, "/mgr/addTrader", "{\"name\":" + id + ",\"index\":" + id + "}").status != 200)
            throw std::runtime_error("cannot provision the trader");
        const std::string key = signPubkeyOf(port_);
        if (key.empty()) throw std::runtime_error("no public key");
        vt::setSetting(home() / "properties.conf", "SERVER", "signPubkeyNoHard", key);
    }

  private:
    vt::TempDir dir_;  // outlives the server, which is stopped first
    uint16_t port_ = 0;
    vt::Process server_;
};

// --- What one connection per request costs on this machine, with no service behind it ---------

// A child process that accepts, reads one request's bytes, answers with a fixed envelope of the
// service's size and closes: the floor under every request the service answers, whatever it does.
class BarePeer {
  public:
    BarePeer() {
        platform::Socket listener(platform::tcpSocket());
        platform::setReuseAddress(listener.get());
        if (platform::bindIPv4(listener.get(), "127.0.0.1", 0) != 0 ||
            platform::listenOn(listener.get(), 5) != 0)
            throw std::runtime_error("bare peer: cannot listen");
        port_ = static_cast<uint16_t>(platform::localPort(listener.get()));
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) serve(listener.get());
    }
    ~BarePeer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    uint16_t port() const { return port_; }

  private:
    [[noreturn]] static void serve(platform::socket_t listener) {
        const std::string answer =
            std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n") +
            "{\n\t\"status\":\t200,\n\t\"message\":\t\"success\",\n\t\"result\":\t{\n\t}\n}";
        std::vector<char> buf(24576);
        for (;;) {
            platform::Socket c(platform::acceptConnection(listener));
            if (!c.valid()) continue;
            if (platform::recvSome(c.get(), buf.data(), buf.size()) > 0)
                platform::sendSome(c.get(), answer.data(), answer.size());
        }
    }
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// --- The engine and the adapter of the run tree ----------------------------------------------

using Sm3Fn = int32_t (*)(const sm2_public_key *, const char *, int32_t, const uint8_t *, int32_t, uint8_t *,
                          uint32_t *);
using SignFn = int32_t (*)(const uint8_t *, int32_t, const uint8_t *, uint8_t *, uint8_t *);
using VerifyFn = int32_t (*)(const uint8_t *, int32_t, const uint8_t *, const uint8_t *, const uint8_t *,
                             const uint8_t *);

struct Plugin {
    void *library = nullptr;
    Sm3Fn cal_sm3 = nullptr;
    SignFn sign = nullptr;
    VerifyFn verify = nullptr;
    AdapterFunctions fn{};

    explicit Plugin(const fs::path &path) {
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        cal_sm3 = reinterpret_cast<Sm3Fn>(::dlsym(library, "cal_sm3"));
        sign = reinterpret_cast<SignFn>(::dlsym(library, "QP_SM2Sign"));
        verify = reinterpret_cast<VerifyFn>(::dlsym(library, "QP_SM2Verify"));
        fn.cb_connect_ = reinterpret_cast<cb_connect_fn>(::dlsym(library, "cb_connect_"));
        fn.cb_disconnect_ = reinterpret_cast<cb_disconnect_fn>(::dlsym(library, "cb_disconnect_"));
        fn.cb_sign_ = reinterpret_cast<cb_sign_fn>(::dlsym(library, "cb_sign_"));
        fn.cb_verify_sign_ = reinterpret_cast<cb_verify_sign_fn>(::dlsym(library, "cb_verify_sign_"));
        fn.cb_get_sign_keypair_ =
            reinterpret_cast<cb_get_sign_keypair_fn>(::dlsym(library, "cb_get_sign_keypair_"));
        fn.cb_free_sign_keypair_ =
            reinterpret_cast<cb_free_sign_keypair_fn>(::dlsym(library, "cb_free_sign_keypair_"));
        if (!cal_sm3 || !sign || !verify || !fn.cb_connect_ || !fn.cb_sign_ || !fn.cb_verify_sign_ ||
            !fn.cb_get_sign_keypair_ || !fn.cb_free_sign_keypair_)
            throw std::runtime_error("the plug-in lacks an export");
    }
};

// An SM2 key pair made by OpenSSL, for the engine's own calls.
struct EngineKey {
    uint8_t d[32], x[32], y[32];
    sm2_public_key pub{};
    EngineKey() {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"),
                                                                EVP_PKEY_free);
        BIGNUM *priv = nullptr;
        uint8_t point[65];
        size_t pointLen = 0;
        if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1 ||
            EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                            &pointLen) != 1 ||
            pointLen != 65)
            throw std::runtime_error("SM2 key generation failed");
        BN_bn2binpad(priv, d, 32);
        BN_clear_free(priv);
        std::memcpy(x, point + 1, 32);
        std::memcpy(y, point + 33, 32);
        pub.bits = 256;
        std::memcpy(pub.x, x, 32);
        std::memcpy(pub.y, y, 32);
    }
};

// --- Measuring ------------------------------------------------------------------------------

struct Sample {
    double rate = 0;                // calls per second
    std::vector<double> latencies;  // seconds per call
};

Sample measure(const std::function<void()> &call, double duration) {
    Sample s;
    const auto start = Clock::now();
    const auto until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    Clock::time_point now = start;
    while (now < until) {
        const auto before = Clock::now();
        call();
        now = Clock::now();
        s.latencies.push_back(seconds(now - before));
    }
    s.rate = static_cast<double>(s.latencies.size()) / seconds(now - start);
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at =
        std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[at];
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

struct Comparison {
    std::vector<double> serviceRates, engineRates, adapterRates, ratios, adapterRatios;
    std::vector<double> latencies;  // every service request
};

void report(const char *name, const Comparison &c) {
    std::printf("%-8s service %9.0f req/s  median %7.3f ms  p99 %7.3f ms\n", name, median(c.serviceRates),
                percentile(c.latencies, 0.5) * 1e3, percentile(c.latencies, 0.99) * 1e3);
    std::printf("%-8s engine  %9.0f op/s   adapter %9.0f op/s\n", "", median(c.engineRates),
                median(c.adapterRates));
    std::printf("%-8s ratio service/engine %.2f   service/adapter %.2f\n", "", median(c.ratios),
                median(c.adapterRatios));
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_http [--log-level N] <run tree> [seconds]\n"
                 "       bench_http --port <port> --tree <run tree> [seconds]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    fs::path tree;
    int port = 0;
    int logLevel = 1;
    double duration = 2.0;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--tree" && i + 1 < argc)
            tree = argv[++i];
        else if (a == "--log-level" && i + 1 < argc)
            logLevel = std::atoi(argv[++i]);
        else
            rest.push_back(a);
    }
    if (tree.empty() && !rest.empty()) {
        tree = rest.front();
        rest.erase(rest.begin());
    }
    if (!rest.empty()) duration = std::atof(rest.front().c_str());
    if (tree.empty() || duration <= 0 || port < 0 || port > 65535) return usage();
    ::signal(SIGPIPE, SIG_IGN);

    try {
        std::unique_ptr<OwnService> own;
        fs::path home = tree / "home";
        if (port == 0) {
            own = std::make_unique<OwnService>(tree, logLevel);
            own->provision();
            port = own->port();
            home = own->home();
        }
        const uint16_t servicePort = static_cast<uint16_t>(port);

        // The adapter reads the same key store as the service, from the same working directory.
        Plugin plugin(fs::absolute(tree / "vel_api" / "libvel_api.so"));
        fs::current_path(home);
        cdev_ctx ctx{};
        void *handle = plugin.fn.cb_connect_(&ctx);
        if (!handle) throw std::runtime_error("cb_connect_ failed");

        const EngineKey key;
        const uint8_t *msg = reinterpret_cast<const uint8_t *>(kMessage);
        const int32_t msgLen = static_cast<int32_t>(std::strlen(kMessage));
        uint8_t r[32], s[32];
        auto engineSign = [&] {
            uint8_t e[32];
            plugin.cal_sm3(&key.pub, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH, msg, msgLen, e, nullptr);
            if (plugin.sign(e, 32, key.d, r, s) != 0) throw std::runtime_error("QP_SM2Sign failed");
        };
        engineSign();
        const std::vector<uint8_t> goodR(r, r + 32), goodS(s, s + 32);
        auto engineVerify = [&] {
            uint8_t e[32];
            plugin.cal_sm3(&key.pub, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH, msg, msgLen, e, nullptr);
            if (plugin.verify(e, 32, goodR.data(), goodS.data(), key.x, key.y) != 0)
                throw std::runtime_error("QP_SM2Verify failed");
        };

        uint8_t der[128];
        uint32_t derLen = 0;
        auto adapterSign = [&] {
            keypair *pair = nullptr;
            derLen = sizeof der;
            if (plugin.fn.cb_get_sign_keypair_(handle, kTrader, &pair) != 0 ||
                plugin.fn.cb_sign_(handle, pair, msg, static_cast<uint32_t>(msgLen), der, &derLen) != 0)
                throw std::runtime_error("cb_sign_ failed");
            plugin.fn.cb_free_sign_keypair_(handle, pair);
        };

        // The service's requests: sign, and verify of a signature it made.
        const std::string signBody =
            "{\"id\":" + vt::quoted(kTrader) + ",\"data\":" + vt::quoted(kMessage) + "}";
        const std::string signRequest = vt::httpRequest("POST", "/api/sign", signBody);
        const Envelope first = call(servicePort, "/api/sign", signBody);
        if (first.status != 200)
            throw std::runtime_error("the service does not sign for " + std::string(kTrader));
        const std::string verifyBody = "{\"id\":" + vt::quoted(kTrader) +
                                       ",\"data\":" + vt::quoted(kMessage) +
                                       ",\"sign\":" + vt::quoted(first.value) + "}";
        if (call(servicePort, "/api/verify", verifyBody).status != 200)
            throw std::runtime_error("the service does not verify its own signature (signPubkeyNoHard?)");
        const std::string verifyRequest = vt::httpRequest("POST", "/api/verify", verifyBody);
        auto serviceSign = [&] {
            if (exchange(servicePort, signRequest).find("\"status\":\t200") == std::string::npos)
                throw std::runtime_error("a sign request failed");
        };
        auto serviceVerify = [&] {
            if (exchange(servicePort, verifyRequest).find("\"status\":\t200") == std::string::npos)
                throw std::runtime_error("a verify request failed");
        };

        // The adapter's verify uses the public-key text of the trader, as the service does.
        const std::string signPubkey = signPubkeyOf(servicePort);
        adapterSign();
        const std::vector<uint8_t> adapterSig(der, der + derLen);
        auto adapterVerify = [&] {
            if (plugin.fn.cb_verify_sign_(handle, msg, static_cast<uint32_t>(msgLen), adapterSig.data(),
                                          static_cast<uint32_t>(adapterSig.size()), signPubkey.c_str(),
                                          static_cast<uint32_t>(signPubkey.size())) != 0)
                throw std::runtime_error("cb_verify_sign_ failed");
        };

        // The floor of every request: connection, parsing, dispatch and logging, without a device.
        const std::string noOpRequest = vt::httpRequest("POST", "/api/sm2encrypt", "{}");
        auto serviceNoOp = [&] {
            if (exchange(servicePort, noOpRequest).find("\"status\":\t200") == std::string::npos)
                throw std::runtime_error("a no-op request failed");
        };

        // Warm-up, so the first round does not meet cold caches or an idle core.
        measure(serviceSign, 0.3);
        measure(engineSign, 0.3);

        const double part = duration / kRounds;
        Comparison sign, verify;
        struct Case {
            Comparison *result;
            std::function<void()> service, engine, adapter;
        };
        const Case cases[] = {{&sign, serviceSign, engineSign, adapterSign},
                              {&verify, serviceVerify, engineVerify, adapterVerify}};
        for (int round = 0; round < kRounds; ++round) {
            for (const Case &c : cases) {
                const Sample e = measure(c.engine, part / 2);
                const Sample sv = measure(c.service, part);
                const Sample a = measure(c.adapter, part / 2);
                c.result->engineRates.push_back(e.rate);
                c.result->serviceRates.push_back(sv.rate);
                c.result->adapterRates.push_back(a.rate);
                c.result->ratios.push_back(sv.rate / e.rate);
                c.result->adapterRatios.push_back(sv.rate / a.rate);
                c.result->latencies.insert(c.result->latencies.end(), sv.latencies.begin(),
                                           sv.latencies.end());
            }
        }
        const BarePeer bare;
        auto bareExchange = [&] {
            if (exchange(bare.port(), noOpRequest).find("\"status\":\t200") == std::string::npos)
                throw std::runtime_error("the bare peer did not answer");
        };
        std::vector<double> noOpRates, noOpLatencies, bareRates, bareLatencies;
        for (int round = 0; round < kRounds; ++round) {
            const Sample n = measure(serviceNoOp, part / 2);
            noOpRates.push_back(n.rate);
            noOpLatencies.insert(noOpLatencies.end(), n.latencies.begin(), n.latencies.end());
            const Sample b = measure(bareExchange, part / 2);
            bareRates.push_back(b.rate);
            bareLatencies.insert(bareLatencies.end(), b.latencies.begin(), b.latencies.end());
        }
        plugin.fn.cb_disconnect_(handle);

        std::printf("velserver on port %u, log level %d, %d rounds of %.2f s; one connection per request\n",
                    servicePort, own ? logLevel : -1, kRounds, part);
        report("sign", sign);
        report("verify", verify);
        std::printf(
            "%-8s service %9.0f req/s  median %7.3f ms  p99 %7.3f ms   (/api/sm2encrypt: the per-request "
            "floor)\n",
            "no-op", median(noOpRates), percentile(noOpLatencies, 0.5) * 1e3,
            percentile(noOpLatencies, 0.99) * 1e3);
        std::printf(
            "%-8s service %9.0f req/s  median %7.3f ms  p99 %7.3f ms   (a bare loopback peer: accept, read, "
            "answer, close)\n",
            "floor", median(bareRates), percentile(bareLatencies, 0.5) * 1e3,
            percentile(bareLatencies, 0.99) * 1e3);
        // Even a service that cost nothing beyond the connection could not sign faster than this.
        const double engineSignTime = 1 / median(sign.engineRates), floorTime = 1 / median(bareRates);
        std::printf("%-8s sign ratio of a service with no cost beyond the connection: %.2f\n", "bound",
                    engineSignTime / (engineSignTime + floorTime));
        const double signRatio = median(sign.ratios);
        std::printf("target: service sign rate at least 0.50 of the engine's: %.2f %s\n", signRatio,
                    signRatio >= 0.5 ? "met" : "NOT met");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_http: %s\n", e.what());
        return 1;
    }
}

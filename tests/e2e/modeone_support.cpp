/*
 * Drives the emulator program and the key service as child processes and talks to them only
 * through files, HTTP and ZelApi. An Emulator keeps its port, connection count and fault switch in
 * files beside its key file, named by host and this test process's pid. port() and connections()
 * mean something only after start(). call sends one HTTP request and reduces the reply to an
 * Answer, which Service's post, machineStatus and waits build on. The crypto helpers wrap smpeer,
 * so results are judged by OpenSSL rather than by the service.
 */
#include "modeone_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "zelapi/zel_api.h"

namespace m1 {

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 100 ms and checks the condition before the deadline, so it is tried at least once
// even with a time-out of 0. With 250 ms it checks at about 0, 100, 200 and 300 ms, then returns
// false.
template <typename Condition>
bool waitFor(int timeoutMs, Condition condition) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

fs::path Emulator::stateFile(const char *what) const {
    return keyFile_.parent_path() / (host_ + "." + std::to_string(::getpid()) + "." + what);
}

void Emulator::start(uint16_t port, const std::vector<std::string> &extra) {
    const fs::path portFile = stateFile("port");
    // A port file left by an earlier start of the same host would otherwise be read at once as
    // this start's port.
    fs::remove(portFile);
    // Removing the file makes connections() count from this start.
    fs::remove(stateFile("connections"));
    std::vector<std::string> args = {"--host",
                                     host_,
                                     "--port",
                                     std::to_string(port),
                                     "--port-file",
                                     portFile.string(),
                                     "--key-file",
                                     keyFile_.string(),
                                     "--quiet",
                                     "--connections-file",
                                     stateFile("connections").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = vt::Process::start(ZELSIM_PROGRAM, args, keyFile_.parent_path());
    const bool ready = waitFor(15000, [&] { return !vt::readFile(portFile).empty(); });
    // port_ stays 0 when the file never appears, which callers assert against.
    port_ = ready ? static_cast<uint16_t>(std::stoi(vt::readFile(portFile))) : 0;
}

void Emulator::kill() {
    // The pid > 0 guard matters: ::kill with pid 0 signals the whole process group, and with -1
    // every process it may signal.
    if (process_.pid() > 0 && process_.running()) {
        ::kill(process_.pid(), SIGKILL);
        // Waits up to 5 s so the killed child is reaped before the test goes on.
        process_.waitExit(5000);
    }
}

void Emulator::pause() const {
    if (process_.pid() > 0) ::kill(process_.pid(), SIGSTOP);
}

void Emulator::resume() const {
    if (process_.pid() > 0) ::kill(process_.pid(), SIGCONT);
}

std::vector<std::string> Emulator::switchableFault(const std::string &fault) const {
    // The emulator applies the fault only while the fault file exists. faultOn writes that file
    // and faultOff removes it.
    return {"--fault", fault, "--fault-while", stateFile("fault").string()};
}

void Emulator::faultOn() const {
    vt::writeFile(stateFile("fault"), "on\n");
}

void Emulator::faultOff() const {
    fs::remove(stateFile("fault"));
}

uint64_t Emulator::connections() const {
    const std::string text = vt::readFile(stateFile("connections"));
    // A missing or empty file counts as 0 connections.
    return text.empty() ? 0 : std::stoull(text);
}

const cJSON *Answer::result() const {
    return envelope ? cJSON_GetObjectItemCaseSensitive(envelope.get(), "result") : nullptr;
}

std::string Answer::text(const char *key) const {
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(result(), key));
    return s ? s : "";
}

// Returns -1 when the member is missing or not a number. machineStatus passes this through.
double Answer::number(const char *key) const {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(result(), key);
    return cJSON_IsNumber(item) ? cJSON_GetNumberValue(item) : -1;
}

Answer call(uint16_t port, const std::string &method, const std::string &path, const std::string &body,
            int timeoutMs) {
    const vt::Exchange got = vt::exchange(port, {vt::httpRequest(method, path, body)}, 0, timeoutMs);
    Answer a;
    a.closed = got.closed;
    // status is the envelope's own "status" member and stays 0 when there is none; it is not the
    // HTTP status line.
    a.envelope = vt::parseEnvelope(got.bytes);
    if (a.envelope) {
        const cJSON *status = cJSON_GetObjectItemCaseSensitive(a.envelope.get(), "status");
        if (cJSON_IsNumber(status)) a.status = static_cast<int>(cJSON_GetNumberValue(status));
    }
    return a;
}

std::string json(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string out = "{";
    // A comma goes before every member except the first, since out is only "{" then. For example
    // {{"a","1"},{"b","\"x\""}} gives {"a":1,"b":"x"}. Keys are quoted here, but values are copied
    // as given.
    for (const auto &[key, value] : members) out += (out.size() > 1 ? "," : "") + quoted(key) + ":" + value;
    return out + "}";
}

// Writes port, mode 0 and manufacturer zel into properties.conf. Tests may set more before
// start().
Service::Service() {
    set("SERVER", "port", std::to_string(port));
    set("SERVER", "mode", "0");
    set("CDEV", "manufacturer", "zel");
}

void Service::start(int recvTimeoutSeconds, int probeTimeoutSeconds) {
    std::map<std::string, std::string> env = {{"ZEL_RECV_TIMEOUT", std::to_string(recvTimeoutSeconds)},
                                              {"ZLOG_LEVEL", "0"}};
    // When the probe time-out is 0 the variable is left unset, so the service's own default
    // applies.
    if (probeTimeoutSeconds > 0) env["ZEL_PROBE_TIMEOUT"] = std::to_string(probeTimeoutSeconds);
    process = vt::Process::start(tree.velserver(), {}, tree.home(), env);
    // A failed ASSERT here returns from start() only, but the fatal failure is still recorded for
    // the test.
    ASSERT_TRUE(vt::waitForPort(port, 20000)) << "velserver did not start listening";
}

size_t Service::adapterLogLines(const std::string &text) const {
    size_t n = 0;
    for (const char *name : {"zlog.log", "zlog.log.wf"}) {
        std::istringstream in(vt::readFile(tree.file(name)));
        // Counts matching lines, not occurrences, summed over both log files.
        for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    }
    return n;
}

bool Service::waitForAdapterLog(const std::string &text, size_t n, int timeoutMs) const {
    return waitFor(timeoutMs, [&] { return adapterLogLines(text) >= n; });
}

int Service::machineStatus(const Emulator &machine) const {
    const Answer a = post("/mgr/cdevStatus",
                          json({{"ip", quoted(machine.host())}, {"port", std::to_string(machine.port())}}));
    // Any answer other than 200, including one with no envelope, gives -1.
    return a.status == 200 ? static_cast<int>(a.number("status")) : -1;
}

bool Service::waitForMachineStatus(const Emulator &machine, int status, int timeoutMs) const {
    return waitFor(timeoutMs, [&] { return machineStatus(machine) == status; });
}

std::string machinePublicKey(const Emulator &machine, const char *label, int selector) {
    int32_t sock = -1;
    // A failed connection returns an empty text, which the callers' size or key checks then
    // report.
    if (ZEL_Connect(machine.host().c_str(), machine.port(), 0, 5, &sock) != 0) return {};
    // The buffer has 136 characters plus a terminating zero. n goes in as the capacity and comes
    // back as the length written.
    char text[137] = {};
    int32_t n = 136;
    const int32_t rc = ZEL_SM2_Get_PublicKey_C(sock, label, selector, text, &n);
    // Disconnecting before the result is checked releases the socket on failure as well.
    ZEL_Disconnect(sock);
    return rc == 0 && n == 136 ? std::string(text, 136) : std::string();
}

bool opensslVerify(EVP_PKEY *key, const std::string &msg, const Bytes &sig) {
    return smpeer::verify(key, smpeer::bytesOf(msg), sig);
}

std::string sessionKeyFor(EVP_PKEY *encKey, const Bytes &sessionKey) {
    return smpeer::toHex(smpeer::encryptDer(encKey, sessionKey));
}

Bytes sm3(const std::string &data) {
    return smpeer::sm3(smpeer::bytesOf(data));
}

Bytes sm4EcbWith8000Padding(const Bytes &key, const std::string &plain) {
    // pad8000 pads the plain text first; the key is used with an empty IV.
    return smpeer::sm4(false, true, key, {}, smpeer::pad8000(smpeer::bytesOf(plain)));
}

Bytes base64Decode(const std::string &text) {
    Bytes out;
    // Invalid base64 gives empty bytes, the same as an empty input.
    return smpeer::unbase64(text, out) ? out : Bytes{};
}

}  // namespace m1

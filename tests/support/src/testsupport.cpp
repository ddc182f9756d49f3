/*
 * Helpers shared by the tests on every platform: whole-file reads and writes, edits to
 * bracketed-section setting files, a scratch home tree built from the staged install, waiting on
 * child processes, loopback TCP probes and JSON response parsing. A Process holds a pid, an
 * optional handle and a cached exit status; the platform files fill these in through start and
 * running. waitExit polls running, and the destructor calls stop and then release. exchange drives
 * one whole TCP conversation: it connects, sends the segments and collects the reply until the
 * peer closes or the deadline passes.
 */
#include "testsupport/testsupport.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/socket.h"

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Clamps to zero so callers can test for zero to mean the deadline has passed: 30 ms still to go
// gives 30, and a deadline already behind gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

fs::path stageDir() {
    return fs::path(VEL_STAGE_DIR);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// Removes what it can of a tree, each entry once. A file another part of the process still holds
// open (a plug-in's log) cannot be deleted on Windows; std::filesystem::remove_all of mingw-w64's
// libstdc++ then reads the same directory over and over instead of giving up.
void removeTree(const fs::path &path) noexcept {
    std::error_code ec;
    // symlink_status keeps a link to a directory from being followed, so only the link itself is
    // removed. Iteration errors end the loop, and whatever is left stays in place.
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            removeTree(it->path());
    }
    // Runs after the children are handled. A failure only sets ec and is ignored.
    fs::remove(path, ec);
}

}  // namespace

TempDir::~TempDir() {
    removeTree(path_);
}

// Counts only the top level. A missing dir throws, because this iterator takes no error_code.
size_t countEntries(const fs::path &dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir)) ++n;
    return n;
}

// Each remaining top-level entry of the staged home is linked by name. With withDefaults, the two
// default files are copied in and cannot clash with a link, because .conf names were skipped
// above.
WorkTree::WorkTree(bool withDefaults) {
    const fs::path stage = stageDir();
    fs::create_directories(home());
    for (const auto &entry : fs::directory_iterator(stage / "home")) {
        const std::string name = entry.path().filename().string();
        // Only what the install put there: not the defaults, nor state a run left behind.
        if (name == "defaults" || name.ends_with(".conf") || name.ends_with(".log") || name == "softkey")
            continue;
        linkInto(entry.path(), home() / name);
    }
    if (fs::exists(stage / "vel_api")) linkInto(stage / "vel_api", root() / "vel_api");
    if (withDefaults) {
        for (const char *name : {"properties.conf", "alarms.conf"})
            fs::copy_file(stage / "home" / "defaults" / name, home() / name);
    }
}

void WorkTree::setSetting(const std::string &fileName, const std::string &section, const std::string &key,
                          const std::string &value) const {
    vt::setSetting(file(fileName), section, key, value);
}

// Rewrites the file line by line. Take "[a]\nx=1\n[b]\n": setting a/x=5 turns "x=1" into "x=5".
// Setting a/y=2 inserts "y=2" just before "[b]". Setting c/k=v appends "[c]\nk=v". Only the first
// section with a matching name is touched, and every line gains a trailing newline.
void setSetting(const fs::path &file, const std::string &section, const std::string &key,
                const std::string &value) {
    std::istringstream in(readFile(file));
    std::string out, line;
    bool inside = false, done = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (inside && !done) {
                out += key + "=" + value + "\n";
                done = true;
            }
            inside = line == "[" + section + "]";
        } else if (inside && !done && line.rfind(key + "=", 0) == 0) {
            line = key + "=" + value;
            done = true;
        }
        out += line + "\n";
    }
    // If the target section is the last one and lacks the key, inside is still true here, so only
    // the key line is appended.
    if (!done) out += (inside ? "" : "[" + section + "]\n") + key + "=" + value + "\n";
    writeFile(file, out);
}

Process::~Process() {
    stop();
    release();
}

// The source is left with pid -1 and a null handle, so its own destructor's stop and release do
// nothing.
Process::Process(Process &&other) noexcept
    : pid_(other.pid_), handle_(other.handle_), status_(other.status_) {
    other.pid_ = -1;
    other.handle_ = nullptr;
}

// The child this object already holds is stopped and released before it takes over other's.
Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        stop();
        release();
        pid_ = other.pid_;
        handle_ = other.handle_;
        status_ = other.status_;
        other.pid_ = -1;
        other.handle_ = nullptr;
    }
    return *this;
}

// Polls every 20 ms. A child still running at the deadline gives nullopt, and this happens at once
// when timeoutMs is 0.
std::optional<int> Process::waitExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (remainingMs(deadline) == 0) return std::nullopt;
        sleepMs(20);
    }
    return status_;
}

// Binding to port 0 lets the system pick a free port. The socket closes when s leaves scope.
uint16_t freeLoopbackPort() {
    platform::Socket s(platform::tcpSocket());
    if (!s.valid() || platform::bindIPv4(s.get(), "127.0.0.1", 0) != 0)
        throw std::runtime_error("no free port");
    return static_cast<uint16_t>(platform::localPort(s.get()));
}

bool waitForPort(uint16_t port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // do-while: even a timeout of 0 makes one attempt. Each attempt uses a fresh socket, a 500 ms
    // connect limit and a 50 ms pause.
    do {
        platform::Socket s(platform::tcpSocket());
        if (platform::connectWithTimeout(s.get(), "127.0.0.1", port, 500) == platform::ConnectResult::ok)
            return true;
        sleepMs(50);
    } while (remainingMs(deadline) > 0);
    return false;
}

Exchange exchange(uint16_t port, const std::vector<std::string> &segments, int pauseMs, int timeoutMs,
                  const char *address) {
    Exchange out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::Socket s(platform::tcpSocket());
    // A failed connect returns with connected false and nothing else set.
    if (platform::connectWithTimeout(s.get(), address, port, 3000) != platform::ConnectResult::ok) return out;
    out.connected = true;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) sleepMs(pauseMs);
        size_t sent = 0;
        while (sent < segments[i].size()) {
            const long n = platform::sendSome(s.get(), segments[i].data() + sent, segments[i].size() - sent);
            // A partial send stops the remaining segments, but the reply is still read below.
            if (n <= 0) break;  // the server may already have dropped the connection
            sent += static_cast<size_t>(n);
        }
        if (sent < segments[i].size()) break;
    }
    char buf[4096];
    for (;;) {
        // The timeout covers the whole exchange, not each read. A server that stops sending
        // without closing ends with timedOut set, and whatever it sent stays in bytes.
        const int wait = remainingMs(deadline);
        if (wait == 0 || platform::waitReadable(s.get(), wait) != 1) {
            out.timedOut = true;
            return out;
        }
        const long n = platform::recvSome(s.get(), buf, sizeof buf);
        // Any nonpositive result counts as the end of the conversation.
        if (n <= 0) {  // orderly close, or a reset of a connection dropped with unread bytes
            out.closed = true;
            return out;
        }
        out.bytes.append(buf, static_cast<size_t>(n));
    }
}

// extraHeaders are spliced before the blank line, so each must end in CRLF. The JSON type and
// length headers are added only for a nonempty body.
std::string httpRequest(const std::string &method, const std::string &path, const std::string &body,
                        const std::string &extraHeaders) {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty())
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    r += extraHeaders;
    r += "\r\n";
    r += body;
    return r;
}

// parseEnvelope expects these exact bytes in front of every reply body.
const char *const kResponseHeader =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS, DELETE\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
    "Content-Type: application/json\r\n"
    "\r\n";

// cJSON does the escaping: the text a"b comes back as "a\"b" with its surrounding quotes.
std::string quoted(const std::string &text) {
    Json s(cJSON_CreateString(text.c_str()));
    std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(s.get()), cJSON_free);
    return printed.get();
}

// A reply whose first bytes differ from kResponseHeader in any way, including one shorter than it,
// gives a null Json. Otherwise the rest is parsed as JSON.
Json parseEnvelope(const std::string &response) {
    const std::string header = kResponseHeader;
    if (response.compare(0, header.size(), header) != 0) return nullptr;
    return Json(cJSON_Parse(response.c_str() + header.size()));
}

// Member names in document order. A null object gives an empty list, and items without a name,
// such as array elements, give "".
std::vector<std::string> memberNames(const cJSON *object) {
    std::vector<std::string> names;
    for (const cJSON *item = object ? object->child : nullptr; item; item = item->next)
        names.emplace_back(item->string ? item->string : "");
    return names;
}

}  // namespace vt

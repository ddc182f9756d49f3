// Helpers for the tests: temporary directories and whole-file reads and writes (unit tests too),
// and for whole-system tests fresh working trees over the staged run tree, starting and stopping
// the real programs, loopback ports, a raw HTTP client that can send a request in pieces, and
// reading the service's JSON envelope.
#pragma once

#include <cjson/cJSON.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dirs.h"

namespace vt {

namespace fs = std::filesystem;

// The run tree that the install_run_tree fixture lays out.
fs::path stageDir();

std::string readFile(const fs::path &path);
void writeFile(const fs::path &path, const std::string &content);
// Replaces "key=<old>" under [section] of a profile file, or adds it at the section's end (and
// the section at the file's end).
void setSetting(const fs::path &file, const std::string &section, const std::string &key,
                const std::string &value);

// A directory of its own, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    fs::path file(const std::string &name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Sets or removes a variable of this process's environment as the C library's getenv sees it (in
// this program and in the libraries it loads). Windows keeps no empty variables there: an empty
// value removes the variable, which readers treat as unset anyway.
void setEnv(const std::string &name, const std::string &value);
void unsetEnv(const std::string &name);

// A file's permission bits (rwx for owner, group and others); nothing on Windows, which has no
// such bits: a file there takes the access rights its directory passes on.
std::optional<unsigned> permissionBits(const fs::path &path);

// The names a shared library's dynamic symbol table (ELF) or export table (Windows DLL) defines.
std::set<std::string> exportedNames(const fs::path &library);

// Makes link show what target holds (a file or a whole directory), without copying where the
// system allows: a symbolic link on POSIX; on Windows, where making symbolic links needs a right
// that users lack, the directories are made anew and their files hard-linked.
void linkInto(const fs::path &target, const fs::path &link);

// The number of entries directly in dir.
size_t countEntries(const fs::path &dir);

// A fresh copy of the run tree's shape in a temporary directory: <tmp>/home is the working
// directory, and everything the install put there (programs, plug-ins) is linked in, as is
// <tmp>/vel_api. Relative plug-in paths then resolve as in a real installation, while the files
// a test writes (properties.conf, logs, key stores) stay in the temporary tree.
class WorkTree {
  public:
    // With defaults, the installed default properties.conf and alarms.conf are copied into home.
    explicit WorkTree(bool withDefaults = true);
    const fs::path &root() const { return dir_.path(); }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path file(const std::string &name) const { return home() / name; }
    // home/velserver/velserver (velserver.exe on Windows)
    fs::path velserver() const {
        return home() / "velserver" / (std::string("velserver") + platform::kProgramSuffix);
    }
    // Replaces "key=<old>" under [section] in home/<file>, or adds it at the section's end.
    void setSetting(const std::string &fileName, const std::string &section, const std::string &key,
                    const std::string &value) const;

  private:
    TempDir dir_;
};

// A child program; stopped (SIGTERM, then SIGKILL; on Windows terminated) when the object goes.
class Process {
  public:
    Process() = default;
    ~Process();
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;

    // Starts program with args in cwd; env entries are added to (or override) the environment.
    static Process start(const fs::path &program, const std::vector<std::string> &args, const fs::path &cwd,
                         const std::map<std::string, std::string> &env = {});
    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the program to end on its own: its exit code, or -(signal), or nothing on time-out.
    std::optional<int> waitExit(int timeoutMs);
    // Stops it by its process id; returns what waitExit would.
    std::optional<int> stop();

  private:
    // Gives up what the platform holds for a started program (a process handle on Windows).
    void release();

    pid_t pid_ = -1;
    void *handle_ = nullptr;  // the process handle, where the platform has one
    std::optional<int> status_;
};

// A loopback port that was free a moment ago.
uint16_t freeLoopbackPort();
// True once a connection to 127.0.0.1:port is accepted.
bool waitForPort(uint16_t port, int timeoutMs);

struct Exchange {
    bool connected = false;
    bool closed = false;    // the server closed (or reset) the connection
    bool timedOut = false;  // still open when the wait ended
    std::string bytes;      // everything received until then
    bool closedWithoutBytes() const { return connected && closed && bytes.empty(); }
};

// Connects, sends the segments one by one with a pause between them, then reads until the server
// closes the connection.
Exchange exchange(uint16_t port, const std::vector<std::string> &segments, int pauseMs = 100,
                  int timeoutMs = 15000, const char *address = "127.0.0.1");

// A request with Content-Length when there is a body (or when forced).
std::string httpRequest(const std::string &method, const std::string &path, const std::string &body = "",
                        const std::string &extraHeaders = "");

// The fixed header every answer begins with.
extern const char *const kResponseHeader;

// JSON text of a string (quotes and escapes).
std::string quoted(const std::string &text);

struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The answer's body after the fixed header parsed as JSON; null when the header differs or the
// body is not JSON.
Json parseEnvelope(const std::string &response);
// The names of an object's members, in order.
std::vector<std::string> memberNames(const cJSON *object);

}  // namespace vt

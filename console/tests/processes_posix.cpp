#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "processes.h"

namespace ct {

namespace fs = std::filesystem;

namespace {

// The parent of a process, from /proc; -1 once it is gone (a zombie counts as gone).
Pid parentOf(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // pid (comm) state ppid ...; comm may hold blanks, so read after its closing parenthesis.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    Pid ppid = -1;
    rest >> state >> ppid;
    return state == 'Z' ? -1 : ppid;
}

}  // namespace

QList<Pid> childrenNamed(Pid parent, const std::string &name) {
    QList<Pid> out;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const Pid pid = std::stoll(id);
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.filename() == name && parentOf(pid) == parent) out.append(pid);
    }
    return out;
}

bool alive(Pid pid) {
    return parentOf(pid) != -1;
}

std::optional<fs::path> workingDirectoryOf(Pid pid) {
    std::error_code ec;
    fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (ec) return std::nullopt;
    return cwd;
}

QList<std::string> endRequests() {
    return {"SIGTERM", "SIGINT"};
}

void requestEnd(Pid pid, const std::string &request) {
    const int signal = request == "SIGINT" ? SIGINT : SIGTERM;
    if (::kill(static_cast<pid_t>(pid), signal) != 0) throw std::runtime_error("cannot signal " + std::to_string(pid));
}

}  // namespace ct

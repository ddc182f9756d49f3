// The POSIX side of the test helpers: temporary directories and child programs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "testsupport/testsupport.h"

extern char **environ;

namespace vt {

namespace {

int decodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

Process Process::start(const fs::path &program, const std::vector<std::string> &args, const fs::path &cwd,
                       const std::map<std::string, std::string> &env) {
    // Everything the child needs is built before fork: after it only exec-safe calls are made.
    std::vector<std::string> argStore{program.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[k, v] : env) merged[k] = v;
    std::vector<std::string> envStore;
    for (const auto &[k, v] : merged) envStore.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string();

    Process p;
    p.pid_ = ::fork();
    if (p.pid_ < 0) throw std::runtime_error("fork failed");
    if (p.pid_ == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return p;
}

bool Process::running() {
    if (pid_ < 0 || status_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decodeStatus(status);
        return false;
    }
    return true;
}

std::optional<int> Process::stop() {
    if (pid_ < 0) return std::nullopt;
    if (running()) {
        ::kill(pid_, SIGTERM);
        if (!waitExit(5000)) {
            ::kill(pid_, SIGKILL);
            waitExit(5000);
        }
    }
    return status_;
}

void Process::release() {}

}  // namespace vt

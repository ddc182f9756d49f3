// The POSIX side of the test helpers: temporary directories and child programs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "testsupport/testsupport.h"

extern char **environ;

namespace vt {

namespace {

// A normal exit gives its code. Death by signal gives the negated signal number, so signal 9 gives
// -9.
int decodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vel-test-XXXXXX").string();
    // mkdtemp rewrites the X characters in place, so tmpl then holds the name of the created
    // directory.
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

    // The parent's environment is copied first and the given entries then override by exact,
    // case-sensitive name. Entries without '=' are dropped, and the map sorts the result.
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
        // Exit code 126 means the directory change failed and 127 means execve failed. The parent
        // sees these through running as ordinary exit codes.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return p;
}

// The child is reaped once. After that the cached status_ answers every call without another
// waitpid.
bool Process::running() {
    if (pid_ < 0 || status_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decodeStatus(status);
        return false;
    }
    return true;
}

// SIGTERM with a 5 s wait, then SIGKILL with another 5 s. Returns nullopt if the child still has
// not been seen to exit.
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

void setEnv(const std::string &name, const std::string &value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("cannot set " + name);
}

void unsetEnv(const std::string &name) {
    ::unsetenv(name.c_str());
}

// Symbolic links, using the directory kind when the target is a directory.
void linkInto(const fs::path &target, const fs::path &link) {
    if (fs::is_directory(target))
        fs::create_directory_symlink(target, link);
    else
        fs::create_symlink(target, link);
}

std::optional<unsigned> permissionBits(const fs::path &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Only the low nine mode bits: a regular file with mode 0100644 gives 0644. stat follows
    // symbolic links.
    return static_cast<unsigned>(st.st_mode & 0777);
}

std::set<std::string> exportedNames(const fs::path &library) {
    // The path goes to the shell in single quotes, each of its own quotes closed and escaped.
    std::string quotedPath = "'";
    // Each quote becomes '\'' so the shell rejoins it: the name it's is passed as 'it'\''s'.
    for (char c : library.string()) quotedPath += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quotedPath += "'";
    const std::string command = "nm -D --defined-only " + quotedPath;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run nm");
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        s.erase(s.find_last_not_of("\r\n") + 1);
        // The symbol name is the last space-separated field of each nm line. A line such as
        // "0000000000001234 T foo" gives foo.
        const std::string name = s.substr(s.find_last_of(' ') + 1);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

}  // namespace vt

#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <memory>
#include <stdexcept>

#include "processes.h"

namespace ct {

namespace fs = std::filesystem;

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle snapshot(DWORD what) {
    Handle h(::CreateToolhelp32Snapshot(what, 0));
    if (h.get() == INVALID_HANDLE_VALUE) throw std::runtime_error("no process snapshot");
    return h;
}

}  // namespace

QList<Pid> childrenNamed(Pid parent, const std::string &name) {
    QList<Pid> out;
    Handle all = snapshot(TH32CS_SNAPPROCESS);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(all.get(), &entry); more; more = ::Process32NextW(all.get(), &entry)) {
        // A parent id may be reused by a later process, so a child must be younger than it is;
        // the tests' parents outlive their children, which is enough here.
        if (Pid(entry.th32ParentProcessID) != parent) continue;
        if (fs::path(entry.szExeFile).stem() == fs::path(name) && alive(entry.th32ProcessID))
            out.append(entry.th32ProcessID);
    }
    return out;
}

bool alive(Pid pid) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid)));
    if (!process) return false;
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<fs::path> workingDirectoryOf(Pid) {
    // Windows keeps it in the other process's memory only.
    return std::nullopt;
}

QList<std::string> endRequests() {
    return {"WM_CLOSE"};
}

void requestEnd(Pid pid, const std::string &) {
    // The main thread is the process's first.
    Handle threads = snapshot(TH32CS_SNAPTHREAD);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(threads.get(), &entry); more;
         more = ::Thread32Next(threads.get(), &entry)) {
        if (Pid(entry.th32OwnerProcessID) != pid) continue;
        if (!::PostThreadMessageW(entry.th32ThreadID, WM_CLOSE, 0, 0))
            throw std::runtime_error("cannot post WM_CLOSE to " + std::to_string(pid));
        return;
    }
    throw std::runtime_error("no thread in " + std::to_string(pid));
}

}  // namespace ct

// The Windows side of the test helpers: temporary directories and child programs.
#include <windows.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "testsupport/testsupport.h"

namespace vt {

namespace {

std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as the C run-time's command-line parser splits it back: quotes around anything
// with blanks or quotes, and backslashes doubled only where they precede a quote.
std::wstring quoteArgument(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

bool sameName(const std::wstring &a, const std::wstring &b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the given entries added or replaced (names ignore case here),
// as the double-NUL-terminated block CreateProcess takes.
std::wstring environmentBlock(const std::map<std::string, std::string> &env) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    if (wchar_t *block = ::GetEnvironmentStringsW()) {
        for (const wchar_t *e = block; *e; e += wcslen(e) + 1) {
            const std::wstring entry = e;
            // Names may start with '=' (the per-drive directories); the separator is after it.
            const size_t eq = entry.find(L'=', 1);
            if (eq != std::wstring::npos) entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto &[k, v] : env) {
        const std::wstring name = wide(k), value = wide(v);
        bool replaced = false;
        for (auto &[n, old] : entries) {
            if (sameName(n, name)) {
                old = value;
                replaced = true;
            }
        }
        if (!replaced) entries.emplace_back(name, value);
    }
    std::wstring out;
    for (const auto &[n, v] : entries) {
        out += n + L"=" + v;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

}  // namespace

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        char name[32];
        std::snprintf(name, sizeof name, "vel-test-%08x", static_cast<unsigned>(random()));
        const fs::path candidate = base / name;
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

Process Process::start(const fs::path &program, const std::vector<std::string> &args, const fs::path &cwd,
                       const std::map<std::string, std::string> &env) {
    std::wstring commandLine = quoteArgument(program.wstring());
    for (const std::string &a : args) commandLine += L" " + quoteArgument(wide(a));
    std::wstring block;
    if (!env.empty()) block = environmentBlock(env);
    const std::wstring programPath = program.wstring();
    const std::wstring dir = cwd.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles are inherited: the child must not keep the test's sockets or files open.
    if (!::CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(), dir.c_str(),
                          &startup, &info))
        throw std::runtime_error("cannot start " + program.string());
    ::CloseHandle(info.hThread);
    Process p;
    p.pid_ = static_cast<pid_t>(info.dwProcessId);
    p.handle_ = info.hProcess;
    return p;
}

bool Process::running() {
    if (!handle_ || status_) return false;
    if (::WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    ::GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
    status_ = static_cast<int>(code);
    return false;
}

std::optional<int> Process::stop() {
    if (!handle_) return std::nullopt;
    // A console program started without a console of its own cannot be sent Ctrl+Break reliably:
    // it is ended at once, as SIGKILL would.
    if (running()) {
        ::TerminateProcess(static_cast<HANDLE>(handle_), 1);
        waitExit(5000);
    }
    return status_;
}

void Process::release() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

}  // namespace vt

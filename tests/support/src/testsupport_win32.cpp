// The Windows side of the test helpers: temporary directories and child programs.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void linkInto(const fs::path &target, const fs::path &link) {
    if (!fs::is_directory(target)) {
        std::error_code ec;
        fs::create_hard_link(target, link, ec);
        // Another volume: a copy shows the same.
        if (ec) fs::copy_file(target, link);
        return;
    }
    fs::create_directory(link);
    for (const auto &entry : fs::directory_iterator(target))
        linkInto(entry.path(), link / entry.path().filename());
}

void setEnv(const std::string &name, const std::string &value) {
    // _putenv_s changes the C run-time's copy that getenv reads and the process's own block alike.
    if (::_putenv_s(name.c_str(), value.c_str()) != 0) throw std::runtime_error("cannot set " + name);
}

void unsetEnv(const std::string &name) {
    ::_putenv_s(name.c_str(), "");
}

std::optional<unsigned> permissionBits(const fs::path &path) {
    if (!fs::exists(path)) throw std::runtime_error("no file " + path.string());
    return std::nullopt;
}

std::set<std::string> exportedNames(const fs::path &library) {
    // Read from the file, not through the loader: a library mapped without its start-up code
    // would stay that way for a later LoadLibrary of the same file.
    const std::string image = readFile(library);
    auto at = [&image](size_t offset, size_t size) {
        if (offset > image.size() || size > image.size() - offset)
            throw std::runtime_error("truncated image");
        return image.data() + offset;
    };
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, at(0, sizeof dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, at(static_cast<size_t>(dos.e_lfanew), sizeof nt), sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        throw std::runtime_error("not a 64-bit Windows image: " + library.string());
    const size_t sections = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    // A relative virtual address as an offset in the file, through the section that holds it.
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER h;
            std::memcpy(&h, at(sections + i * sizeof h, sizeof h), sizeof h);
            if (rva >= h.VirtualAddress && rva - h.VirtualAddress < h.SizeOfRawData)
                return h.PointerToRawData + (rva - h.VirtualAddress);
        }
        throw std::runtime_error("address outside the sections");
    };
    std::set<std::string> names;
    const IMAGE_DATA_DIRECTORY &entry = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) return names;
    IMAGE_EXPORT_DIRECTORY exports;
    std::memcpy(&exports, at(fileOffset(entry.VirtualAddress), sizeof exports), sizeof exports);
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        DWORD nameRva;
        std::memcpy(&nameRva, at(fileOffset(exports.AddressOfNames) + i * sizeof nameRva, sizeof nameRva),
                    sizeof nameRva);
        const size_t offset = fileOffset(nameRva);
        const size_t end = image.find('\0', offset);
        if (end == std::string::npos) throw std::runtime_error("unterminated export name");
        names.insert(image.substr(offset, end - offset));
    }
    return names;
}

}  // namespace vt

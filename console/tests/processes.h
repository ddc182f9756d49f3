// What the watchdog tests ask of the system about other processes: which programs a process has
// started, whether one still runs, where it runs, and the polite request to end.
#pragma once

#include <QList>

#include <filesystem>
#include <optional>
#include <string>

namespace ct {

// Process ids as the system numbers them.
using Pid = qint64;

// The running processes whose parent is parent and whose program is named name (without the
// system's suffix: "velserver" for velserver.exe).
QList<Pid> childrenNamed(Pid parent, const std::string &name);
// False once the process has ended.
bool alive(Pid pid);
// Its working directory, where the system tells it.
std::optional<std::filesystem::path> workingDirectoryOf(Pid pid);

// The ways an operator's session asks a program to end, on this system: SIGTERM and SIGINT here;
// on Windows a WM_CLOSE to the program's main thread (what QProcess::terminate, a service manager
// or taskkill send).
QList<std::string> endRequests();
void requestEnd(Pid pid, const std::string &request);

}  // namespace ct

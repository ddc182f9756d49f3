// The watchdog with real processes: VelServerClient in this process, and the console program
// itself run as a child, each from a run tree of its own.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <fstream>
#include <sstream>

#include "console_test_support.h"
#include "vel_server_client.h"

namespace {

// The parent of a process, from /proc; -1 once it is gone (a zombie counts as gone).
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // pid (comm) state ppid ...; comm may hold blanks, so read after its closing parenthesis.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return state == 'Z' ? -1 : ppid;
}

bool alive(pid_t pid) {
    return parentOf(pid) != -1;
}

// The running velserver processes whose parent is parent.
QList<pid_t> serversOf(pid_t parent) {
    QList<pid_t> out;
    for (const auto &entry : vt::fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::error_code ec;
        const vt::fs::path exe = vt::fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.filename() == "velserver" && parentOf(pid) == parent) out.append(pid);
    }
    return out;
}

}  // namespace

class WatchdogTest : public QObject {
    Q_OBJECT

  private slots:
    void startsTheServiceWhenThePortIsClosed();
    void leavesARunningServiceAlone();
    void consoleEndsItsService_data();
    void consoleEndsItsService();
    void consoleWithThePortTakenStartsNoService();
};

void WatchdogTest::startsTheServiceWhenThePortIsClosed() {
    ct::ServiceTree service;  // not started: the port is closed
    pid_t started = -1;
    {
        VelServerClient client("127.0.0.1", service.port, new QProcess);
        // As at the console's start: two checks at once, while the first service does not listen yet.
        client.checkServer();
        client.checkServer();
        QCOMPARE(client.process()->state(), QProcess::Running);
        started = pid_t(client.process()->processId());
        QVERIFY(vt::waitForPort(service.port, 15000));
        QCOMPARE(serversOf(::getpid()), QList<pid_t>{started});
        // It runs in the console's working directory, on the port of its properties.conf.
        QCOMPARE(QString::fromStdString(
                     vt::fs::read_symlink("/proc/" + std::to_string(started) + "/cwd").string()),
                 QDir::current().canonicalPath());

        // The port is open now: nothing more is started.
        client.checkServer();
        QCOMPARE(serversOf(::getpid()), QList<pid_t>{started});
        QCOMPARE(pid_t(client.process()->processId()), started);
    }
    // The client went, and the service it started with it.
    QVERIFY(!alive(started));
    QVERIFY(!vt::waitForPort(service.port, 200));
}

void WatchdogTest::leavesARunningServiceAlone() {
    ct::ServiceTree service;
    service.start();
    {
        VelServerClient client("127.0.0.1", service.port, new QProcess);
        client.checkServer();
        QCOMPARE(client.process()->state(), QProcess::NotRunning);
        QVERIFY(serversOf(::getpid()).size() == 1);  // the test's own
    }
    QVERIFY(service.running());
    QVERIFY(vt::waitForPort(service.port, 1000));
}

void WatchdogTest::consoleEndsItsService_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void WatchdogTest::consoleEndsItsService() {
    QFETCH(int, signal);
    ct::ServiceTree service;
    vt::Process console = vt::Process::start(service.tree.home() / "velconsole", {}, service.tree.home(),
                                             {{"QT_QPA_PLATFORM", "offscreen"}});
    QVERIFY(vt::waitForPort(service.port, 30000));
    QList<pid_t> servers;
    QTRY_VERIFY_WITH_TIMEOUT(!(servers = serversOf(console.pid())).isEmpty(), 5000);
    QCOMPARE(servers.size(), 1);
    // Several watchdog rounds with the port open start nothing more.
    QTest::qWait(3500);
    QCOMPARE(serversOf(console.pid()), servers);

    ::kill(console.pid(), signal);
    QCOMPARE(console.waitExit(15000), std::optional<int>(0));
    QVERIFY(!alive(servers.first()));
    QVERIFY(!vt::waitForPort(service.port, 200));
}

void WatchdogTest::consoleWithThePortTakenStartsNoService() {
    ct::ServiceTree service;
    service.start();
    vt::Process console = vt::Process::start(service.tree.home() / "velconsole", {}, service.tree.home(),
                                             {{"QT_QPA_PLATFORM", "offscreen"}});
    // It waits on the "port taken" box, and has started nothing.
    QTest::qWait(2000);
    QVERIFY(console.running());
    QCOMPARE(serversOf(console.pid()), QList<pid_t>());
    // A request to end reaches it there too; the service it did not start keeps running.
    ::kill(console.pid(), SIGTERM);
    QCOMPARE(console.waitExit(15000), std::optional<int>(0));
    QVERIFY(service.running());
}

QTEST_GUILESS_MAIN(WatchdogTest)
#include "watchdog_test.moc"

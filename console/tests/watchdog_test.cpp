// The watchdog with real processes: VelServerClient in this process, and the console program
// itself run as a child, each from a run tree of its own.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QtTest>

#include "console_test_support.h"
#include "processes.h"
#include "test_main.h"
#include "vel_server_client.h"

using ct::Pid;

namespace {

const std::string kServer = "velserver";
const std::string kConsole = std::string("velconsole") + platform::kProgramSuffix;

Pid self() {
    return QCoreApplication::applicationPid();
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
    Pid started = -1;
    {
        VelServerClient client("127.0.0.1", service.port, new QProcess);
        // As at the console's start: two checks at once, while the first service does not listen yet.
        client.checkServer();
        client.checkServer();
        QCOMPARE(client.process()->state(), QProcess::Running);
        started = client.process()->processId();
        QVERIFY(vt::waitForPort(service.port, 15000));
        QCOMPARE(ct::childrenNamed(self(), kServer), QList<Pid>{started});
        // It runs in the console's working directory, on the port of its properties.conf (and
        // writes its log there).
        if (auto cwd = ct::workingDirectoryOf(started))
            QCOMPARE(QString::fromStdString(cwd->string()), QDir::current().canonicalPath());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("velserver.log")), 5000);

        // The port is open now: nothing more is started.
        client.checkServer();
        QCOMPARE(ct::childrenNamed(self(), kServer), QList<Pid>{started});
        QCOMPARE(client.process()->processId(), started);
    }
    // The client went, and the service it started with it.
    QVERIFY(!ct::alive(started));
    QVERIFY(!vt::waitForPort(service.port, 200));
}

void WatchdogTest::leavesARunningServiceAlone() {
    ct::ServiceTree service;
    service.start();
    {
        VelServerClient client("127.0.0.1", service.port, new QProcess);
        client.checkServer();
        QCOMPARE(client.process()->state(), QProcess::NotRunning);
        QVERIFY(ct::childrenNamed(self(), kServer).size() == 1);  // the test's own
    }
    QVERIFY(service.running());
    QVERIFY(vt::waitForPort(service.port, 1000));
}

void WatchdogTest::consoleEndsItsService_data() {
    QTest::addColumn<QString>("request");
    for (const std::string &request : ct::endRequests())
        QTest::newRow(request.c_str()) << QString::fromStdString(request);
}

void WatchdogTest::consoleEndsItsService() {
    QFETCH(QString, request);
    ct::ServiceTree service;
    vt::Process console = vt::Process::start(service.tree.home() / kConsole, {}, service.tree.home(),
                                             {{"QT_QPA_PLATFORM", "offscreen"}});
    QVERIFY(vt::waitForPort(service.port, 30000));
    QList<Pid> servers;
    QTRY_VERIFY_WITH_TIMEOUT(!(servers = ct::childrenNamed(console.pid(), kServer)).isEmpty(), 5000);
    QCOMPARE(servers.size(), 1);
    // Several watchdog rounds with the port open start nothing more.
    QTest::qWait(3500);
    QCOMPARE(ct::childrenNamed(console.pid(), kServer), servers);

    ct::requestEnd(console.pid(), request.toStdString());
    QCOMPARE(console.waitExit(15000), std::optional<int>(0));
    QVERIFY(!ct::alive(servers.first()));
    QVERIFY(!vt::waitForPort(service.port, 200));
}

void WatchdogTest::consoleWithThePortTakenStartsNoService() {
    ct::ServiceTree service;
    service.start();
    vt::Process console = vt::Process::start(service.tree.home() / kConsole, {}, service.tree.home(),
                                             {{"QT_QPA_PLATFORM", "offscreen"}});
    // It waits on the "port taken" box, and has started nothing.
    QTest::qWait(2000);
    QVERIFY(console.running());
    QCOMPARE(ct::childrenNamed(console.pid(), kServer), QList<Pid>());
    // A request to end reaches it there too; the service it did not start keeps running.
    ct::requestEnd(console.pid(), ct::endRequests().first());
    QCOMPARE(console.waitExit(15000), std::optional<int>(0));
    QVERIFY(service.running());
}

VEL_QTEST_GUILESS_MAIN(WatchdogTest)
#include "watchdog_test.moc"

// velconsole: the operator's desktop console for velserver. It starts from the service's working
// directory, where it finds properties.conf and velserver/velserver, keeps the service running
// while it runs, and ends the service it started when it ends.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTimer>

#include "quit_on_signal.h"
#include "server_port.h"
#include "setting.h"
#include "vel_server_client.h"

namespace {

const char *const kHost = "127.0.0.1";
constexpr int kOccupiedProbeMs = 1000;
constexpr int kWatchdogMs = 3000;

bool portOccupied(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1(kHost), port);
    return socket.waitForConnected(kOccupiedProbeMs);
}

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(console);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QuitOnSignal quitOnSignal;

    const quint16 port = serverport::read();
    if (portOccupied(port)) {
        QMessageBox::critical(nullptr, QStringLiteral("错误"),
                              QStringLiteral("端口已经被占用，请根据用户手册修改默认端口！"),
                              QMessageBox::Ok);
    }
    if (quitOnSignal.requested()) return 0;

    VelServerClient client(QString::fromLatin1(kHost), port, new QProcess);
    auto *watchdog = new QTimer(&client);
    watchdog->setInterval(kWatchdogMs);
    QObject::connect(watchdog, &QTimer::timeout, &client, &VelServerClient::checkServer);
    watchdog->start();
    client.checkServer();
    client.checkServer();

    Setting window;
    window.show();
    if (quitOnSignal.requested()) return 0;
    return app.exec();
}

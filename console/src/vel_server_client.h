// The watchdog that keeps velserver running beside the console: it probes the service's port and,
// while the port is closed, starts the service from the console's working directory. It owns the
// service it started, which ends when the client goes; a service that was running already is not
// the console's and is left alone.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

class VelServerClient : public QObject {
    Q_OBJECT

  public:
    // The program, relative to the working directory that it shares with the console.
    static const char *const kServerProgram;
    static constexpr int kProbeTimeoutMs = 3000;
    static constexpr int kStartTimeoutMs = 30000;

    VelServerClient(const QString &host, quint16 port, QProcess *process, QObject *parent = nullptr);
    ~VelServerClient() override;

    QProcess *process() const { return m_process; }

  public slots:
    void checkServer();

  private:
    QString m_host;
    quint16 m_port;
    QProcess *m_process;
};

#include "vel_server_client.h"

#include <QDebug>
#include <QTcpSocket>

const char *const VelServerClient::kServerProgram = VEL_SERVER_PROGRAM;

VelServerClient::VelServerClient(const QString &host, quint16 port, QProcess *process, QObject *parent)
    : QObject(parent), m_host(host), m_port(port), m_process(process) {
    m_process->setParent(this);
}

VelServerClient::~VelServerClient() {
    if (m_process->state() == QProcess::NotRunning) return;
#ifdef Q_OS_WIN
    // terminate() reaches a program through its windows and message loop, and the service, a
    // console program, has neither: it is ended at once (it keeps nothing that an end loses, as
    // its files are replaced whole).
    m_process->kill();
#else
    // Ask the service to end before it is killed, so that it gets the chance to do so cleanly.
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) m_process->kill();
#endif
    m_process->waitForFinished(3000);
}

void VelServerClient::checkServer() {
    {
        QTcpSocket socket;
        socket.connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        if (socket.waitForConnected(kProbeTimeoutMs)) {
            qDebug() << "Port is open.";
            return;
        }
    }
    qDebug() << "Port is closed, launching external program...";
    // One service at a time: while the one started last is still running (it may not listen yet),
    // it is not started again.
    if (m_process->state() != QProcess::NotRunning) {
        qDebug() << "Process state:" << m_process->state();
        return;
    }
    m_process->start(QString::fromLatin1(kServerProgram), QStringList(), QIODevice::ReadWrite);
    if (m_process->waitForStarted(kStartTimeoutMs)) {
        qDebug() << "Server started successfully!";
        qDebug() << "Process state:" << m_process->state();
        qDebug() << "Process pid:" << m_process->processId();
    } else {
        qDebug() << "Failed to start the server! Error:" << m_process->errorString();
    }
}

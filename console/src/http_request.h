// The console's client of velserver's management API: one synchronous request at a time on the
// loopback address, to the port that properties.conf names at the moment of the request.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class HttpRequest : public QObject {
    Q_OBJECT

  public:
    // How long a request may take before it counts as unanswered.
    static constexpr int kTimeoutMs = 3000;

    explicit HttpRequest(QObject *parent = nullptr);

    // GET of path: the body when it is an envelope whose "message" is "success", else empty.
    QByteArray getRequest(const QString &path);
    // POST of the object to path: the body as received; empty on time-out, network error or an
    // empty body.
    QByteArray postRequest(const QString &path, const QJsonObject &object);

    QString lastPath() const { return m_path; }

  private:
    QNetworkAccessManager *m_manager;
    QString m_path;

    // Waits in a nested event loop for the reply; an unfinished reply is aborted, never left to
    // arrive later.
    QByteArray await(QNetworkReply *reply);
};

#include "http_request.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "reply_reader.h"
#include "server_port.h"

namespace {

QNetworkRequest requestFor(const QString &path) {
    QUrl url(QStringLiteral("http://%1:%2").arg(QStringLiteral("127.0.0.1")).arg(serverport::read()));
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

}  // namespace

HttpRequest::HttpRequest(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {
    // The service is on this machine: a proxy from the environment must never see its traffic.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

QByteArray HttpRequest::getRequest(const QString &path) {
    m_path = path;
    const QByteArray body = await(m_manager->get(requestFor(path)));
    return reply::isSuccess(body) ? body : QByteArray();
}

QByteArray HttpRequest::postRequest(const QString &path, const QJsonObject &object) {
    m_path = path;
    return await(m_manager->post(requestFor(path), QJsonDocument(object).toJson(QJsonDocument::Indented)));
}

QByteArray HttpRequest::await(QNetworkReply *reply) {
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire 5 % early; the service is given its full time.
    timer.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kTimeoutMs);
    if (!reply->isFinished()) loop.exec();

    QByteArray body;
    if (!reply->isFinished()) {
        // Timed out, or the application is quitting and the loop returned at once.
        if (!timer.isActive()) qDebug() << "Request timed out.";
        reply->disconnect(&loop);
        reply->abort();
    } else if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "Request failed:" << reply->errorString();
    } else {
        body = reply->readAll();
        if (body.isEmpty()) qDebug() << "Response data is empty.";
    }
    timer.stop();
    reply->deleteLater();
    return body;
}

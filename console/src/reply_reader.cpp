/*
 * Parses each reply body again on every call with QJsonDocument and caches nothing. listRows and
 * resultObject both go through the envelope helper, so they are the only readers that can log an
 * unparsable body. isSuccess and failureText parse on their own and stay silent.
 */
#include "reply_reader.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonValue>

namespace reply {

namespace {

// A body that is not a JSON object (invalid text, an array, empty bytes) yields an empty object,
// so each later value() is undefined and reads as its type's default.
QJsonObject envelope(const QByteArray &responseData, bool reportInvalid) {
    const QJsonDocument doc = QJsonDocument::fromJson(responseData);
    if (!doc.isObject() && reportInvalid) qDebug() << "Invalid JSON response";
    return doc.object();
}

}  // namespace

bool isSuccess(const QByteArray &responseData) {
    const QJsonDocument doc = QJsonDocument::fromJson(responseData);
    return doc.isObject() &&
           doc.object().value(QStringLiteral("message")).toString() == QStringLiteral("success");
}

QString failureText(const QString &own, const QByteArray &responseData) {
    const QString text = QStringLiteral("<font color='red'>%1</font>").arg(own);
    // An unparsable body or one without "reason" gives an empty reason, so only the red text is
    // returned.
    const QString reason =
        QJsonDocument::fromJson(responseData).object().value(QStringLiteral("reason")).toString();
    // The reason is the service's plain text, shown as such inside the rich text.
    return reason.isEmpty() ? text : text + QStringLiteral("<br>") + reason.toHtmlEscaped();
}

QJsonArray listRows(const QByteArray &responseData, bool reportInvalid) {
    const QJsonValue result = envelope(responseData, reportInvalid).value(QStringLiteral("result"));
    if (!result.isObject()) {
        qDebug() << "'result' object is missing or malformed.";
        return {};
    }
    const QJsonValue data = result.toObject().value(QStringLiteral("data"));
    if (!data.isArray()) {
        qDebug() << "No 'data' array found in 'result'.";
        return {};
    }
    return data.toArray();
}

QJsonObject resultObject(const QByteArray &responseData, bool reportInvalid) {
    return envelope(responseData, reportInvalid).value(QStringLiteral("result")).toObject();
}

}  // namespace reply

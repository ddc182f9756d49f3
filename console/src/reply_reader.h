// How the console reads the service's JSON envelopes: the success test of a change, and the
// "result" of a list or single-object reply. Every page and dialog reads replies the same way, so
// a reply that is empty or malformed puts the same defaults everywhere.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace reply {

// True when the reply is a JSON object whose "message" is exactly "success".
bool isSuccess(const QByteArray &responseData);

// A failure box's rich text: the console's own red text, then, on a line of its own, the reason
// the service gave for the failure when the reply carries one.
QString failureText(const QString &own, const QByteArray &responseData);

// The elements of "result"/"data", or none. With reportInvalid an unparsable body is reported
// as such before it is read as an empty object (the alarm and manufacturer readers do so).
QJsonArray listRows(const QByteArray &responseData, bool reportInvalid = false);

// "result" of a single-object reply; an empty object when there is none, so that every key
// reads as 0 or the empty text.
QJsonObject resultObject(const QByteArray &responseData, bool reportInvalid = false);

}  // namespace reply

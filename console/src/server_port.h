// The service's port in properties.conf, which the console shares with velserver through their
// common working directory: read before every request, and rewritten by the port dialog.
#pragma once

#include <QByteArray>
#include <QString>

namespace serverport {

// The settings file, relative to the working directory.
inline const char *const kPropertiesFile = "properties.conf";

// SERVER/port; 0 when the file, the key or a valid port number is missing.
quint16 read(const QString &path = QString::fromLatin1(kPropertiesFile));

// The file's bytes with the value of "port" in [SERVER] replaced by port, as velserver finds that
// key (first [SERVER] section, first "port" in it, blanks and a ';' comment kept); every other byte
// is kept. Without such a key one is added at the end of [SERVER] (and the section at the end of
// the file), with the file's own line ends.
QByteArray rewrite(const QByteArray &file, quint16 port);

// Rewrites the file in place of the old one (temporary file, sync, rename). False, with the file
// unchanged, when it cannot be read or written.
bool write(const QString &path, quint16 port);

}  // namespace serverport

#include "server_port.h"

#include <QFile>
#include <QSettings>

#include <string_view>

#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace serverport {

namespace {

// The profile reader's rules: a line ends at CR, LF or another control byte except TAB; CR LF is
// one line end; only spaces before a line's first character are skipped.
bool endsLine(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\0';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

struct Span {
    int begin = 0;
    int end = 0;
};

Span trimmed(const QByteArray &file, Span s) {
    while (s.begin < s.end && isBlank(file[s.begin])) ++s.begin;
    while (s.end > s.begin && isBlank(file[s.end - 1])) --s.end;
    return s;
}

bool equals(const QByteArray &file, Span s, std::string_view text) {
    return std::string_view(file.constData() + s.begin, static_cast<size_t>(s.end - s.begin)) == text;
}

struct Line {
    Span text;     // leading spaces skipped, line end excluded
    int next = 0;  // first byte after the line end
};

Line lineAt(const QByteArray &file, int start) {
    int end = start;
    while (end < file.size() && !endsLine(file[end])) ++end;
    Line line;
    line.next = end;
    if (end < file.size()) {
        line.next = end + 1;
        if (file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n') line.next = end + 2;
    }
    while (start < end && file[start] == ' ') ++start;
    line.text = {start, end};
    return line;
}

QByteArray lineEndOf(const QByteArray &file) {
    const int lf = file.indexOf('\n');
    return lf > 0 && file[lf - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

}  // namespace

quint16 read(const QString &path) {
    const QSettings settings(path, QSettings::IniFormat);
    bool ok = false;
    const uint port = settings.value(QStringLiteral("SERVER/port"), 0).toUInt(&ok);
    return ok && port <= 65535 ? static_cast<quint16>(port) : 0;
}

QByteArray rewrite(const QByteArray &file, quint16 port) {
    const QByteArray number = QByteArray::number(port);
    const QByteArray eol = lineEndOf(file);
    bool inside = false;
    int insertAt = -1;  // after the last non-empty line of [SERVER]
    for (int pos = 0; pos < file.size();) {
        const Line line = lineAt(file, pos);
        pos = line.next;
        const Span text = line.text;
        if (text.begin == text.end) continue;
        if (file[text.begin] == '[') {
            if (inside) break;
            const int close = file.indexOf(']', text.begin);
            inside = close >= 0 && close < text.end &&
                     equals(file, trimmed(file, {text.begin + 1, close}), "SERVER");
            if (inside) insertAt = line.next;
            continue;
        }
        if (!inside) continue;
        insertAt = line.next;
        const int eq = file.indexOf('=', text.begin);
        if (eq < 0 || eq >= text.end) continue;
        const Span key = trimmed(file, {text.begin, eq});
        if (key.begin == key.end || file[key.begin] == '#' || !equals(file, key, "port")) continue;
        // The value is what a read returns: blanks trimmed, cut at a ';' comment.
        Span value = trimmed(file, {eq + 1, text.end});
        const int comment = file.indexOf(';', value.begin);
        if (comment >= 0 && comment < value.end) value = trimmed(file, {value.begin, comment});
        QByteArray out = file;
        out.replace(value.begin, value.end - value.begin, number);
        return out;
    }
    const QByteArray keyLine = "port=" + number + eol;
    if (insertAt >= 0) {
        QByteArray out = file;
        // A last line without its line end gets one first, or the key would run into it.
        if (insertAt == out.size() && !out.isEmpty() && !endsLine(out.back())) {
            out += eol;
            insertAt = out.size();
        }
        out.insert(insertAt, keyLine);
        return out;
    }
    QByteArray out = file;
    if (!out.isEmpty() && !endsLine(out.back())) out += eol;
    return out + "[SERVER]" + eol + keyLine;
}

bool write(const QString &path, quint16 port) {
    const QByteArray name = QFile::encodeName(path);
    std::string content;
    if (!platform::readWholeFile(name.constData(), content)) return false;
    const QByteArray updated = rewrite(QByteArray::fromStdString(content), port);
    return platform::replaceFileAtomically(
               name.toStdString(),
               std::string_view(updated.constData(), static_cast<size_t>(updated.size()))) == 0;
}

}  // namespace serverport

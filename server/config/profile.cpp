#include "config/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/deleters.h"
#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/dirs.h"
#include "platform/read_file.h"

namespace {

// A line ends at CR, LF or any other control byte except TAB; NUL belongs to the line.
bool endsLine(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\0';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One physical line of the file. CR LF counts as one line end, as in the files' native text mode.
struct Line {
    size_t start = 0;       // first byte of the line, leading spaces included
    size_t next = 0;        // first byte after the line end
    std::string_view text;  // leading spaces skipped, at most 1023 characters
};

Line lineAt(std::string_view file, size_t start) {
    size_t end = start;
    while (end < file.size() && !endsLine(file[end])) ++end;
    Line line;
    line.start = start;
    line.next = end;
    if (end < file.size()) {
        line.next = end + 1;
        if (file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n') line.next = end + 2;
    }
    // Longer lines are not supported: the rest of such a line is dropped, never read as a line.
    std::string_view text = file.substr(start, std::min(end - start, kProfileLineMax));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    line.text = text;
    return line;
}

enum class Kind { empty, header, bracket, comment, key, other };

struct Parsed {
    Kind kind = Kind::other;
    std::string_view name;   // section name or key
    std::string_view value;  // trimmed, not yet cut at ';'
};

Parsed parseLine(std::string_view text) {
    Parsed p;
    if (text.empty()) {
        p.kind = Kind::empty;
    } else if (text.front() == '[') {
        const size_t close = text.find(']');
        p.kind = close == std::string_view::npos ? Kind::bracket : Kind::header;
        if (p.kind == Kind::header) p.name = trim(text.substr(1, close - 1));
    } else if (const size_t eq = text.find('='); eq != std::string_view::npos) {
        if (trim(text).front() == '#') {
            p.kind = Kind::comment;
        } else {
            p.kind = Kind::key;
            p.name = trim(text.substr(0, eq));
            p.value = trim(text.substr(eq + 1));
        }
    }
    return p;
}

// The value as a read returns it: a ';' starts a comment.
std::string_view readableValue(std::string_view value) {
    return value.substr(0, value.find(';'));
}

bool fileExists(const char *path) {
    common::FilePtr f(std::fopen(path, "rb"));
    return f != nullptr;
}

bool copyOut(std::string_view value, char *out, size_t outSize) {
    if (value.size() >= outSize) return false;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

bool startsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (name.starts_with(p)) return true;
    return false;
}

// "$NAME\rest" or "%NAME%rest" names a system directory; anything else is returned unchanged.
bool expandValue(std::string_view value, std::string &out) {
    if (value.empty() || (value.front() != '$' && value.front() != '%')) {
        out.assign(value);
        return true;
    }
    std::string_view name, rest;
    if (value.front() == '$') {
        const size_t sep = value.find_first_of("\\/", 1);
        if (sep == std::string_view::npos) return false;
        name = value.substr(1, sep - 1);
        rest = value.substr(sep);
    } else {
        const size_t close = value.find('%', 1);
        if (close == std::string_view::npos) return false;
        name = value.substr(1, close - 1);
        rest = value.substr(close + 1);
    }
    std::string dir;
    if (startsWithAny(name, {"SYSTEM", "SYSTEMDIR", "(SYSTEM)", "(SYSTEMDIR)"})) {
        dir = platform::systemDirectory();
    } else if (startsWithAny(name, {"WINDOWS", "WINDIR", "(WINDOWS)", "(WINDIR)"})) {
        dir = platform::windowsDirectory();
    } else {
        return false;
    }
    if (dir.size() > 259) return false;
    out = dir + std::string(rest);
    return true;
}

// What a read returns for the value part of a key line: trimmed, cut at ';', expanded.
bool valueAsRead(std::string_view value, std::string &out) {
    return expandValue(readableValue(trim(value)), out);
}

// No name or value may carry a byte that could end its line or start another one.
bool safeText(const char *text) {
    for (const char *p = text; *p; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        if (u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

// New lines follow the file's own line ends, so a file keeps the ends it has (an LF file copied to
// Windows stays LF, a CR LF file edited here stays CR LF); a file with no line yet gets the ends
// of this platform's text files.
std::string_view lineEndOf(std::string_view file) {
    const size_t lf = file.find('\n');
    if (lf == std::string_view::npos) return platform::kTextLineEnd;
    return (lf > 0 && file[lf - 1] == '\r') ? "\r\n" : "\n";
}

std::string keyLine(const char *key, const char *value, std::string_view eol) {
    std::string line = std::string(key) + "=" + value;
    line += eol;
    return line;
}

std::string headerLine(const char *section, std::string_view eol) {
    std::string line = std::string("[") + section + "]";
    line += eol;
    return line;
}

int32_t writeFile(const char *path, const std::string &content) {
    return platform::replaceFileAtomically(path, std::string_view(content)) == 0 ? 0 : -1;
}

// The content an in-place rewrite of the key's line leaves: the new line and the rest of the file
// (its trailing blanks removed) written over the old line, padded with spaces when shorter, on
// top of the old bytes (an in-place write never shortens the file).
std::string rewriteLine(std::string_view file, const Line &old, const std::string &newLine) {
    std::string_view tail = file.substr(old.next);
    while (!tail.empty() && isBlank(tail.back())) tail.remove_suffix(1);
    std::string out(file.substr(0, old.start));
    out += newLine;
    out += tail;
    const size_t oldLen = old.next - old.start;
    if (newLine.size() < oldLen) out.append(oldLen - newLine.size(), ' ');
    if (out.size() < file.size()) out += file.substr(out.size());
    return out;
}

// The file's content with key=value set in section, as an in-place rewrite leaves it: the key's
// line rewritten, or a new line last in its section, or the section and the line appended. A key
// that already reads as value leaves the content as it is.
std::string withValue(std::string file, const char *section, const char *key, const char *value) {
    const std::string_view eol = lineEndOf(file);
    const std::string newLine = keyLine(key, value, eol);

    bool inside = section == nullptr;
    size_t noted = 0;  // where the line after the last one looked at starts
    for (size_t pos = 0; pos < file.size();) {
        const Line line = lineAt(file, pos);
        pos = line.next;
        const Parsed p = parseLine(line.text);
        if (p.kind == Kind::empty || !inside) {
            if (!inside) inside = p.kind == Kind::header && p.name == section;
            noted = line.next;
            continue;
        }
        if (line.text.front() == '[') {  // the next section starts: the key goes last in ours
            return file.substr(0, noted) + newLine + file.substr(noted);
        }
        if (p.kind == Kind::key && p.name == key) {
            if (readableValue(p.value) == value) return file;
            return rewriteLine(file, line, newLine);
        }
        noted = line.next;
    }

    // Neither the key nor a following section: append. A last line without its line end gets
    // one first, or the new line would run into the old value.
    if (!file.empty() && !endsLine(file.back())) file += eol;
    if (!inside) file += headerLine(section, eol);
    file += newLine;
    return file;
}

}  // namespace

ProfileSnapshot::ProfileSnapshot(const char *path) {
    readable_ = path && platform::readWholeFile(path, content_);
}

int32_t ProfileSnapshot::getString(const char *section, const char *key, char *out, size_t outSize) const {
    if (!key || !out || outSize == 0 || !readable_) return -1;
    const std::string_view file = content_;

    bool inSection = section == nullptr;
    bool found = false;
    std::string_view value;
    for (size_t pos = 0; pos < file.size();) {
        const Line line = lineAt(file, pos);
        pos = line.next;
        const Parsed p = parseLine(line.text);
        if (!inSection) {
            inSection = p.kind == Kind::header && p.name == section;
            continue;
        }
        if (section && !line.text.empty() && line.text.front() == '[') break;
        if (p.kind == Kind::key && p.name == key) {
            found = true;
            value = p.value;
            break;
        }
    }
    if (!inSection) return -1;
    if (!found) return 0;
    std::string read;
    if (!valueAsRead(value, read)) return -1;
    return copyOut(read, out, outSize) ? 0 : -1;
}

int32_t ProfileSnapshot::getInt(const char *section, const char *key, int32_t *out) const {
    if (!out) return -1;
    char text[kProfileValueSize] = {};
    const int32_t rc = getString(section, key, text, sizeof text);
    if (rc != 0) return rc;
    *out = decimalToInt32(text);
    return 0;
}

int32_t getProfileString(const char *path, const char *section, const char *key, char *out, size_t outSize) {
    if (!path || !key || !out || outSize == 0) return -1;
    return ProfileSnapshot(path).getString(section, key, out, outSize);
}

int32_t getProfileInt(const char *path, const char *section, const char *key, int32_t *out) {
    if (!path || !key || !out) return -1;
    return ProfileSnapshot(path).getInt(section, key, out);
}

int32_t setProfileString(const char *path, const char *section, const char *key, const char *value) {
    if (!key || !value) return -1;
    const ProfileEntry entry{key, value};
    return setProfileStrings(path, section, std::span<const ProfileEntry>(&entry, 1));
}

int32_t setProfileStrings(const char *path, const char *section, std::span<const ProfileEntry> entries) {
    if (!path || (section && !safeText(section))) return -1;
    if (section && std::strlen(section) + 2 > kProfileLineMax) return -1;
    for (const ProfileEntry &e : entries) {
        if (!e.key || !e.value || !safeText(e.key) || !safeText(e.value)) return -1;
        if (std::strlen(e.key) + 1 + std::strlen(e.value) > kProfileLineMax) return -1;
    }
    // A missing file is created; one that exists but cannot be read is never overwritten.
    const bool existed = fileExists(path);
    std::string file;
    if (existed && !platform::readWholeFile(path, file)) return -1;
    std::string content = file;
    for (const ProfileEntry &e : entries) content = withValue(std::move(content), section, e.key, e.value);
    if (existed && content == file) return 0;
    return writeFile(path, content);
}

bool profileValueReadsBack(std::string_view value) {
    if (value.size() > kProfileLineMax) return false;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
    }
    std::string read;
    return valueAsRead(value, read) && read == value;
}

int32_t setProfileInt(const char *path, const char *section, const char *key, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return setProfileString(path, section, key, text);
}

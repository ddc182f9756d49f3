/*
 * Parses a profile held entirely in memory. load reads at most 1 MiB of the file, drops a leading
 * UTF-8 byte-order mark and keeps the text. Every getString or getInt call then rescans that text
 * through find, line by line, with no index built. readDeviceProfile reads four entries of the
 * ZEL_Device section through those getters, each with its own default.
 */
#include "private_profile.h"

#include <cctype>

#include "platform/read_file.h"

namespace zel {

namespace {

constexpr size_t kMaxProfileSize = 1 << 20;  // far beyond any device profile

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<PrivateProfile> PrivateProfile::load(const std::string &path) {
    std::string content;
    // One octet past the limit tells a file that is too large from one that just fits.
    if (!platform::readFileHead(path.c_str(), kMaxProfileSize + 1, content) ||
        content.size() > kMaxProfileSize)
        return std::nullopt;
    // A file shorter than three octets simply fails this comparison and is kept as it is.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    return PrivateProfile(std::move(content));
}

std::optional<std::string_view> PrivateProfile::find(std::string_view section, std::string_view key) const {
    std::string_view rest = content_;
    bool inSection = false, seenSection = false;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        // trim also drops the '\r' of CRLF line ends, so such files match like LF ones.
        std::string_view line = trim(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            // For "[ZEL_Device]", close is 11 and the name is the 10 characters between the
            // brackets. A header with no ']' takes the rest of the line.
            const std::string_view name =
                trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            // Only the first section of a name is read, as Windows does.
            if (inSection) return std::nullopt;
            inSection = !seenSection && sameName(name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!sameName(trim(line.substr(0, eq)), key)) continue;
        std::string_view value = trim(line.substr(eq + 1));
        // Only one pair of matching quotes is removed: 'ab' gives ab, while a value with unmatched
        // quotes such as 'ab" is kept whole.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

std::string PrivateProfile::getString(std::string_view section, std::string_view key, std::string_view def,
                                      size_t bufferSize) const {
    const std::string_view value = find(section, key).value_or(def);
    // A zero bufferSize yields an empty string because there is no room even for the NUL. A
    // bufferSize of 20 keeps at most 19 characters.
    if (bufferSize == 0) return {};
    return std::string(value.substr(0, bufferSize - 1));
}

int32_t PrivateProfile::getInt(std::string_view section, std::string_view key, int32_t def) const {
    const auto value = find(section, key);
    if (!value || value->empty()) return def;
    std::string_view v = *value;
    bool negative = false;
    // A lone sign leaves no digits and gives 0.
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Stopping once n passes INT32_MAX keeps the 64-bit sum from overflowing. The result is
        // then clamped, so "-99999999999" gives -INT32_MAX.
        if (n > INT32_MAX) break;
    }
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int32_t>(negative ? -n : n);
}

DeviceProfile readDeviceProfile(const PrivateProfile &profile) {
    DeviceProfile d;
    d.ip = profile.getString("ZEL_Device", "IP", "", 20);
    d.ipSpare = profile.getString("ZEL_Device", "IP_SPARE", "", 20);
    // Port and timeout fall back to 20 when absent, the same as DeviceProfile's defaults. Each
    // address keeps at most 19 characters.
    d.port = profile.getInt("ZEL_Device", "PORT", 20);
    d.timeout = profile.getInt("ZEL_Device", "TIMEOUT", 20);
    return d;
}

}  // namespace zel

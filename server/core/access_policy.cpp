/*
 * Decides whether an HTTP request may be served. It checks the Host, any absolute-form authority
 * and any Origin against a policy read from the SERVER section of properties.conf.
 * readAccessPolicy records whether the bind address is loopback and splits the allowHosts and
 * allowOrigins lists; checkAccess applies that policy to each request. Names compare
 * case-insensitively in ASCII. A request carrying an Origin is refused on any URL under /mgr/,
 * whatever the origin list says.
 */
#include "core/access_policy.h"

#include <algorithm>

#include "common/log.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "platform/socket.h"

namespace {

constexpr std::string_view kManagementPrefix = "/mgr/";

// ASCII-only folding, so the result does not depend on the locale.
char asciiLower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool listed(const std::vector<std::string> &list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string &entry) { return equalsIgnoringCase(entry, name); });
}

// The name or address part of a Host value, or false when the value is not host[:port].
bool hostPart(std::string_view value, std::string_view &host) {
    std::string_view rest;
    // Bracketed form: "[::1]:8080" gives host "::1" and rest ":8080".
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string_view::npos) return false;
        host = value.substr(1, close - 1);
        rest = value.substr(close + 1);
    } else {
        // Unbracketed text is cut at the first colon: "a:b:c" gives host "a" and rest ":b:c",
        // which then fails the digit test.
        const size_t colon = value.find(':');
        host = value.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    }
    if (host.empty()) return false;
    if (rest.empty()) return true;
    // The port is a colon and at most five digits; a bare ":" passes, since all_of over nothing is
    // true.
    if (rest.front() != ':' || rest.size() > 6) return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string readList(const char *key) {
    char value[kProfileValueSize] = {};
    // A missing key, section or file gives an empty list.
    if (getProfileString(kPropertiesFile, kSectionServer, key, value, sizeof value) != 0) return "";
    return value;
}

}  // namespace

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < text.size()) {
        // Commas, spaces and tabs all separate entries, and empty runs are skipped: "a, b,,c"
        // gives a, b, c.
        const size_t end = std::min(text.find_first_of(", \t", start), text.size());
        if (end > start) entries.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

AccessPolicy readAccessPolicy(const char *bindAddress) {
    AccessPolicy policy;
    policy.loopbackOnly =
        platform::classifyAddress(bindAddress ? bindAddress : "127.0.0.1") == platform::AddressKind::loopback;
    const std::string hosts = readList("allowHosts");
    const std::string origins = readList("allowOrigins");
    policy.allowHosts = splitList(hosts);
    policy.allowOrigins = splitList(origins);
    VEL_LOG(LOG_LEVEL_ALL, "allowHosts %s allowOrigins %s", hosts.c_str(), origins.c_str());
    return policy;
}

bool hostAllowed(const AccessPolicy &policy, std::string_view value) {
    // A request without a Host value passes this check.
    if (value.empty()) return true;
    std::string_view host;
    if (!hostPart(value, host)) return false;
    const platform::AddressKind kind = platform::classifyAddress(host);
    // Loopback hosts pass before loopbackOnly is tested, so local clients are accepted under
    // either binding.
    if (kind == platform::AddressKind::loopback || equalsIgnoringCase(host, "localhost")) return true;
    if (policy.loopbackOnly) return false;
    // Addresses of this machine pass without being listed.
    return kind == platform::AddressKind::thisMachine || listed(policy.allowHosts, host);
}

bool originAllowed(const AccessPolicy &policy, std::string_view origin) {
    return listed(policy.allowOrigins, origin);
}

Access checkAccess(const AccessPolicy &policy, const HttpRequest &r) {
    if (!hostAllowed(policy, r.host)) return Access::foreignHost;
    // An absolute-form target names the host it is meant for as a Host header does.
    if (r.authority[0] != '\0' && !hostAllowed(policy, r.authority)) return Access::foreignHost;
    // Without an Origin the host checks alone decide.
    if (r.origin[0] == '\0') return Access::allowed;
    if (std::string_view(r.url).starts_with(kManagementPrefix)) return Access::originOnManagement;
    // Origins must match a listed entry whole, apart from letter case.
    return originAllowed(policy, r.origin) ? Access::allowed : Access::foreignOrigin;
}

// Who may have the service answer. Trading software, curl and the console send no Origin and are
// served as always; a browser is another matter: any web page the trader opens can make it send
// requests here, and a page whose name is rebound to 127.0.0.1 (DNS rebinding) can even read the
// answers. So a request must name this service in its Host, and a request that carries an Origin
// is served only for an origin the operator listed; management routes serve no browser at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http_parser.h"

struct AccessPolicy {
    // The service listens on a loopback address: only loopback addresses and "localhost" name it.
    bool loopbackOnly = true;
    // SERVER/allowHosts: further names (or addresses) of this machine, honoured once the service
    // listens beyond loopback, where any address of this machine names it as well.
    std::vector<std::string> allowHosts;
    // SERVER/allowOrigins: the web origins (scheme://host[:port]) whose pages may use the crypto API.
    std::vector<std::string> allowOrigins;
};

// The entries of a list setting, separated by commas or blanks.
std::vector<std::string> splitList(std::string_view text);

// The policy for a service listening on bindAddress, with the two lists read from properties.conf
// (empty when the file, the section or the key is missing).
AccessPolicy readAccessPolicy(const char *bindAddress);

// A Host header's value ("name", "name:port", "[v6]:port"); an empty value (no Host header, as from
// HTTP/1.0 clients, which no browser is) is allowed.
bool hostAllowed(const AccessPolicy &policy, std::string_view host);
// An Origin listed in allowOrigins (compared without regard to case).
bool originAllowed(const AccessPolicy &policy, std::string_view origin);

enum class Access {
    allowed,
    foreignHost,
    foreignOrigin,
    originOnManagement,
};
// The verdict on a parsed request.
Access checkAccess(const AccessPolicy &policy, const HttpRequest &r);

/*
 * Checks how the access policy judges a request by its Host header, its absolute-form authority
 * and its Origin header, and how the policy is read from properties.conf. Two fixed policies cover
 * the two ways the service listens. kLoopback admits loopback names only, and its listed host does
 * not count. kOpen honours its listed hosts and origins as well. The expected results show the
 * order of the checks: a foreign host is reported even when the origin is listed, and any origin
 * on a /mgr route is reported even when it is listed.
 */
#include "core/access_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"

namespace {

// The record starts zeroed. Copying at most size - 1 bytes leaves each field's last byte as that
// zero, so a string that is too long is cut and still ends in a NUL.
HttpRequest request(const char *url, const char *host, const char *origin = "") {
    HttpRequest r{};
    std::strncpy(r.url, url, sizeof r.url - 1);
    std::strncpy(r.host, host, sizeof r.host - 1);
    std::strncpy(r.origin, origin, sizeof r.origin - 1);
    return r;
}

// The fields are loopbackOnly, then allowHosts, then allowOrigins, in the order the last test
// reads them back.
const AccessPolicy kLoopback{true, {"trading.lan"}, {}};
const AccessPolicy kOpen{
    false, {"trading.lan", "198.51.100.7"}, {"https://terminal.example", "http://127.0.0.1:3000"}};

}  // namespace

// Loopback names pass under both policies: any 127.x address, localhost in any letter case, and
// [::1] in brackets, each with or without a port. An empty port after the colon also passes. A
// port must be digits only and is refused at six digits. Only one colon may stand outside the
// brackets. A name that merely begins or ends like a loopback name is refused.
TEST(AccessPolicy, HostMustNameThisService) {
    struct Case {
        const char *host;
        bool loopback, open;
    };
    const Case cases[] = {
        {"", true, true},  // no Host header: no browser sent it
        {"127.0.0.1", true, true},
        {"127.0.0.1:8090", true, true},
        {"127.3.4.5:1", true, true},
        {"localhost", true, true},
        {"LocalHost:8090", true, true},
        {"[::1]:8090", true, true},
        {"[::1]", true, true},
        {"localhost:", true, true},
        {"attacker.example", false, false},
        {"attacker.example:8090", false, false},
        {"localhost.attacker.example", false, false},
        {"127.0.0.1.nip.io", false, false},
        {"trading.lan", false, true},  // a listed name counts once the service listens further
        {"TRADING.lan:8090", false, true},
        {"198.51.100.7", false, true},
        {"203.0.113.9", false, false},
        {"localhost:80x", false, false},
        {"localhost:123456", false, false},
        {"localhost:8090:1", false, false},
        {"[::1", false, false},
        {"[::1]x", false, false},
        {":8090", false, false},
        {"local host", false, false},
        {"::1", false, false},  // IPv6 needs its brackets
    };
    // Each row is judged under both policies, so a listed host can be seen passing only under
    // kOpen.
    for (const Case &c : cases) {
        EXPECT_EQ(hostAllowed(kLoopback, c.host), c.loopback) << c.host;
        EXPECT_EQ(hostAllowed(kOpen, c.host), c.open) << c.host;
    }
}

// An absolute-form target's authority is checked as a Host header is, beside the Host header.
TEST(AccessPolicy, AnAbsoluteTargetMustNameThisServiceToo) {
    // The Host header and the authority must both pass. A good Host cannot cover a foreign
    // authority, nor the reverse, and with no Host header the authority alone decides.
    const struct {
        const char *host, *authority;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8090", "127.0.0.1:8090", true},    {"", "localhost", true},
        {"127.0.0.1:8090", "attacker.example", false}, {"", "attacker.example:8090", false},
        {"attacker.example", "127.0.0.1", false},
    };
    for (const auto &c : cases) {
        HttpRequest r = request("/api/info", c.host);
        // The authority is copied in after the record is built, with the same size - 1 bound as
        // the other fields.
        std::strncpy(r.authority, c.authority, sizeof r.authority - 1);
        EXPECT_EQ(checkAccess(kLoopback, r) == Access::allowed, c.allowed) << c.host << " " << c.authority;
    }
}

// A request with no Origin passes under both policies. An origin that is not listed, the literal
// "null" included, is foreignOrigin. Matching ignores letter case but needs the whole origin, so a
// longer name or a trailing slash fails. kLoopback lists no origins, so it refuses every one.
TEST(AccessPolicy, OriginsAreServedOnlyWhenListedAndNeverOnManagement) {
    struct Case {
        const char *url, *host, *origin;
        Access loopback, open;
    };
    const Case cases[] = {
        {"/api/sign", "127.0.0.1:8090", "", Access::allowed, Access::allowed},
        {"/mgr/trader", "127.0.0.1:8090", "", Access::allowed, Access::allowed},
        {"/api/sign", "127.0.0.1:8090", "http://evil.example", Access::foreignOrigin, Access::foreignOrigin},
        {"/api/sign", "127.0.0.1:8090", "null", Access::foreignOrigin, Access::foreignOrigin},
        {"/api/sign", "127.0.0.1:8090", "https://terminal.example", Access::foreignOrigin, Access::allowed},
        {"/api/sign", "127.0.0.1:8090", "HTTPS://Terminal.Example", Access::foreignOrigin, Access::allowed},
        {"/api/sign", "127.0.0.1:8090", "https://terminal.example.evil", Access::foreignOrigin,
         Access::foreignOrigin},
        {"/api/sign", "127.0.0.1:8090", "https://terminal.example/", Access::foreignOrigin,
         Access::foreignOrigin},
        {"/mgr/addTrader", "127.0.0.1:8090", "https://terminal.example", Access::originOnManagement,
         Access::originOnManagement},
        {"/mgr/trader", "localhost", "http://evil.example", Access::originOnManagement,
         Access::originOnManagement},
        {"/api/sign", "attacker.example", "", Access::foreignHost, Access::foreignHost},
        {"/api/sign", "attacker.example", "https://terminal.example", Access::foreignHost,
         Access::foreignHost},
    };
    for (const Case &c : cases) {
        const HttpRequest r = request(c.url, c.host, c.origin);
        EXPECT_EQ(checkAccess(kLoopback, r), c.loopback) << c.url << " " << c.host << " " << c.origin;
        EXPECT_EQ(checkAccess(kOpen, r), c.open) << c.url << " " << c.host << " " << c.origin;
    }
}

TEST(AccessPolicy, ListsAndTheBindAddressComeFromTheSettings) {
    // Commas and whitespace both separate items, and the empty items between them are dropped.
    EXPECT_EQ(splitList(" a, b,,c\td "), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(splitList("").empty());

    vt::TempDir dir;
    const auto previous = std::filesystem::current_path();
    // readAccessPolicy reads properties.conf from the working directory, so the test moves into
    // the temporary directory and moves back before any check runs.
    std::filesystem::current_path(dir.path());
    vt::writeFile(dir.file("properties.conf"),
                  "[SERVER]\nport=8090\nallowHosts=trading.lan, vel.lan\n"
                  "allowOrigins=https://terminal.example http://127.0.0.1:3000\n");
    const AccessPolicy open = readAccessPolicy("0.0.0.0");
    const AccessPolicy loopback = readAccessPolicy("127.0.0.1");
    // With the file gone, the policy shows the defaults: both lists empty.
    std::filesystem::remove(dir.file("properties.conf"));
    const AccessPolicy none = readAccessPolicy(nullptr);
    std::filesystem::current_path(previous);

    EXPECT_FALSE(open.loopbackOnly);
    EXPECT_TRUE(loopback.loopbackOnly);
    EXPECT_EQ(open.allowHosts, (std::vector<std::string>{"trading.lan", "vel.lan"}));
    EXPECT_EQ(open.allowOrigins,
              (std::vector<std::string>{"https://terminal.example", "http://127.0.0.1:3000"}));
    EXPECT_TRUE(none.loopbackOnly);
    EXPECT_TRUE(none.allowHosts.empty() && none.allowOrigins.empty());
}

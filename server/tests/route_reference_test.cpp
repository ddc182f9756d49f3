// docs/api.md against the route table: every route the service serves has its section there, and
// the document names no route the service lacks. A route added, renamed or removed without the
// reference following fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/service_routes.h"

namespace {

using Route = std::pair<std::string, std::string>;  // method, path

std::string readReference() {
    std::ifstream in(VEL_ROUTE_REFERENCE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<Route> servedRoutes() {
    const RouteTables tables = serviceRoutes();
    std::set<Route> routes;
    for (const RouteEntry &row : tables.get) routes.insert({"GET", row.path});
    for (const RouteEntry &row : tables.post) routes.insert({"POST", row.path});
    return routes;
}

// The path that starts at text[at] ("/api/..." or "/mgr/..."), or "" when none does.
std::string pathAt(const std::string &text, size_t at) {
    if (text.compare(at, 5, "/api/") != 0 && text.compare(at, 5, "/mgr/") != 0) return "";
    size_t end = at + 5;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    return end > at + 5 ? text.substr(at, end - at) : "";
}

// The routes a section documents: its heading names each as "`METHOD /path`".
std::set<Route> documentedRoutes(const std::string &reference) {
    std::set<Route> routes;
    std::istringstream lines(reference);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("### ", 0) != 0) continue;
        for (const char *method : {"GET", "POST"}) {
            const std::string opening = std::string("`") + method + " ";
            for (size_t at = line.find(opening); at != std::string::npos; at = line.find(opening, at + 1)) {
                const std::string path = pathAt(line, at + opening.size());
                if (!path.empty() && line.compare(at + opening.size() + path.size(), 1, "`") == 0)
                    routes.insert({method, path});
            }
        }
    }
    return routes;
}

// Every path the text names anywhere, in a heading, a table, an example or a sentence.
std::set<std::string> mentionedPaths(const std::string &reference) {
    std::set<std::string> paths;
    for (size_t at = 0; at < reference.size(); ++at) {
        const std::string path = pathAt(reference, at);
        if (!path.empty()) paths.insert(path);
    }
    return paths;
}

std::string listed(const std::set<Route> &routes) {
    std::string out;
    for (const Route &r : routes) out += "\n  " + r.first + " " + r.second;
    return out;
}

}  // namespace

TEST(RouteReference, DocumentsEveryRouteOfTheTableAndNoOther) {
    const std::string reference = readReference();
    ASSERT_FALSE(reference.empty()) << "cannot read " << VEL_ROUTE_REFERENCE;
    const std::set<Route> served = servedRoutes();
    ASSERT_EQ(served.size(), 34u);
    const std::set<Route> documented = documentedRoutes(reference);

    std::set<Route> missing, extra;
    std::set_difference(served.begin(), served.end(), documented.begin(), documented.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(documented.begin(), documented.end(), served.begin(), served.end(),
                        std::inserter(extra, extra.end()));
    EXPECT_TRUE(missing.empty()) << "routes without a section in docs/api.md:" << listed(missing);
    EXPECT_TRUE(extra.empty()) << "sections of docs/api.md for routes the service lacks:" << listed(extra);
}

// A path named in passing counts too: the reference may point at no route the service lacks, such
// as the wrongly cased /mgr/startCdev, except to say that it gets no answer.
TEST(RouteReference, NamesNoPathTheServiceLacks) {
    const std::string reference = readReference();
    std::set<std::string> servedPaths;
    for (const Route &r : servedRoutes()) servedPaths.insert(r.second);
    const std::set<std::string> unservedButNamed = {"/mgr/startCdev"};  // the example of no answer
    for (const std::string &path : mentionedPaths(reference)) {
        if (unservedButNamed.count(path)) continue;
        EXPECT_TRUE(servedPaths.count(path))
            << "docs/api.md names " << path << ", which the service does not serve";
    }
}

// docs/api.md against the route table: every route the service serves has its section there, and
// the document names no route the service lacks. A route added, renamed or removed without the
// reference following fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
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

// The routes a section documents: its heading names each as "`METHOD /path`".
std::set<Route> documentedRoutes(const std::string &reference) {
    static const std::regex route("`(GET|POST) (/[A-Za-z0-9_/]+)`");
    std::set<Route> routes;
    std::istringstream lines(reference);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("### ", 0) != 0) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), route), end; it != end; ++it)
            routes.insert({(*it)[1], (*it)[2]});
    }
    return routes;
}

// Every path the text names anywhere, in a heading, a table, an example or a sentence.
std::set<std::string> mentionedPaths(const std::string &reference) {
    static const std::regex path("/(api|mgr)/[A-Za-z0-9_]+");
    std::set<std::string> paths;
    for (std::sregex_iterator it(reference.begin(), reference.end(), path), end; it != end; ++it)
        paths.insert(it->str());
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

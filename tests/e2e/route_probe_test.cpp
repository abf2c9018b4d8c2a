#include "server_support.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cctype>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Every operation the served OpenAPI document describes reaches a route of the real binary:
// asked without a credential and with placeholder parameters, none answers 405 (a path served
// for other methods only) or the web client's 404 (no route at all; the only 404 that carries
// the page's content-security-policy header).
namespace tarnwick::e2e {
namespace {

struct Probe {
    std::string method;  // upper case
    std::string pattern; // as documented
    std::string path;    // with placeholders
};

// A value for a path parameter that its schema accepts.
std::string placeholder(const boost::json::object* schema) {
    if (schema != nullptr) {
        if (const auto* format = schema->if_contains("format");
            format != nullptr && *format == "uuid") {
            return "00000000-0000-4000-8000-000000000000";
        }
        if (const auto* type = schema->if_contains("type"); type != nullptr && *type == "integer") {
            return "0";
        }
    }
    return "x";
}

void find_path_schemas(const boost::json::value* parameters,
                       std::map<std::string, const boost::json::object*>& out) {
    if (parameters == nullptr) {
        return;
    }
    for (const auto& parameter : parameters->as_array()) {
        const auto& object = parameter.as_object();
        if (object.at("in") == "path") {
            const auto* schema = object.if_contains("schema");
            out[std::string(object.at("name").as_string())] =
                schema != nullptr ? schema->if_object() : nullptr;
        }
    }
}

std::vector<Probe> probes(const boost::json::object& paths) {
    std::vector<Probe> out;
    for (const auto& [pattern, item] : paths) {
        for (const auto& [method, operation] : item.as_object()) {
            if (method == "parameters") {
                continue;
            }
            std::map<std::string, const boost::json::object*> schemas;
            find_path_schemas(item.as_object().if_contains("parameters"), schemas);
            find_path_schemas(operation.as_object().if_contains("parameters"), schemas);
            std::string path(pattern);
            for (std::size_t open; (open = path.find('{')) != std::string::npos;) {
                const auto close = path.find('}', open);
                const auto name = path.substr(open + 1, close - open - 1);
                const auto found = schemas.find(name);
                path.replace(open, close - open + 1,
                             placeholder(found == schemas.end() ? nullptr : found->second));
            }
            std::string upper(method);
            for (auto& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            out.push_back({upper, std::string(pattern), path});
        }
    }
    return out;
}

TEST(RouteProbe, EveryDocumentedOperationIsServed) {
    ScratchDir work;
    prepare_data_folder(work.path() / "data");
    ServerProcess server(work.path(), {"serve"},
                         with_quality_analysis(base_env(work.path() / "data")));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    const std::string base = "http://" + *address;

    const auto document = boost::json::parse(run_shell("curl -s " + base + "/openapi.json"));
    const auto all = probes(document.at("paths").as_object());
    ASSERT_FALSE(all.empty());

    // One curl run for every operation, in order (each request's options apart, after `next`):
    // a line each, "<status> <content-security-policy or nothing>".
    std::ostringstream config;
    for (const auto& probe : all) {
        config << "url = \"" << base << probe.path << "\"\nrequest = \"" << probe.method
               << "\"\ngloboff\noutput = \"/dev/null\"\nmax-time = 20\nsilent\n"
               << "write-out = \"%{http_code} %header{content-security-policy}\\n\"\nnext\n";
    }
    const auto config_file = work.path() / "probe.curlrc";
    std::ofstream(config_file) << config.str();
    std::istringstream answers(run_shell("curl -q -K '" + config_file.string() + "'"));

    std::size_t served = 0;
    for (const auto& probe : all) {
        std::string line;
        ASSERT_TRUE(std::getline(answers, line))
            << "no answer from " << probe.method << " " << probe.path;
        const std::string status = line.substr(0, line.find(' '));
        const bool page_policy = line.size() > status.size() + 1;
        const bool fallback = status == "404" && page_policy;
        const bool reached = status != "405" && status != "000" && !fallback;
        EXPECT_TRUE(reached) << probe.method << " " << probe.pattern << " (as " << probe.path
                             << ") answered " << line;
        served += reached ? 1 : 0;
    }
    std::cout << served << " of " << all.size() << " operations served\n";

    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

} // namespace
} // namespace tarnwick::e2e

// Every component schema of the served document against its hand-written expectation, and the
// set of component names against the list the document must hold.
//
// Each tests/openapi/components/<Name>.json holds one component as the document must serve it.
// Both sides are compared in canonical form (object members in byte order of their names,
// arrays in their own order), so the files may list keywords in any order while `required`,
// `enum` and every other list keep theirs. A difference names the component and the first
// differing member as a path, e.g. `AlbumItem.properties.year.format`.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "openapi/served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace fs = std::filesystem;

fs::path components_dir() {
    return fs::path(TARNWICK_TEST_FIXTURES).parent_path() / "openapi" / "components";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The member names of an object in byte order.
std::vector<std::string> sorted_keys(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& entry : object) {
        keys.emplace_back(entry.key());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The compact text of a value with every object's members in byte order of their names.
std::string canonical(const boost::json::value& value) {
    if (value.is_object()) {
        const auto& object = value.as_object();
        std::string out = "{";
        bool first = true;
        for (const auto& key : sorted_keys(object)) {
            if (!first) {
                out += ",";
            }
            first = false;
            out +=
                boost::json::serialize(boost::json::value(key)) + ":" + canonical(object.at(key));
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : value.as_array()) {
            if (!first) {
                out += ",";
            }
            first = false;
            out += canonical(element);
        }
        return out + "]";
    }
    return boost::json::serialize(value);
}

// The first member at which `served` differs from `expected`, walking objects in byte order of
// their member names and arrays by index: its path (below `path`) and what differs there.
// Nothing when both are the same in canonical form.
std::optional<std::string> first_difference(const boost::json::value& expected,
                                            const boost::json::value& served,
                                            const std::string& path) {
    if (canonical(expected) == canonical(served)) {
        return std::nullopt;
    }
    if (expected.is_object() && served.is_object()) {
        const auto& want = expected.as_object();
        const auto& got = served.as_object();
        std::set<std::string> names;
        for (const auto& key : sorted_keys(want)) {
            names.insert(key);
        }
        for (const auto& key : sorted_keys(got)) {
            names.insert(key);
        }
        for (const auto& name : names) {
            const std::string member = path + "." + name;
            if (!got.contains(name)) {
                return member + ": missing from the served component (expected " +
                       canonical(want.at(name)) + ")";
            }
            if (!want.contains(name)) {
                return member + ": served but not expected (served " + canonical(got.at(name)) +
                       ")";
            }
            if (auto inner = first_difference(want.at(name), got.at(name), member)) {
                return inner;
            }
        }
    }
    if (expected.is_array() && served.is_array()) {
        const auto& want = expected.as_array();
        const auto& got = served.as_array();
        for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
            const std::string element = path + "[" + std::to_string(i) + "]";
            if (i >= got.size()) {
                return element + ": missing from the served component (expected " +
                       canonical(want[i]) + ")";
            }
            if (i >= want.size()) {
                return element + ": served but not expected (served " + canonical(got[i]) + ")";
            }
            if (auto inner = first_difference(want[i], got[i], element)) {
                return inner;
            }
        }
    }
    return path + ": served " + canonical(served) + ", expected " + canonical(expected);
}

const boost::json::object& served_components() {
    return served::document().at("components").at("schemas").as_object();
}

TEST(ComponentComparison, NamesTheFirstDifferingMember) {
    struct Case {
        const char* expected;
        const char* served;
        const char* difference;
    };
    const Case cases[] = {
        {R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}}})",
         R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}},"type":"object"})", ""},
        {R"({"type":"object","properties":{"a":{"type":"string"},"year":{"type":"integer"}}})",
         R"({"type":"object","properties":{"a":{"type":"string"}}})",
         R"(X.properties.year: missing from the served component (expected {"type":"integer"}))"},
        {R"({"properties":{"year":{"type":"integer","format":"int32"}}})",
         R"({"properties":{"year":{"type":"integer","format":"int64"}}})",
         R"(X.properties.year.format: served "int64", expected "int32")"},
        {R"({"properties":{"n":{"type":"integer","minimum":0}}})",
         R"({"properties":{"n":{"type":"integer","minimum":0.0}}})",
         R"(X.properties.n.minimum: served 0E0, expected 0)"},
        {R"({"required":["b","a"]})", R"({"required":["a","b"]})",
         R"(X.required[0]: served "a", expected "b")"},
        {R"({"required":["a","b"]})", R"({"required":["a"]})",
         R"(X.required[1]: missing from the served component (expected "b"))"},
        {R"({"type":"object"})", R"({"type":"object","nullable":true})",
         R"(X.nullable: served but not expected (served true))"},
        {R"({"type":["string","null"]})", R"({"type":"string"})",
         R"(X.type: served "string", expected ["string","null"])"},
    };
    for (const auto& c : cases) {
        const auto difference =
            first_difference(boost::json::parse(c.expected), boost::json::parse(c.served), "X");
        EXPECT_EQ(difference.value_or(""), c.difference) << c.expected << " / " << c.served;
    }
}

TEST(Components, EachFileMatchesTheServedComponent) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(components_dir())) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << components_dir();
    const auto& served = served_components();
    for (const auto& file : files) {
        const std::string name = file.stem().string();
        if (!served.contains(name)) {
            ADD_FAILURE() << name << ": has a file but the document serves no such component";
            continue;
        }
        boost::system::error_code ec;
        const auto expected = boost::json::parse(read_file(file), ec);
        if (ec) {
            ADD_FAILURE() << file << ": not JSON: " << ec.message();
            continue;
        }
        if (auto difference = first_difference(expected, served.at(name), name)) {
            ADD_FAILURE() << *difference;
        }
    }
}

// The document lists every schema's properties in byte order of their names; the comparison
// above is blind to member order, so this is where that order is held.
TEST(Components, PropertiesAreWrittenInByteOrder) {
    for (const auto& component : served_components()) {
        std::vector<std::pair<std::string, const boost::json::value*>> pending = {
            {std::string(component.key()), &component.value()}};
        while (!pending.empty()) {
            const auto [path, value] = pending.back();
            pending.pop_back();
            if (value->is_array()) {
                for (std::size_t i = 0; i < value->as_array().size(); ++i) {
                    pending.emplace_back(path + "[" + std::to_string(i) + "]",
                                         &value->as_array()[i]);
                }
                continue;
            }
            if (!value->is_object()) {
                continue;
            }
            const auto& object = value->as_object();
            if (const auto* properties = object.if_contains("properties");
                properties != nullptr && properties->is_object()) {
                std::vector<std::string> written;
                for (const auto& property : properties->as_object()) {
                    written.emplace_back(property.key());
                }
                EXPECT_TRUE(std::is_sorted(written.begin(), written.end()))
                    << path << ".properties are not in byte order";
            }
            for (const auto& member : object) {
                pending.emplace_back(path + "." + std::string(member.key()), &member.value());
            }
        }
    }
}

// The keyword order of each schema form as the writer puts it, for the keywords components use.
const std::vector<std::string>& keyword_order(const boost::json::object& schema) {
    static const std::vector<std::string> reference = {"$ref", "description"};
    static const std::vector<std::string> composed = {"oneOf", "allOf", "type", "description"};
    static const std::vector<std::string> array = {"type", "items", "description", "example"};
    static const std::vector<std::string> object = {
        "type", "format", "description", "enum", "required", "properties", "example", "minimum"};
    if (schema.contains("$ref")) {
        return reference;
    }
    if (schema.contains("oneOf") || schema.contains("allOf")) {
        return composed;
    }
    if (schema.contains("items")) {
        return array;
    }
    return object;
}

// Walks a component's schemas (properties, items and the members of compositions) and names
// the first keyword written out of the writer's order, or one no component form has.
void check_keyword_order(const boost::json::value& value, const std::string& path) {
    if (!value.is_object()) {
        return;
    }
    const auto& schema = value.as_object();
    const auto& order = keyword_order(schema);
    std::size_t rank = 0;
    for (const auto& member : schema) {
        const auto at = std::find(order.begin(), order.end(), member.key());
        if (at == order.end()) {
            ADD_FAILURE() << path << "." << member.key() << ": not a keyword of this form";
            continue;
        }
        const auto here = static_cast<std::size_t>(at - order.begin());
        EXPECT_GE(here, rank) << path << "." << member.key() << ": written out of order";
        rank = std::max(rank, here);
    }
    if (const auto* properties = schema.if_contains("properties")) {
        for (const auto& property : properties->as_object()) {
            check_keyword_order(property.value(),
                                path + ".properties." + std::string(property.key()));
        }
    }
    if (const auto* items = schema.if_contains("items")) {
        check_keyword_order(*items, path + ".items");
    }
    for (const char* list : {"oneOf", "allOf"}) {
        if (const auto* members = schema.if_contains(list)) {
            for (std::size_t i = 0; i < members->as_array().size(); ++i) {
                check_keyword_order(members->as_array()[i],
                                    path + "." + list + "[" + std::to_string(i) + "]");
            }
        }
    }
}

TEST(Components, KeywordsAreWrittenInTheWritersOrder) {
    for (const auto& component : served_components()) {
        check_keyword_order(component.value(), std::string(component.key()));
    }
}

TEST(Components, ServedNamesAreExactlyTheExpectedSet) {
    std::istringstream lines(read_file(components_dir() / "expected_names.txt"));
    std::vector<std::string> expected;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            expected.push_back(line);
        }
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(std::adjacent_find(expected.begin(), expected.end(),
                                   [](const std::string& a, const std::string& b) {
                                       return !(a < b);
                                   }) == expected.end())
        << "expected_names.txt must be sorted byte-wise without repeats";

    std::set<std::string> served;
    for (const auto& component : served_components()) {
        served.emplace(component.key());
    }
    const std::set<std::string> wanted(expected.begin(), expected.end());
    std::string missing;
    std::string extra;
    for (const auto& name : wanted) {
        if (served.count(name) == 0) {
            missing += " " + name;
        }
    }
    for (const auto& name : served) {
        if (wanted.count(name) == 0) {
            extra += " " + name;
        }
    }
    // Every component is held to a file of its own, so none can drift unseen.
    std::string without_file;
    for (const auto& name : wanted) {
        if (!fs::exists(components_dir() / (name + ".json"))) {
            without_file += " " + name;
        }
    }
    EXPECT_EQ(without_file, "") << "expected components without a file";
    EXPECT_EQ(missing, "") << "expected but not served";
    EXPECT_EQ(extra, "") << "served but not expected";
    EXPECT_EQ(served.size(), wanted.size());
}

} // namespace
} // namespace tarnwick::openapi

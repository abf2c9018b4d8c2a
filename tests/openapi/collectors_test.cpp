// The components each served operation refers to, against the collector table
// (collectors.tsv beside this file), and the references of the document as a whole: every one
// resolves, and every component is reached from some operation.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/operations.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

constexpr std::string_view kSchemaPrefix = "#/components/schemas/";

struct CollectorRow {
    std::string operation;
    std::string collector;
    std::vector<std::string> components;
};

std::vector<CollectorRow> collector_table() {
    const auto file =
        std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path() / "openapi" / "collectors.tsv";
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::vector<CollectorRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        CollectorRow row;
        std::string components;
        std::getline(fields, row.operation, '\t');
        std::getline(fields, row.collector, '\t');
        std::getline(fields, components);
        std::istringstream names(components);
        for (std::string name; names >> name;) {
            row.components.push_back(name);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every "$ref" under `value`, in document order, appended as written.
void collect_refs(const boost::json::value& value, std::vector<std::string>& out) {
    if (const auto* object = value.if_object()) {
        for (const auto& [key, member] : *object) {
            if (key == "$ref" && member.is_string()) {
                out.emplace_back(member.as_string());
            } else {
                collect_refs(member, out);
            }
        }
    } else if (const auto* array = value.if_array()) {
        for (const auto& element : *array) {
            collect_refs(element, out);
        }
    }
}

std::string component_of(const std::string& ref) {
    return ref.rfind(kSchemaPrefix, 0) == 0 ? ref.substr(kSchemaPrefix.size()) : "(" + ref + ")";
}

// What the served operation of `row` refers to: its request body, then each response in the
// order written (by status), leaving out the 403 that the bearer modifier adds to a write whose
// builder documents none.
std::vector<std::string> served_components(const OperationRow& row) {
    const auto& operation = served::operation(row.path, row.method);
    std::vector<std::string> refs;
    if (const auto* body = operation.if_contains("requestBody")) {
        collect_refs(*body, refs);
    }
    const bool builder_has_403 = row.path_item().responses.entries.contains("403");
    for (const auto& [status, response] : operation.at("responses").as_object()) {
        if (status == "403" && !builder_has_403) {
            continue;
        }
        collect_refs(response, refs);
    }
    std::vector<std::string> names;
    for (const auto& ref : refs) {
        names.push_back(component_of(ref));
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        out += (out.empty() ? "" : " ") + name;
    }
    return out.empty() ? "(none)" : out;
}

TEST(OpenApiCollectorTable, TheTableNamesEveryCatalogueOperationOnce) {
    const auto table = collector_table();
    std::set<std::string> listed;
    for (const auto& row : table) {
        EXPECT_TRUE(listed.insert(row.operation).second) << "listed twice: " << row.operation;
    }
    std::set<std::string> catalogued;
    for (const auto& row : api::document_rows()) {
        catalogued.insert(std::string(row.operation_id));
        EXPECT_TRUE(listed.contains(std::string(row.operation_id)))
            << "not in the collector table: " << row.operation_id;
    }
    for (const auto& name : listed) {
        EXPECT_TRUE(catalogued.contains(name)) << "not in the catalogue: " << name;
    }
    EXPECT_EQ(table.size(), 183u);

    // Operations sharing a collector name the same components; "-" is no collector at all.
    std::map<std::string, const CollectorRow*> first_of;
    for (const auto& row : table) {
        if (row.collector == "-") {
            EXPECT_TRUE(row.components.empty()) << row.operation;
            continue;
        }
        const auto [it, fresh] = first_of.emplace(row.collector, &row);
        if (!fresh) {
            EXPECT_EQ(joined(row.components), joined(it->second->components))
                << row.operation << " shares " << row.collector << " with "
                << it->second->operation;
        }
    }
}

TEST(OpenApiCollectorTable, EachServedOperationRefersToWhatItsCollectorNames) {
    std::map<std::string, std::vector<std::string>> expected;
    for (auto& row : collector_table()) {
        expected[row.operation] = std::move(row.components);
    }
    for (const auto& row : api::document_rows()) {
        const auto found = expected.find(std::string(row.operation_id));
        if (found == expected.end()) {
            continue; // reported by the test above
        }
        EXPECT_EQ(joined(served_components(row)), joined(found->second))
            << row.operation_id << " (" << row.method << " " << row.path << ")";
    }
}

TEST(OpenApiCollectorTable, EveryReferenceResolvesAndEveryComponentIsReached) {
    const auto& document = served::document().as_object();
    const auto& schemas = document.at("components").at("schemas").as_object();

    std::vector<std::string> all;
    collect_refs(served::document(), all);
    ASSERT_FALSE(all.empty());
    for (const auto& ref : all) {
        EXPECT_EQ(ref.rfind(kSchemaPrefix, 0), 0u) << "not a component schema: " << ref;
        EXPECT_TRUE(schemas.contains(component_of(ref))) << "unresolved: " << ref;
    }

    // From the operations, through the references each component nests, every component is
    // reached: none is registered that nothing uses.
    std::vector<std::string> pending;
    collect_refs(document.at("paths"), pending);
    std::set<std::string> reached;
    while (!pending.empty()) {
        const std::string name = component_of(pending.back());
        pending.pop_back();
        if (!schemas.contains(name) || !reached.insert(name).second) {
            continue;
        }
        std::vector<std::string> nested;
        collect_refs(schemas.at(name), nested);
        for (const auto& ref : nested) {
            EXPECT_TRUE(schemas.contains(component_of(ref)))
                << name << " nests the unknown " << ref;
        }
        pending.insert(pending.end(), nested.begin(), nested.end());
    }
    for (const auto& entry : schemas) {
        EXPECT_TRUE(reached.contains(std::string(entry.key())))
            << "no operation reaches " << entry.key();
    }
}

} // namespace
} // namespace tarnwick::openapi

#include "storage/reference_actions.hpp"

#include <algorithm>
#include <stdexcept>

#include <sqlite3.h>

#include "json/writer.hpp"

namespace tarnwick::storage {

namespace {

// A cascade's rows reach the rows that reference them in turn; the schema's chains are short,
// and a chain longer than this is a cycle of cascades.
constexpr int most_depth = 8;

} // namespace

ReferenceActions::ReferenceActions(Connection& connection) {
    struct Key {
        std::string table;
        std::int64_t id = 0;
        std::string parent;
        std::string first_to;   // the parent's column the first pair names ("" for its key)
        std::string first_from; // the referencing table's column of that pair
        std::vector<std::string> columns;
        std::string on_delete;
    };
    std::vector<Key> keys;
    {
        auto stmt = connection.prepare(
            "SELECT m.name, f.id, f.seq, f.\"table\", f.\"from\", f.\"to\", f.on_delete FROM "
            "sqlite_schema m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY "
            "m.name, f.id, f.seq");
        for (Row row : stmt.rows()) {
            const std::string table(row.text(0));
            const std::int64_t id = row.integer(1);
            if (keys.empty() || keys.back().table != table || keys.back().id != id) {
                Key key;
                key.table = table;
                key.id = id;
                key.parent = std::string(row.text(3));
                key.first_to = row.is_null(5) ? std::string() : std::string(row.text(5));
                key.first_from = std::string(row.text(4));
                key.on_delete = std::string(row.text(6));
                keys.push_back(std::move(key));
            }
            keys.back().columns.emplace_back(row.text(4));
        }
    }
    for (auto& key : keys) {
        if (key.first_to.empty()) {
            // The parent's primary key (one column: a key of several is named pair by pair).
            auto stmt =
                connection.prepare("SELECT name FROM pragma_table_info(?) WHERE pk = 1 LIMIT 1");
            stmt.bind(1, key.parent);
            key.first_to = stmt.step() ? std::string(stmt.row().text(0)) : "rowid";
        }
        Reference reference;
        reference.table = key.table;
        reference.column = key.first_from;
        const std::string keyed =
            " WHERE " + quoted_identifier(key.first_from) + " IN (SELECT value FROM json_each(?1))";
        if (key.on_delete == "CASCADE") {
            reference.action = Action::Cascade;
            reference.sql = "DELETE FROM " + quoted_identifier(key.table) + keyed;
        } else if (key.on_delete == "SET NULL") {
            reference.action = Action::SetNull;
            reference.sql = "UPDATE " + quoted_identifier(key.table) + " SET ";
            for (std::size_t n = 0; n < key.columns.size(); ++n) {
                reference.sql +=
                    (n == 0 ? "" : ", ") + quoted_identifier(key.columns[n]) + " = NULL";
            }
            reference.sql += keyed;
        } else {
            // RESTRICT, NO ACTION (and SET DEFAULT, which no table uses): a row that still names
            // a deleted key fails the deletion.
            reference.action = Action::Refuse;
            reference.sql = "SELECT 1 FROM " + quoted_identifier(key.table) + keyed + " LIMIT 1";
        }
        auto [entry, fresh] = tables_.try_emplace(key.parent);
        if (fresh) {
            entry->second.key = key.first_to;
        } else if (entry->second.key != key.first_to) {
            entry->second.key.clear();
        }
        entry->second.references.push_back(std::move(reference));
    }
}

const std::vector<ReferenceActions::Reference>& ReferenceActions::to(std::string_view table) const {
    static const std::vector<Reference> none;
    const auto found = tables_.find(table);
    return found == tables_.end() ? none : found->second.references;
}

void ReferenceActions::rows_deleted(Connection& tx, std::string_view parent,
                                    const std::string& keys,
                                    std::initializer_list<std::string_view> done) const {
    act(tx, parent, keys, done, 0);
}

std::int64_t ReferenceActions::delete_rows(Connection& tx, std::string_view table,
                                           std::string_view column, const std::string& keys) const {
    return delete_rows(tx, table, column, keys, 0);
}

std::int64_t ReferenceActions::delete_rows(Connection& tx, std::string_view table,
                                           std::string_view column, const std::string& keys,
                                           int depth) const {
    if (depth > most_depth) {
        throw std::logic_error("the cascades from " + std::string(table) + " go round");
    }
    const auto found = tables_.find(table);
    std::string sql = "DELETE FROM " + quoted_identifier(table) + " WHERE " +
                      quoted_identifier(column) + " IN (SELECT value FROM json_each(?1))";
    if (found == tables_.end()) {
        return tx.cached(sql).bind(1, keys).run();
    }
    if (found->second.key.empty()) {
        throw std::logic_error("the references to " + std::string(table) +
                               " name different columns of it");
    }
    // The deleted rows' own keys, for the rows that reference them in turn.
    sql += " RETURNING " + quoted_identifier(found->second.key);
    std::string deleted = json::new_buffer();
    std::int64_t count = 0;
    {
        auto stmt = tx.cached(sql);
        stmt.bind(1, keys);
        auto array = json::begin_array(deleted, 1);
        for (Row row : stmt.rows()) {
            ++count;
            if (row.is_null(0)) {
                continue;
            }
            array.next();
            if (row.storage_class(0) == StorageClass::Integer) {
                json::write_i64(deleted, row.integer(0));
            } else {
                json::write_string(deleted, row.text(0));
            }
        }
        json::end_array(array);
    }
    if (count > 0) {
        act(tx, table, deleted, {}, depth + 1);
    }
    return count;
}

void ReferenceActions::act(Connection& tx, std::string_view parent, const std::string& keys,
                           std::initializer_list<std::string_view> done, int depth) const {
    const auto found = tables_.find(parent);
    if (found == tables_.end()) {
        return;
    }
    if (found->second.key.empty()) {
        throw std::logic_error("the references to " + std::string(parent) +
                               " name different columns of it");
    }
    for (const Reference& reference : found->second.references) {
        if (std::find(done.begin(), done.end(), reference.table) != done.end()) {
            continue;
        }
        switch (reference.action) {
        case Action::Cascade:
            delete_rows(tx, reference.table, reference.column, keys, depth);
            break;
        case Action::SetNull:
            tx.cached(reference.sql).bind(1, keys).run();
            break;
        case Action::Refuse: {
            auto stmt = tx.cached(reference.sql);
            stmt.bind(1, keys);
            if (stmt.step()) {
                throw Error("FOREIGN KEY constraint failed: " + reference.table +
                                " names a deleted row of " + std::string(parent),
                            SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY);
            }
            break;
        }
        }
    }
}

} // namespace tarnwick::storage

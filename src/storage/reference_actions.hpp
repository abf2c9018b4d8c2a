#pragma once

// What the schema's foreign keys do when rows are deleted, for a writer that deletes with foreign
// keys off and does it itself, one grouped statement per referencing table: with them on, every
// deleted row sought each table that references its table on its own (a track: some two dozen
// lookups and cascades, a third of the time of its row's deletion). Read from
// `pragma_foreign_key_list` of every table, so a table a later migration adds is acted on too.
//
// Each action runs after the referenced rows are gone, as a cascade does (a trigger of a
// referencing row that looks its parent up finds it gone either way); deleted referencing rows
// have the actions of their own referencers done in turn. The connection's foreign keys are put
// back on by the pool when it comes back (`begin_immediate(db, ForeignKeys::ActedByCaller)`).

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite.hpp"

namespace tarnwick::storage {

class ReferenceActions {
public:
    enum class Action { Cascade, SetNull, Refuse };

    // One foreign key that points at a table, with the statement that does its action for the
    // referenced keys (?1, a JSON array).
    struct Reference {
        std::string table;  // the referencing table
        std::string column; // its column that holds the referenced key
        Action action = Action::Refuse;
        std::string sql;
    };

    // Reads every table's foreign keys on `connection`. A table whose references do not all name
    // the same column of it as their first (the key `rows_deleted` is given) cannot be acted on:
    // `rows_deleted` and `delete_rows` refuse it (std::logic_error).
    explicit ReferenceActions(Connection& connection);

    // The foreign keys that point at `table` (none: an empty list).
    const std::vector<Reference>& to(std::string_view table) const;

    // Does on the caller's transaction what the foreign keys that point at `parent` do for its
    // deleted rows whose keys are the JSON array `keys`: every reference but those of the tables
    // in `done` (which the caller deleted itself, through `delete_rows`). A reference that
    // neither cascades nor sets null fails (storage::Error, a constraint) when a row still names
    // a deleted key, as the foreign key would have.
    void rows_deleted(Connection& tx, std::string_view parent, const std::string& keys,
                      std::initializer_list<std::string_view> done = {}) const;

    // Deletes the rows of `table` whose `column` is one of the JSON array `keys`, then does what
    // the foreign keys pointing at `table` do for them. Answers the rows deleted.
    std::int64_t delete_rows(Connection& tx, std::string_view table, std::string_view column,
                             const std::string& keys) const;

private:
    std::int64_t delete_rows(Connection& tx, std::string_view table, std::string_view column,
                             const std::string& keys, int depth) const;
    void act(Connection& tx, std::string_view parent, const std::string& keys,
             std::initializer_list<std::string_view> done, int depth) const;

    struct Referenced {
        std::string key; // the column every reference names first ("" when they differ)
        std::vector<Reference> references;
    };
    std::map<std::string, Referenced, std::less<>> tables_;
};

} // namespace tarnwick::storage

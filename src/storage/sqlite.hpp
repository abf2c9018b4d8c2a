#pragma once

// A small RAII layer over the SQLite C API: one `Connection` per open database file, `Statement`s
// prepared on it (optionally from the connection's statement cache), and `Row`, the read view of
// the current result row. Every failure throws `storage::Error` carrying SQLite's own message.
//
//     storage::Connection conn(path, {.create = true});
//     auto stmt = conn.cached("SELECT id, name FROM library WHERE id = ?1");
//     stmt.bind(1, id);
//     for (storage::Row row : stmt.rows()) {
//         std::string name{row.text("name")};
//     }
//
// Column values are read with their storage class as SQLite holds it (`Row::storage_class`), so
// decoders above this layer can be strict about the kinds they accept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::storage {

// A database failure. The text is SQLite's message (or the pool's own, for a pool time-out).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int code = 1, int extended_code = 1)
        : std::runtime_error(message), code_(code), extended_code_(extended_code) {}

    // SQLite's primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...); 1 when not from SQLite.
    int code() const noexcept { return code_; }
    int extended_code() const noexcept { return extended_code_; }
    bool is_busy() const noexcept;
    bool is_constraint() const noexcept;

private:
    int code_;
    int extended_code_;
};

// The storage class of a column value as SQLite holds it.
enum class StorageClass { Integer, Real, Text, Blob, Null };

const char* storage_class_name(StorageClass kind) noexcept;

// A table, column, index or trigger name as an SQL identifier: in double quotes, any double quote
// in it doubled.
std::string quoted_identifier(std::string_view name);

class Statement;
class Row;
struct StatementLimits; // statement_limits.hpp: what a running statement answers to
class Connection;

// A connection's prepared statements by their text, looked up by the caller's view of the text.
// An entry stays in the table while its statement is out, marked taken, so that a use costs one
// hash of the text and no copy: taken out and put back, the text was copied twice and hashed
// three times a use, 1.26 µs for a 2 KB text (a track's upsert is one) and 0.13 µs for a short
// one, against 0.40 and 0.05 µs now (bench/statement_cache.cpp).
struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool taken = false;
};
struct StatementTextHash {
    using is_transparent = void;
    // Not noexcept, on purpose: the table then keeps each text's hash in its entry. With a
    // noexcept hash libstdc++ keeps none and hashes the next entry's whole text again at every
    // step of a look-up's walk along a bucket.
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
using StatementCache =
    std::unordered_map<std::string, CachedStatement, StatementTextHash, std::equal_to<>>;

struct OpenOptions {
    bool create = true;     // create the file when it is missing
    bool read_only = false; // open without write access
};

// The tables of the main database that the statements prepared or taken from a cache on this
// thread read, while it lives (what a remembered answer keys on: catalog/remembered.hpp). Found
// by SQLite's authorizer when a statement's text is first seen by the process, and kept for that
// text. One made inside another passes what it saw to the outer one when it ends.
//
//     storage::TablesRead seen;
//     ... reads ...
//     seen.names();   // {"album", "track", "track_fts", ...}
class TablesRead {
public:
    TablesRead() noexcept;
    ~TablesRead();
    TablesRead(const TablesRead&) = delete;
    TablesRead& operator=(const TablesRead&) = delete;

    const std::set<std::string>& names() const noexcept { return names_; }
    // Counts tables read by other means (an answer remembered under them).
    void add(const std::string& table) { names_.insert(table); }
    // Passes nothing on to the outer one: for reads whose every change a table of their own
    // already counts (a number their writers move), so that the answer depends on that table
    // alone. Whatever is read after this call is noted again.
    void forget() noexcept { names_.clear(); }

    // The innermost one of this thread, or null.
    static TablesRead* current() noexcept;

private:
    friend class Connection;
    void note(const Connection& connection, std::string_view sql);

    TablesRead* outer_;
    std::set<std::string> names_;
};

// One open SQLite connection. Not copyable or movable: statements point back to it.
class Connection {
public:
    Connection(const std::string& path, const OpenOptions& options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const noexcept { return db_; }
    const std::string& path() const noexcept { return path_; }

    // Runs one or more statements separated by semicolons; rows are discarded.
    void exec(std::string_view sql);

    // A freshly prepared statement (the SQL must hold exactly one statement).
    Statement prepare(std::string_view sql);
    // A statement from this connection's cache; it goes back (reset, bindings cleared) when the
    // returned object is dropped. Two live statements of the same text are both served.
    Statement cached(std::string_view sql);

    void set_busy_timeout(int milliseconds);
    int64_t changes() const noexcept;
    int64_t last_insert_rowid() const noexcept;
    // True while a transaction is open on this connection.
    bool in_transaction() const noexcept;

    // The number of statements held in the cache right now (tests).
    std::size_t cached_statement_count() const noexcept;

    // Throws `Error` with the connection's current message when `rc` is not a success code.
    void check(int rc) const;

    // True once a statement failed in a way that says this connection cannot go on (an I/O
    // error, a file that is no database or was moved away, no memory): it is closed rather than
    // reused, and a fresh one opened in its place sees the file as it is now.
    bool unusable() const noexcept { return unusable_; }

    // The limits its statements answer to (statement_limits.hpp).
    StatementLimits& limits() const noexcept { return *limits_; }

    // The schema version this connection's change counting was set up for (change_counters.hpp);
    // -1 before. With it, the version of its temporary schema once the counting triggers were
    // in it: a temporary schema dropped or changed beside the storage layer shows in that one.
    std::int64_t counted_schema = -1;
    std::int64_t counted_temp_schema = -1;

private:
    friend class Statement;
    void give_back(CachedStatement& entry) noexcept;
    // Throws the error of a failed call with result code `rc`, noting first whether it leaves
    // the connection unusable.
    [[noreturn]] void fail(int rc, std::string message, int extended) const;

    sqlite3* db_ = nullptr;
    std::string path_;
    StatementCache cache_;
    std::unique_ptr<StatementLimits> limits_;
    mutable bool unusable_ = false;
};

// The current row of a statement. Valid until the statement steps again or is dropped.
class Row {
public:
    explicit Row(const Statement& statement) : statement_(&statement) {}

    int column_count() const noexcept;
    std::string_view column_name(int index) const;
    // The index of a result column by name, or nothing.
    std::optional<int> find_column(std::string_view name) const;
    // The index of a result column by name; throws `Error` "no such column: NAME" when absent.
    int column_index(std::string_view name) const;

    StorageClass storage_class(int index) const;
    StorageClass storage_class(std::string_view name) const {
        return storage_class(column_index(name));
    }
    bool is_null(int index) const { return storage_class(index) == StorageClass::Null; }
    bool is_null(std::string_view name) const { return is_null(column_index(name)); }

    // Raw accessors: SQLite's own conversions apply when the storage class differs.
    int64_t integer(int index) const;
    int64_t integer(std::string_view name) const { return integer(column_index(name)); }
    double real(int index) const;
    double real(std::string_view name) const { return real(column_index(name)); }
    std::string_view text(int index) const;
    std::string_view text(std::string_view name) const { return text(column_index(name)); }
    std::span<const std::byte> blob(int index) const;
    std::span<const std::byte> blob(std::string_view name) const {
        return blob(column_index(name));
    }
    std::vector<uint8_t> blob_bytes(int index) const;

private:
    const Statement* statement_;
};

// A prepared statement. Move-only; finalised (or returned to its connection's cache) on drop.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* handle() const noexcept { return stmt_; }
    Connection& connection() const noexcept { return *connection_; }

    // Binding by 1-based index or by parameter name (":name", "?1", "@name", "$name").
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    // Binds the text without copying it: the caller keeps it unchanged until this statement is
    // run to its end and given back (or finalized), which clears its bindings. For values held in
    // bulk for a multi-row insert, where copying every text took a quarter of a held row's
    // hold and write.
    Statement& bind_unowned(int index, std::string_view text);
    Statement& bind(int index, std::span<const std::byte> blob);
    Statement& bind(int index, const std::vector<uint8_t>& blob);
    Statement& bind(int index, std::nullopt_t);
    Statement& bind_null(int index) { return bind(index, std::nullopt); }
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (value) {
            return bind(index, *value);
        }
        return bind_null(index);
    }
    template <class T>
    Statement& bind(std::string_view name, const T& value) {
        return bind(parameter_index(name), value);
    }
    Statement& bind(std::string_view name, const char* text) {
        return bind(parameter_index(name), std::string_view(text));
    }
    int parameter_index(std::string_view name) const;
    int parameter_count() const noexcept;

    // Advances to the next row: true when a row is available, false when done.
    bool step();
    // Runs the statement to completion, discarding rows; answers the number of rows changed.
    int64_t run();
    // Resets for another run; bindings stay.
    void reset() noexcept;
    void clear_bindings() noexcept;

    // The current row (after `step` answered true).
    Row row() const { return Row(*this); }

    // Iteration over the remaining rows: `for (Row row : stmt.rows())`.
    class RowIterator {
    public:
        RowIterator(Statement* statement, bool done) : statement_(statement), done_(done) {}
        Row operator*() const { return statement_->row(); }
        RowIterator& operator++() {
            done_ = !statement_->step();
            return *this;
        }
        bool operator!=(const RowIterator& other) const { return done_ != other.done_; }

    private:
        Statement* statement_;
        bool done_;
    };
    struct RowRange {
        Statement* statement;
        RowIterator begin() { return RowIterator(statement, !statement->step()); }
        RowIterator end() { return RowIterator(statement, true); }
    };
    RowRange rows() { return RowRange{this}; }

    // The first row's first column as an integer, or nothing when there is no row or it is NULL.
    std::optional<int64_t> scalar_int();
    // The first row's first column as text, or nothing when there is no row or it is NULL.
    std::optional<std::string> scalar_text();

    // Column names of the result (for decoders that index by name).
    int column_index(std::string_view name) const;
    std::optional<int> find_column(std::string_view name) const;

private:
    friend class Connection;
    Statement(Connection& connection, sqlite3_stmt* stmt);
    Statement(Connection& connection, CachedStatement& entry);
    void release() noexcept;

    Connection* connection_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    CachedStatement* cache_entry_ = nullptr; // none when not from the cache
};

} // namespace tarnwick::storage

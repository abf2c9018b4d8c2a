#include "storage/sqlite.hpp"

#include "storage/log_writes.hpp"
#include "storage/statement_limits.hpp"
#include "util/work_limit.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick::storage {

namespace {

// Counts the statements finalized anywhere in the process: a freed statement's memory may hold
// the next one prepared, so a column list remembered for a statement (below) holds only while
// this count stays the same.
std::atomic<std::uint64_t> finalized_statements{0};

void finalize(sqlite3_stmt* stmt) noexcept {
    finalized_statements.fetch_add(1, std::memory_order_acq_rel);
    sqlite3_finalize(stmt);
}

// Statements kept per connection; beyond this a new text's statement is finalized after its use.
constexpr std::size_t kStatementCacheCapacity = 128;

#if defined(__GLIBCXX__)
// See StatementTextHash: an entry that keeps no hash costs a hash of a whole text a step.
static_assert(std::__cache_default<std::string, StatementTextHash>::value,
              "the statement cache keeps each text's hash in its entry");
#endif

// A failure after which the connection cannot go on: its file cannot be read or written, is no
// database (any more), was moved or deleted under it, or SQLite ran out of memory. A fresh
// connection sees the file as it is now; constraint failures, busy waits, interruptions and
// refused writes on a read-only connection leave the connection as good as before.
bool leaves_connection_unusable(int rc, int extended) noexcept {
    switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
        return true;
    default:
        return extended == SQLITE_READONLY_DBMOVED;
    }
}

// Makes SQLite keep no statistics of its memory use: with them on, every allocation in the
// process takes one process-wide mutex, which busy request threads then queue on. Nothing here
// reads those statistics or sets a heap limit that needs them. And keeps every statement's journal
// (the pages one statement of a longer transaction changes, as they were) in memory: SQLite's own
// setting sent any past 64 KiB to a temporary file, and one track's insert, a page of each of the
// track table's two dozen indexes, is past that, so a scan wrote every page it changed twice; the
// scan's batches changed `temp_store` for it, which drops and makes again every change-counting
// trigger of the connection each time. A bound between the two is no choice: SQLite then writes
// the journal to its file in one write past 128 KiB, which fails. No transaction here holds the
// write lock long, so no statement's journal grows large. The settings only take before SQLite
// initialises, so they run once, before the first connection of the process opens.
void configure_sqlite_once() noexcept {
    static const bool configured = [] {
        constexpr int journal_in_memory = -1;
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, journal_in_memory);
        const bool initialized = sqlite3_initialize() == SQLITE_OK;
        // Every connection writes its log through the layer that gathers the frames of a
        // commit into large writes (storage/log_writes.hpp).
        gather_log_writes();
        return initialized;
    }();
    (void)configured;
}

// The tables a statement being prepared reads, while `TablesRead::note` prepares it; null
// otherwise (the authorizer then only answers yes).
thread_local std::vector<std::string>* preparing_reads = nullptr;
thread_local TablesRead* innermost_reads = nullptr;

// A name no table has (and so no counter): what reads that could not all be named carry.
constexpr const char* kUnknownTable = "(unknown)";

int on_authorize(void*, int action, const char* table, const char*, const char* database,
                 const char*) noexcept {
    if (action == SQLITE_READ && preparing_reads != nullptr && table != nullptr &&
        (database == nullptr || std::strcmp(database, "main") == 0) &&
        std::strncmp(table, "sqlite_", 7) != 0) {
        try {
            preparing_reads->emplace_back(table);
        } catch (...) {
            return SQLITE_DENY; // the side preparation fails, and its text is then not kept
        }
    }
    return SQLITE_OK;
}

// The tables each statement text reads, as the authorizer found them; bounded, and forgotten
// whole when full (each is found again by one more preparation).
struct TablesOfText {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<std::string>> tables;
};
constexpr std::size_t kTablesOfTextCapacity = 4096;

TablesOfText& tables_of_text() {
    static auto* instance = new TablesOfText();
    return *instance;
}

} // namespace

namespace {

bool in_schema(const Connection& connection, const std::string& name) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection.handle(),
                           "SELECT 1 FROM main.sqlite_master WHERE name = ?1 AND type IN "
                           "('table', 'view')",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        finalize(stmt);
        return true; // counted as read: without a counter, the answer is then not kept
    }
    sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    finalize(stmt);
    return rc != SQLITE_DONE;
}

} // namespace

TablesRead::TablesRead() noexcept : outer_(innermost_reads) {
    innermost_reads = this;
}

TablesRead::~TablesRead() {
    innermost_reads = outer_;
    if (outer_ != nullptr) {
        try {
            outer_->names_.insert(names_.begin(), names_.end());
        } catch (...) {
            // The outer one's answer then misses tables: it must not be kept.
            outer_->names_.insert(kUnknownTable);
        }
    }
}

TablesRead* TablesRead::current() noexcept {
    return innermost_reads;
}

void TablesRead::note(const Connection& connection, std::string_view sql) {
    auto& known = tables_of_text();
    const std::string text(sql);
    {
        std::lock_guard lock(known.mutex);
        if (const auto it = known.tables.find(text); it != known.tables.end()) {
            names_.insert(it->second.begin(), it->second.end());
            return;
        }
    }
    // Prepared once more beside the caller's statement, with the authorizer listening: it names
    // every table the statement reads, through views and subqueries, as SQLite compiles it.
    std::vector<std::string> found;
    sqlite3_stmt* stmt = nullptr;
    preparing_reads = &found;
    const int rc = sqlite3_prepare_v2(connection.handle(), text.data(),
                                      static_cast<int>(text.size()), &stmt, nullptr);
    preparing_reads = nullptr;
    if (stmt != nullptr) {
        finalize(stmt);
    }
    if (rc != SQLITE_OK) {
        // The caller's own preparation fails the same way, unless the authorizer could not note
        // a table: either way nothing it read may be kept.
        names_.insert(kUnknownTable);
        return;
    }
    // Table-valued functions (json_each, the pragma tables) read as tables of their own, but
    // they are no rows of the database: only what the schema holds counts.
    std::erase_if(found, [&](const std::string& name) { return !in_schema(connection, name); });
    names_.insert(found.begin(), found.end());
    std::lock_guard lock(known.mutex);
    if (known.tables.size() >= kTablesOfTextCapacity) {
        known.tables.clear();
    }
    known.tables.emplace(text, std::move(found));
}

// A connection's limits (statement_limits.hpp). Only the thread using the connection reads or
// changes them, and the connection owns them, so no lock is taken to find them; `ended` alone
// is set from another thread (the pool's, `end_reading`).
struct StatementLimits {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::atomic<bool> ended{false};
    bool on = true;
    bool stopped = false; // the last interruption was the limits' doing
    ProgressCheck extra = nullptr;
    void* extra_context = nullptr;
};

namespace {

int on_progress(void* context) noexcept {
    auto* limits = static_cast<StatementLimits*>(context);
    if (limits->on &&
        ((limits->deadline && std::chrono::steady_clock::now() >= *limits->deadline) ||
         limits->ended.load(std::memory_order_relaxed) || util::work_limit_reached())) {
        limits->stopped = true;
        return 1;
    }
    if (limits->extra != nullptr) {
        return limits->extra(limits->extra_context);
    }
    return 0;
}

} // namespace

void set_deadline(Connection& connection,
                  std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
    connection.limits().deadline = deadline;
}

void end_reading(Connection& connection, bool ended) noexcept {
    connection.limits().ended.store(ended, std::memory_order_relaxed);
}

void honour_limits(Connection& connection, bool on) noexcept {
    connection.limits().on = on;
}

void set_progress_check(Connection& connection, ProgressCheck check, void* context) noexcept {
    StatementLimits& limits = connection.limits();
    limits.extra = check;
    limits.extra_context = check != nullptr ? context : nullptr;
}

bool is_interrupted(const Error& error) noexcept {
    return error.code() == SQLITE_INTERRUPT;
}

bool Error::is_busy() const noexcept {
    return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED;
}

bool Error::is_constraint() const noexcept {
    return code_ == SQLITE_CONSTRAINT;
}

std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
}

const char* storage_class_name(StorageClass kind) noexcept {
    switch (kind) {
    case StorageClass::Integer:
        return "INTEGER";
    case StorageClass::Real:
        return "REAL";
    case StorageClass::Text:
        return "TEXT";
    case StorageClass::Blob:
        return "BLOB";
    case StorageClass::Null:
        return "NULL";
    }
    return "NULL";
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(const std::string& path, const OpenOptions& options)
    : path_(path), limits_(std::make_unique<StatementLimits>()) {
    configure_sqlite_once();
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    if (options.read_only) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE;
        if (options.create) {
            flags |= SQLITE_OPEN_CREATE;
        }
    }
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(message, rc & 0xff, extended);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Every statement looks at its limits now and then, so that a request's work ends with the
    // request however the connection was obtained.
    sqlite3_progress_handler(db_, kLimitCheckPeriod, &on_progress, limits_.get());
    // Set once, before any statement, so that setting it never expires the statements; it only
    // listens while `TablesRead::note` prepares.
    sqlite3_set_authorizer(db_, &on_authorize, nullptr);
}

Connection::~Connection() {
    for (auto& [sql, entry] : cache_) {
        finalize(entry.stmt);
    }
    cache_.clear();
    // The handler goes before the limits it points to do.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_close_v2(db_);
}

void Connection::check(int rc) const {
    int primary = rc & 0xff;
    if (primary != SQLITE_OK && primary != SQLITE_ROW && primary != SQLITE_DONE) {
        fail(rc, sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    }
}

void Connection::fail(int rc, std::string message, int extended) const {
    // The connection's message and extended code are those of the last call that recorded an
    // error, or SQLite's "not an error" after one that succeeded. A call that fails without
    // recording anything (one on a statement that is not there, misused) or a message read
    // after another call on the connection would report that instead of this failure: the
    // code's own text and the code itself are then what is thrown.
    if ((extended & 0xff) != (rc & 0xff)) {
        message = sqlite3_errstr(rc);
        extended = rc;
    }
    if (leaves_connection_unusable(rc, extended)) {
        unusable_ = true;
    }
    // An interruption by the statement limits reads as the deadline's error.
    if ((rc & 0xff) == SQLITE_INTERRUPT && limits_->stopped) {
        limits_->stopped = false;
        throw Error(kDeadlinePassed, SQLITE_INTERRUPT, rc);
    }
    throw Error(message, rc & 0xff, extended);
}

void Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string; the copy is cheap next to the work.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string what = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        fail(rc, std::move(what), sqlite3_extended_errcode(db_));
    }
}

Statement Connection::prepare(std::string_view sql) {
    if (TablesRead* reads = TablesRead::current()) {
        reads->note(*this, sql);
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        fail(rc, sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    }
    if (stmt == nullptr) {
        throw Error("statement is empty");
    }
    return Statement(*this, stmt);
}

Statement Connection::cached(std::string_view sql) {
    const auto found = cache_.find(sql);
    if (found != cache_.end() && !found->second.taken) {
        if (TablesRead* reads = TablesRead::current()) {
            reads->note(*this, sql);
        }
        return Statement(*this, found->second);
    }
    // A text not held yet, or held by a statement still out (a nested use): a fresh statement,
    // kept for the next use only in the first case while there is room.
    Statement fresh = prepare(sql);
    if (found != cache_.end() || cache_.size() >= kStatementCacheCapacity) {
        return fresh;
    }
    auto& made = cache_.emplace(std::string(sql), CachedStatement{fresh.stmt_}).first->second;
    fresh.stmt_ = nullptr;
    return Statement(*this, made);
}

void Connection::give_back(CachedStatement& entry) noexcept {
    sqlite3_reset(entry.stmt);
    sqlite3_clear_bindings(entry.stmt);
    entry.taken = false;
}

void Connection::set_busy_timeout(int milliseconds) {
    check(sqlite3_busy_timeout(db_, milliseconds));
}

int64_t Connection::changes() const noexcept {
    return sqlite3_changes64(db_);
}

int64_t Connection::last_insert_rowid() const noexcept {
    return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const noexcept {
    return sqlite3_get_autocommit(db_) == 0;
}

std::size_t Connection::cached_statement_count() const noexcept {
    return static_cast<std::size_t>(std::count_if(
        cache_.begin(), cache_.end(), [](const auto& entry) { return !entry.second.taken; }));
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Connection& connection, sqlite3_stmt* stmt)
    : connection_(&connection), stmt_(stmt) {}

Statement::Statement(Connection& connection, CachedStatement& entry)
    : connection_(&connection), stmt_(entry.stmt), cache_entry_(&entry) {
    entry.taken = true;
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(std::exchange(other.stmt_, nullptr)),
      cache_entry_(std::exchange(other.cache_entry_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        connection_ = other.connection_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_entry_ = std::exchange(other.cache_entry_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() noexcept {
    if (stmt_ == nullptr) {
        return;
    }
    if (cache_entry_ != nullptr) {
        connection_->give_back(*std::exchange(cache_entry_, nullptr));
    } else {
        finalize(stmt_);
    }
    stmt_ = nullptr;
}

Statement& Statement::bind(int index, int64_t value) {
    connection_->check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    connection_->check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    connection_->check(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_unowned(int index, std::string_view text) {
    connection_->check(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::span<const std::byte> blob) {
    // A zero-length blob must still bind as a blob, not as NULL.
    static const std::byte empty{};
    const void* data = blob.empty() ? &empty : blob.data();
    connection_->check(sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, const std::vector<uint8_t>& blob) {
    return bind(index, std::as_bytes(std::span<const uint8_t>(blob)));
}

Statement& Statement::bind(int index, std::nullopt_t) {
    connection_->check(sqlite3_bind_null(stmt_, index));
    return *this;
}

int Statement::parameter_index(std::string_view name) const {
    int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0) {
        throw Error("no such parameter: " + std::string(name));
    }
    return index;
}

int Statement::parameter_count() const noexcept {
    return sqlite3_bind_parameter_count(stmt_);
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The statement's error is reported by the connection; reset so it can be reused.
    std::string message = sqlite3_errmsg(connection_->handle());
    int extended = sqlite3_extended_errcode(connection_->handle());
    sqlite3_reset(stmt_);
    connection_->fail(rc, std::move(message), extended);
}

int64_t Statement::run() {
    while (step()) {
    }
    int64_t changed = connection_->changes();
    sqlite3_reset(stmt_);
    return changed;
}

void Statement::reset() noexcept {
    sqlite3_reset(stmt_);
}

void Statement::clear_bindings() noexcept {
    sqlite3_clear_bindings(stmt_);
}

std::optional<int64_t> Statement::scalar_int() {
    if (!step() || sqlite3_column_type(stmt_, 0) == SQLITE_NULL) {
        reset();
        return std::nullopt;
    }
    int64_t value = sqlite3_column_int64(stmt_, 0);
    reset();
    return value;
}

std::optional<std::string> Statement::scalar_text() {
    if (!step() || sqlite3_column_type(stmt_, 0) == SQLITE_NULL) {
        reset();
        return std::nullopt;
    }
    std::string value(row().text(0));
    reset();
    return value;
}

namespace {

// The result column names of the statement a thread decoded last. Decoders look every column up
// by name for every row; asking SQLite for each name in turn cost a song row about a thousand
// calls. Kept per thread, so no lock; the list is read again when any statement was finalized
// since (another may now stand at the same address) or the column count changed (prepared again
// after a schema change), and a found name is checked against SQLite's own.
struct ColumnNames {
    const sqlite3_stmt* statement = nullptr;
    std::uint64_t finalized = 0;
    std::vector<std::string> names;

    bool holds(sqlite3_stmt* stmt) const {
        return statement == stmt &&
               finalized == finalized_statements.load(std::memory_order_acquire) &&
               static_cast<int>(names.size()) == sqlite3_column_count(stmt);
    }

    void read(sqlite3_stmt* stmt) {
        statement = stmt;
        finalized = finalized_statements.load(std::memory_order_acquire);
        names.clear();
        const int count = sqlite3_column_count(stmt);
        names.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* column = sqlite3_column_name(stmt, i);
            names.emplace_back(column != nullptr ? column : "");
        }
    }

    std::optional<int> find(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
};

bool named(sqlite3_stmt* stmt, int index, std::string_view name) {
    const char* column = sqlite3_column_name(stmt, index);
    return column != nullptr && name == column;
}

} // namespace

std::optional<int> Statement::find_column(std::string_view name) const {
    thread_local ColumnNames last;
    if (last.holds(stmt_)) {
        if (auto index = last.find(name); index && named(stmt_, *index, name)) {
            return index;
        }
    }
    last.read(stmt_);
    if (auto index = last.find(name); index && named(stmt_, *index, name)) {
        return index;
    }
    return std::nullopt;
}

int Statement::column_index(std::string_view name) const {
    if (auto index = find_column(name)) {
        return *index;
    }
    throw Error("no such column: " + std::string(name));
}

// ---------------------------------------------------------------------------------------------
// Row

int Row::column_count() const noexcept {
    return sqlite3_column_count(statement_->handle());
}

std::string_view Row::column_name(int index) const {
    const char* name = sqlite3_column_name(statement_->handle(), index);
    if (name == nullptr) {
        throw Error("no such column index: " + std::to_string(index));
    }
    return name;
}

std::optional<int> Row::find_column(std::string_view name) const {
    return statement_->find_column(name);
}

int Row::column_index(std::string_view name) const {
    return statement_->column_index(name);
}

StorageClass Row::storage_class(int index) const {
    if (index < 0 || index >= column_count()) {
        throw Error("no such column index: " + std::to_string(index));
    }
    switch (sqlite3_column_type(statement_->handle(), index)) {
    case SQLITE_INTEGER:
        return StorageClass::Integer;
    case SQLITE_FLOAT:
        return StorageClass::Real;
    case SQLITE_TEXT:
        return StorageClass::Text;
    case SQLITE_BLOB:
        return StorageClass::Blob;
    default:
        return StorageClass::Null;
    }
}

int64_t Row::integer(int index) const {
    return sqlite3_column_int64(statement_->handle(), index);
}

double Row::real(int index) const {
    return sqlite3_column_double(statement_->handle(), index);
}

std::string_view Row::text(int index) const {
    auto* data = sqlite3_column_text(statement_->handle(), index);
    int size = sqlite3_column_bytes(statement_->handle(), index);
    if (data == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::span<const std::byte> Row::blob(int index) const {
    const void* data = sqlite3_column_blob(statement_->handle(), index);
    int size = sqlite3_column_bytes(statement_->handle(), index);
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

std::vector<uint8_t> Row::blob_bytes(int index) const {
    auto bytes = blob(index);
    auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
    return std::vector<uint8_t>(first, first + bytes.size());
}

} // namespace tarnwick::storage

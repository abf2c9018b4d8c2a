#pragma once

// Rows of one table held to be written together, as a few multi-row inserts with bound values:
// a statement a row cost a statement's start for each of them, and a JSON array of the rows,
// read back with one JSON extraction a column, parsed every row again once per column, which
// made the extraction most of the insert.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/sqlite.hpp"

namespace tarnwick::catalog {

class HeldRows {
public:
    // `head` is the statement up to VALUES ("INSERT INTO t (a, b)"), `tail` what follows the
    // rows (an ON CONFLICT clause, or nothing); each row has `columns` values.
    HeldRows(std::string_view head, std::size_t columns, std::string_view tail = {});

    template <typename... Values>
    void add(const Values&... values) {
        static_assert(sizeof...(Values) > 0);
        (push(values), ...);
    }

    std::size_t size() const noexcept { return columns_ == 0 ? 0 : values_.size() / columns_; }
    bool empty() const noexcept { return values_.empty(); }

    // Inserts the held rows in the order they were added, and forgets them.
    void write(storage::Connection& transaction);

    // Puts the held rows in the order of their first value, rows of one value in the order they
    // were added: rows led by a random id (a track's), written in that order, walk the trees
    // they go into once from left to right instead of landing on a page at random each.
    void sort_by_first_value();

private:
    using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

    void push(std::nullopt_t) { values_.emplace_back(std::monostate{}); }
    void push(std::int64_t value) { values_.emplace_back(value); }
    void push(int value) { values_.emplace_back(static_cast<std::int64_t>(value)); }
    void push(bool value) { values_.emplace_back(static_cast<std::int64_t>(value ? 1 : 0)); }
    void push(double value) { values_.emplace_back(value); }
    void push(std::string_view value) { values_.emplace_back(std::string(value)); }
    void push(const std::string& value) { values_.emplace_back(value); }
    void push(const char* value) { values_.emplace_back(std::string(value)); }
    template <typename T>
    void push(const std::optional<T>& value) {
        if (value) {
            push(*value);
        } else {
            values_.emplace_back(std::monostate{});
        }
    }

    // The statement for `rows` rows, made once for each power of two written.
    const std::string& statement(std::size_t rows);

    std::string head_;
    std::string tail_;
    std::size_t columns_;
    std::vector<Value> values_;
    std::vector<std::string> statements_;
};

} // namespace tarnwick::catalog

#pragma once

// What every catalogue read shares: the id lists handed to SQL as one JSON array parameter, the
// optional library filter, and the one place where a lower-layer failure becomes
// `ServiceError::Database`.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "storage/database.hpp"
#include "storage/deferred_indexes.hpp"
#include "storage/sqlite.hpp"
#include "util/service_error.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// A JSON array of the ids as lower-case hyphenated texts, in the given order ("[]" when empty),
// read in SQL through "SELECT value FROM json_each(?)". Statement texts never vary with a
// list's length, so each stays prepared in the connection's cache.
std::string id_array(std::span<const util::Uuid> ids);

// A stored id of the usual 36 characters, compared byte by byte as SQLite compares the texts.
// Ids are kept as their texts rather than read into bytes: reading hundreds of thousands of them
// cost more than the statements that give them.
using IdText = std::array<char, 36>;

// The id of a stored text, or nothing when it is not 36 characters long.
inline std::optional<IdText> id_text(std::string_view text) {
    if (text.size() != std::tuple_size_v<IdText>) {
        return std::nullopt;
    }
    IdText id;
    std::memcpy(id.data(), text.data(), id.size());
    return id;
}

inline int compare(const IdText& a, const IdText& b) {
    return std::memcmp(a.data(), b.data(), a.size());
}

// The last 32 characters folded as four words: an id's digits vary there, and a general string
// hash of all 36 cost a third of the genre list's counting.
// A whole order's ids, kept to cut deep pages from: the first column of every row a statement
// answers, in its order. They are written into a JSON array as they are, so `usable` is false
// (and `ids` empty) when a row's id holds anything but the characters of an id.
struct OrderIds {
    bool usable = true;
    std::vector<IdText> ids;
};
OrderIds read_order_ids(storage::Statement& stmt);

struct IdTextHash {
    std::size_t operator()(const IdText& id) const noexcept {
        std::uint64_t words[4];
        std::memcpy(words, id.data() + id.size() - sizeof words, sizeof words);
        std::uint64_t value = 0;
        for (const std::uint64_t word : words) {
            value = (value ^ word) * 0x9E3779B97F4A7C15ull;
        }
        return static_cast<std::size_t>(value ^ (value >> 29));
    }
};

// The library filter, bound twice as "(? IS NULL OR x IN (SELECT value FROM json_each(?)))":
// nothing (NULL) when no library was named, otherwise the id array.
std::optional<std::string> library_filter(std::span<const util::Uuid> library_ids);

// The genre filter of a list: the canonical form of the text when the list orders by genre
// (Invalid when no text was given), nothing for every other list.
std::optional<std::string> list_genre(bool by_genre, const std::optional<std::string>& genre);

// The bounds of a list ordered by year, read as the range between them (an absent `from` is
// the smallest, an absent `to` the largest value); `descending` when `from` came above `to`.
struct YearRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool descending = false;
};
YearRange year_range(std::optional<std::int64_t> from, std::optional<std::int64_t> to);

// Binds a list page after the account and the library filter twice, from parameter 4: the
// genre when there is one, the year range when there is one, then limit and offset.
void bind_page(storage::Statement& stmt, const std::optional<std::string>& genre,
               const std::optional<YearRange>& years, std::int64_t limit, std::int64_t offset);

// The page statements of a list with one tail per ordering, built once by the caller: each tail
// wrapped, then the descending by-year tail last.
template <std::size_t N>
std::array<std::string, N + 1> page_statements(const std::array<std::string_view, N>& tails,
                                               std::string_view descending_years,
                                               std::string (*wrap)(std::string_view)) {
    std::array<std::string, N + 1> out;
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = wrap(tails[i]);
    }
    out[N] = wrap(descending_years);
    return out;
}

// The first row of a statement decoded by `T::from_row`, or nothing when there is none.
template <class T>
std::optional<T> first_row(storage::Statement& stmt) {
    if (!stmt.step()) {
        return std::nullopt;
    }
    return T::from_row(stmt.row());
}

// A uniform random sample of `count` rows in random order, drawn by row number: a uniformly
// random row number of the table (`rows_sql` answers its largest, "SELECT COALESCE(MAX(rowid),
// 0) FROM <table>") is tried until one names a row that qualifies and was not drawn yet, for each
// row of the sample. Every qualifying row has one row number, so each draw is uniform over those
// not drawn yet: the sample is uniform and its order random, as from sorting every qualifying row
// by a random key, at a cost of a few row look-ups per row instead of a pass over all of them.
// When the rows that qualify are too sparse (a small library beside large ones, a rare genre),
// the tries run out and nothing is answered: the caller sorts instead; so too when a drawn id
// does not read as a UUID. `accept` answers the id of
// the row at the row number bound as parameter `at` when it qualifies; `bind` binds the others.
// Each thread draws from its own generator, seeded from the system's randomness.
std::optional<std::vector<util::Uuid>>
draw_by_row(storage::Connection& conn, std::string_view rows_sql, const std::string& accept,
            const std::function<void(storage::Statement&)>& bind, int at, std::int64_t count);

// Runs a read and reports a failing statement, an undecodable row or an unavailable pool as
// `ServiceError::Database` with the lower layer's text; service errors pass unchanged. A read
// whose statement met an index dropped after its check runs again, once
// (`storage::read_past_index_drops`).
template <class Read>
decltype(auto) guarded(Read&& read) {
    try {
        return storage::read_past_index_drops(read);
    } catch (const storage::Error& e) {
        throw util::ServiceError::database(e.what());
    }
}

// Runs a statement on a pooled connection and decodes its rows with `collect`, gives that
// connection back, then completes the rows with `attach` on a second one: a pool of one
// connection serves the whole read. The rows keep the statement's order.
template <class T>
std::vector<T>
rows_then_relations(const storage::Database& db, const util::Uuid& account, const std::string& sql,
                    const std::function<void(storage::Statement&)>& bind,
                    std::vector<T> (*collect)(storage::Statement&),
                    void (*attach)(storage::Connection&, std::span<T>, const util::Uuid&)) {
    return guarded([&] {
        std::vector<T> items;
        {
            auto conn = db.acquire();
            auto stmt = conn->cached(storage::without_deferred_indexes(*conn, sql));
            bind(stmt);
            items = collect(stmt);
        }
        if (!items.empty()) {
            auto conn = db.acquire();
            attach(*conn, items, account);
        }
        return items;
    });
}

} // namespace tarnwick::catalog

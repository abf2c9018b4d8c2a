#include "catalog/read_support.hpp"

#include <algorithm>
#include <limits>
#include <random>
#include <unordered_set>

#include "core/names.hpp"
#include "json/writer.hpp"

namespace tarnwick::catalog {

std::string id_array(std::span<const util::Uuid> ids) {
    std::string out;
    out.reserve(2 + ids.size() * 39);
    auto array = json::begin_array(out, ids.size());
    for (const auto& id : ids) {
        array.next();
        out += '"';
        json::write_uuid(out, id); // bare digits and hyphens: nothing to escape
        out += '"';
    }
    json::end_array(array);
    return out;
}

namespace {

constexpr std::int64_t kDrawTriesPerRow = 32;
constexpr std::int64_t kDrawTriesFloor = 256;

} // namespace

std::optional<std::vector<util::Uuid>>
draw_by_row(storage::Connection& conn, std::string_view rows_sql, const std::string& accept,
            const std::function<void(storage::Statement&)>& bind, int at, std::int64_t count) {
    std::int64_t rows = 0;
    {
        auto stmt = conn.cached(rows_sql);
        if (stmt.step()) {
            rows = stmt.row().integer(0);
        }
    }
    std::vector<util::Uuid> out;
    if (rows == 0) {
        return out;
    }
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::int64_t> pick(1, rows);
    std::unordered_set<std::int64_t> drawn;
    auto stmt = conn.cached(accept);
    bind(stmt);
    for (std::int64_t tries = count * kDrawTriesPerRow + kDrawTriesFloor;
         static_cast<std::int64_t>(out.size()) < count; --tries) {
        if (tries == 0) {
            return std::nullopt;
        }
        const std::int64_t row = pick(random);
        if (drawn.contains(row)) {
            continue;
        }
        stmt.reset();
        stmt.bind(at, row);
        if (stmt.step()) {
            // An id stored in another form than the written one is left to the caller's sort.
            const auto id = util::Uuid::parse(stmt.row().text(0));
            if (!id) {
                return std::nullopt;
            }
            drawn.insert(row);
            out.push_back(*id);
        }
    }
    return out;
}

std::optional<std::string> library_filter(std::span<const util::Uuid> library_ids) {
    if (library_ids.empty()) {
        return std::nullopt;
    }
    return id_array(library_ids);
}

std::optional<std::string> list_genre(bool by_genre, const std::optional<std::string>& genre) {
    if (!by_genre) {
        return std::nullopt;
    }
    if (!genre) {
        throw util::ServiceError::invalid();
    }
    return core::scanner::canonical_name(*genre);
}

YearRange year_range(std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
    const std::int64_t first = from.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t last = to.value_or(std::numeric_limits<std::int64_t>::max());
    return {std::min(first, last), std::max(first, last), first > last};
}

void bind_page(storage::Statement& stmt, const std::optional<std::string>& genre,
               const std::optional<YearRange>& years, std::int64_t limit, std::int64_t offset) {
    int next = 4;
    if (genre) {
        stmt.bind(next++, *genre);
    }
    if (years) {
        stmt.bind(next, years->low).bind(next + 1, years->high);
        next += 2;
    }
    stmt.bind(next, limit).bind(next + 1, offset);
}

OrderIds read_order_ids(storage::Statement& stmt) {
    OrderIds out;
    for (storage::Row row : stmt.rows()) {
        const auto id = id_text(row.text(0));
        if (!id || !std::all_of(id->begin(), id->end(), [](char c) {
                return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                       (c >= 'A' && c <= 'F');
            })) {
            out.usable = false;
            out.ids.clear();
            break;
        }
        out.ids.push_back(*id);
    }
    return out;
}

} // namespace tarnwick::catalog

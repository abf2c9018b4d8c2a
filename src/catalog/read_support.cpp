#include "catalog/read_support.hpp"

#include <algorithm>
#include <limits>

#include "core/names.hpp"
#include "json/writer.hpp"

namespace tarnwick::catalog {

std::string id_array(std::span<const util::Uuid> ids) {
    std::string out;
    out.reserve(2 + ids.size() * 39);
    auto array = json_out::begin_array(out, ids.size());
    for (const auto& id : ids) {
        array.next();
        out += '"';
        json_out::write_uuid(out, id); // bare digits and hyphens: nothing to escape
        out += '"';
    }
    json_out::end_array(array);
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
        throw ServiceError::invalid();
    }
    return scanner::canonical_name(*genre);
}

YearRange year_range(std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
    const std::int64_t first = from.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t last = to.value_or(std::numeric_limits<std::int64_t>::max());
    return {std::min(first, last), std::max(first, last), first > last};
}

void bind_page(database::Statement& stmt, const std::optional<std::string>& genre,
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

} // namespace tarnwick::catalog

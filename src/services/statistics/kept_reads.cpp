// The reads the kept statistics share: the tables' change counters, the plays logged since, and
// the artists' pictures shown with an answer.

#include "services/statistics/kept_parts.hpp"
#include "services/statistics/statistics_kept.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/decode.hpp"

namespace tarnwick::services::statistics {

namespace {

// The picture shown with each artist of ?1: the chosen portrait, else the artist's own.
constexpr const char* kArtwork =
    "SELECT j.value AS id, COALESCE((SELECT c.artwork_hash FROM artist_image_choice c WHERE "
    "c.artist_id=j.value AND c.kind='portrait'), (SELECT a.artwork_hash FROM artist a WHERE "
    "a.id=j.value)) AS artwork_hash FROM json_each(?1) j";
constexpr const char* kSerials = "SELECT name, serial FROM table_change";

} // namespace

Serials read_serials(Connection& conn) {
    Serials out;
    auto stmt = conn.cached(kSerials);
    while (stmt.step()) {
        const Row row = stmt.row();
        out.emplace(std::string(row.text(0)), row.integer(1));
    }
    return out;
}

bool serials_stand(const KeptSerials& kept, const Serials& now) {
    for (const auto& [name, serial] : kept) {
        const auto it = now.find(name);
        if (it == now.end() || it->second != serial) {
            return false;
        }
    }
    return true;
}

NewPlays new_plays(Connection& conn, std::int64_t after, const std::string& account,
                   std::int64_t from) {
    NewPlays out;
    out.last_id = after;
    auto stmt = conn.cached(kNewPlays);
    stmt.bind(1, after);
    stmt.bind(2, kMostNewPlays + 1);
    while (stmt.step()) {
        const Row row = stmt.row();
        ++out.logged;
        out.last_id = row.integer(0);
        if (row.integer(3) != 1) {
            continue;
        }
        ++out.submitted;
        if (row.text(1) == account && row.integer(4) >= from) {
            out.mine.push_back({storage::decode_uuid(row.text(2)), row.integer(4)});
        }
    }
    return out;
}

// Each artist's picture, read afresh for every answer (a picture chosen leaves the counts as
// they are).
void read_artwork(Connection& conn, std::vector<TopArtist>& artists) {
    if (artists.empty()) {
        return;
    }
    std::vector<Uuid> ids;
    for (const auto& artist : artists) {
        ids.push_back(artist.id);
    }
    std::unordered_map<Uuid, std::optional<std::string>, util::UuidHash> found;
    auto stmt = conn.cached(kArtwork);
    stmt.bind(1, id_json(ids));
    while (stmt.step()) {
        const Row row = stmt.row();
        found.insert_or_assign(storage::decode_uuid(row.text(0)),
                               row.is_null(1) ? std::nullopt
                                              : std::optional(std::string(row.text(1))));
    }
    for (auto& artist : artists) {
        if (const auto it = found.find(artist.id); it != found.end()) {
            artist.artwork_hash = it->second;
        }
    }
}

} // namespace tarnwick::services::statistics

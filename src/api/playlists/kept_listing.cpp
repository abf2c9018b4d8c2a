#include "api/playlists/kept_listing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/playlists/playlist_json.hpp"
#include "catalog/songs.hpp"
#include "json/writer.hpp"
#include "services/playlists/playlists.hpp"
#include "storage/sqlite.hpp"

namespace tarnwick::api::playlists {

namespace {

// One listing's text with what it was written from: the counters of the tables it was read
// from but the marks' tables, and each of its songs (in id order) with the bytes of its marks.
struct KeptListing {
    std::vector<std::string> tables;
    std::vector<std::int64_t> serials;
    std::vector<util::Uuid> songs;
    std::vector<std::uint32_t> mark_lengths;
    std::string marks;
    std::shared_ptr<const http::KeptAnswer> answer;

    std::size_t bytes() const noexcept {
        return answer->text->size() + marks.size() + songs.size() * sizeof(util::Uuid);
    }
};

// Past this many listings, or this many bytes of them together, the kept listings start over.
// The answer a route remembers is the same text, so the route's own listing costs nothing more.
constexpr std::size_t kKeptListings = 8;
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

using Key = std::tuple<std::string, std::string, bool>;

// Kept per database file (named by its path: it is replaced only by a restore, which runs with
// the server stopped, and a start moves every counter). The mutex guards the map, never a read.
struct ListingKeep {
    std::mutex mutex;
    std::map<Key, std::shared_ptr<const KeptListing>> kept;
};

ListingKeep& listing_keep() {
    static ListingKeep keep;
    return keep;
}

// The tables the reader's marks on a song come from (its star, rating and plays): the listing
// depends on them only through its songs' marks, which are compared instead. A table the marks
// came to be read from and this list missed would count among the listing's other tables,
// which only ends the kept listing sooner.
constexpr std::array<std::string_view, 3> kMarkTables = {"play_summary", "user_rating",
                                                         "user_star"};

bool is_mark_table(const std::string& table) {
    return std::find(kMarkTables.begin(), kMarkTables.end(), table) != kMarkTables.end();
}

void mark_lengths_of(const catalog::songs::SongTexts& texts, std::vector<std::uint32_t>& lengths) {
    lengths.clear();
    lengths.reserve(texts.places.size());
    for (const auto& place : texts.places) {
        lengths.push_back(static_cast<std::uint32_t>(place.length));
    }
}

// Whether the songs' marks read now are the ones the listing was written with: the same songs,
// each with the same bytes. Every place of kept texts holds only its marks in `text`.
bool same_marks(const KeptListing& kept, const catalog::songs::SongTexts& now) {
    if (now.places.size() != kept.songs.size() || now.text != kept.marks) {
        return false;
    }
    for (std::size_t k = 0; k < now.places.size(); ++k) {
        if (now.places[k].id != kept.songs[k] || now.places[k].bare.empty() ||
            now.places[k].length != kept.mark_lengths[k]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::shared_ptr<const http::KeptAnswer>
listing_answer(const storage::Database& db, storage::Connection& conn, const util::Uuid& reader,
               bool include_public,
               std::shared_ptr<const storage::VerifiedCache::Counters> counters_before) {
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    const bool in_transaction = conn.in_transaction();
    const auto before = cache == nullptr                         ? nullptr
                        : in_transaction && counters_before ? counters_before
                                                               : cache->counters(true);
    const bool may_keep = before && (!in_transaction || counters_before);
    const Key key{conn.path(), reader.to_string(), include_public};

    std::shared_ptr<const KeptListing> kept;
    if (before) {
        std::lock_guard lock(listing_keep().mutex);
        if (const auto at = listing_keep().kept.find(key); at != listing_keep().kept.end()) {
            kept = at->second;
        }
    }
    if (kept) {
        const auto then = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (then && *then == kept->serials) {
            if (auto* outer = storage::TablesRead::current()) {
                for (const auto& table : kept->tables) {
                    outer->add(table);
                }
            }
            // The marks as they stand now; the texts' own tables go to the enclosing read.
            const catalog::songs::SongTexts marks = catalog::songs::load_song_texts(
                db, conn, kept->songs, reader, in_transaction ? before : nullptr);
            // The listing's other tables stood through that read too (and so, inside the
            // caller's transaction, whose view may be newer than the counters taken before it,
            // they are the view's): the listing with these marks is the listing now.
            const auto now = cache->serials(kept->tables, true);
            if (now && *now == kept->serials && same_marks(*kept, marks)) {
                return kept->answer;
            }
        }
    }

    services::playlists::PlaylistListing listing;
    std::vector<std::string> tables;
    {
        storage::TablesRead seen;
        listing = services::playlists::read_playlist_texts(db, conn, reader, include_public,
                                                           in_transaction ? before : nullptr);
        for (const auto& table : seen.names()) {
            if (!is_mark_table(table)) {
                tables.push_back(table);
            }
        }
    }
    std::string out = json::json_out::new_buffer();
    json_writers::write_list(out, listing);
    auto answer = std::make_shared<const http::KeptAnswer>(std::move(out));
    // Kept only with songs whose texts hold their marks alone, and under counters that stood
    // through the whole read.
    const bool marks_alone =
        std::all_of(listing.texts.places.begin(), listing.texts.places.end(),
                    [](const catalog::songs::SongTexts::Place& place) { return !place.bare.empty(); });
    if (!may_keep || tables.empty() || !marks_alone || !listing.songs.empty()) {
        return answer;
    }
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto now = cache->serials(tables, true);
    if (!then || !now || *then != *now) {
        return answer;
    }
    auto next = std::make_shared<KeptListing>();
    next->tables = std::move(tables);
    next->serials = *then;
    next->songs.reserve(listing.texts.places.size());
    for (const auto& place : listing.texts.places) {
        next->songs.push_back(place.id);
    }
    mark_lengths_of(listing.texts, next->mark_lengths);
    next->marks = std::move(listing.texts.text);
    next->answer = answer;
    const std::size_t bytes = next->bytes();
    std::lock_guard lock(listing_keep().mutex);
    auto& all = listing_keep().kept;
    std::size_t total = bytes;
    for (const auto& [other, held] : all) {
        total += other == key ? 0 : held->bytes();
    }
    if (total > kKeptBytes || (!all.contains(key) && all.size() >= kKeptListings)) {
        all.clear();
    }
    if (bytes <= kKeptBytes) {
        all.insert_or_assign(key, std::move(next));
    }
    return answer;
}

} // namespace tarnwick::api::playlists

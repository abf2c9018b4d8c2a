#include "api/playlists/kept_listing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/playlists/playlist_json.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "services/playlists/playlists.hpp"
#include "storage/sqlite.hpp"
#include "json/writer.hpp"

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
    // The counters of the marks' tables (`kMarkTables`' order) the listing was written under,
    // and the reader's stars and ratings of its songs then: after a commit to those two tables
    // alone, these are compared with the same rows read again, without the songs' texts.
    std::optional<std::vector<std::int64_t>> mark_serials;
    std::vector<std::pair<util::Uuid, std::int64_t>> stars;
    std::vector<std::pair<util::Uuid, std::int64_t>> ratings;

    std::size_t bytes() const noexcept {
        return answer->text->size() + marks.size() + songs.size() * sizeof(util::Uuid);
    }
};

// The tables the reader's marks on a song come from (its star, rating and plays): the listing
// depends on them only through its songs' marks, which are compared instead. A table the marks
// came to be read from and this list missed would count among the listing's other tables,
// which only ends the kept listing sooner.
constexpr std::array<std::string_view, 3> kMarkTables = {"play_summary", "user_rating",
                                                         "user_star"};

bool is_mark_table(const std::string& table) {
    return std::find(kMarkTables.begin(), kMarkTables.end(), table) != kMarkTables.end();
}

const std::vector<std::string>& mark_tables() {
    static const std::vector<std::string> tables(kMarkTables.begin(), kMarkTables.end());
    return tables;
}

// The reader's marks of one table on the listing's songs (`songs`, in id order), in id order.
std::vector<std::pair<util::Uuid, std::int64_t>> own_marks(storage::Connection& conn,
                                                           const util::Uuid& reader,
                                                           services::playlists::OwnMark mark,
                                                           const std::vector<util::Uuid>& songs) {
    return services::playlists::own_track_marks(conn, reader, mark, songs);
}

// Whether the listing holds with the marks' tables as they stand: the plays unmoved, and the
// stars and ratings unmoved or the same for its songs. Nothing when this cannot be told without
// the songs' texts (a play, or no counters kept).
std::optional<bool> same_stars_and_ratings(const KeptListing& kept, storage::Connection& conn,
                                           const util::Uuid& reader,
                                           const storage::VerifiedCache::Counters& before,
                                           const storage::VerifiedCache& cache) {
    const auto then = storage::VerifiedCache::serials_in(before, mark_tables());
    if (!kept.mark_serials || !then || (*then)[0] != (*kept.mark_serials)[0]) {
        return std::nullopt;
    }
    std::array<bool, 3> read_again{};
    if ((*then)[1] != (*kept.mark_serials)[1]) {
        read_again[1] = true;
        if (own_marks(conn, reader, services::playlists::OwnMark::Rating, kept.songs) !=
            kept.ratings) {
            return false;
        }
    }
    if ((*then)[2] != (*kept.mark_serials)[2]) {
        read_again[2] = true;
        if (own_marks(conn, reader, services::playlists::OwnMark::Star, kept.songs) != kept.stars) {
            return false;
        }
    }
    // The tables not read again stood since the listing was kept.
    const auto now = cache.serials(mark_tables(), true);
    if (!now) {
        return std::nullopt;
    }
    for (std::size_t t = 0; t < kMarkTables.size(); ++t) {
        if (!read_again[t] && (*now)[t] != (*kept.mark_serials)[t]) {
            return std::nullopt;
        }
    }
    return true;
}

void mark_lengths_of(const tarnwick::catalog::SongTexts& texts,
                     std::vector<std::uint32_t>& lengths) {
    lengths.clear();
    lengths.reserve(texts.places.size());
    for (const auto& place : texts.places) {
        lengths.push_back(static_cast<std::uint32_t>(place.length));
    }
}

// Whether the songs' marks read now are the ones the listing was written with: the same songs,
// each with the same bytes. Every place of kept texts holds only its marks in `text`.
bool same_marks(const KeptListing& kept, const tarnwick::catalog::SongTexts& now) {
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
    const auto before = cache == nullptr                    ? nullptr
                        : in_transaction && counters_before ? counters_before
                                                            : cache->counters(true);
    const bool may_keep = before && (!in_transaction || counters_before);
    const std::string scope = include_public ? "with public" : "own";
    const auto kept = before ? tarnwick::catalog::kept_state<KeptListing>(
                                   cache, storage::VerifiedKind::PlaylistListing, reader, scope)
                             : nullptr;
    if (kept) {
        const auto then = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (then && *then == kept->serials) {
            if (auto* outer = storage::TablesRead::current()) {
                for (const auto& table : kept->tables) {
                    outer->add(table);
                }
            }
            for (const auto& table : kMarkTables) {
                if (auto* outer = storage::TablesRead::current()) {
                    outer->add(std::string(table));
                }
            }
            // After a star or a rating only those rows are read again; the listing's other
            // tables must stand through that read too (and so, inside the caller's
            // transaction, whose view may be newer than the counters taken before it, they
            // are the view's).
            const auto quick = same_stars_and_ratings(*kept, conn, reader, *before, *cache);
            if (quick) {
                const auto now = cache->serials(kept->tables, true);
                if (*quick && now && *now == kept->serials) {
                    return kept->answer;
                }
            } else {
                // After a play: the marks as they stand now, from the songs' kept texts (whose
                // own tables go to the enclosing read), and the other tables standing through
                // that read too.
                const tarnwick::catalog::SongTexts marks = tarnwick::catalog::load_song_texts(
                    db, conn, kept->songs, reader, in_transaction ? before : nullptr);
                const auto now = cache->serials(kept->tables, true);
                if (now && *now == kept->serials && same_marks(*kept, marks)) {
                    return kept->answer;
                }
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
    std::string out = json::new_buffer();
    write_list(out, listing);
    auto answer = std::make_shared<const http::KeptAnswer>(std::move(out));
    // Kept only with songs whose texts hold their marks alone, and under counters that stood
    // through the whole read.
    const bool marks_alone = std::all_of(
        listing.texts.places.begin(), listing.texts.places.end(),
        [](const tarnwick::catalog::SongTexts::Place& place) { return !place.bare.empty(); });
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
    // The stars and ratings its songs were written with, when the marks' tables stood from
    // before the listing's read until after these.
    {
        auto stars = own_marks(conn, reader, services::playlists::OwnMark::Star, next->songs);
        auto ratings = own_marks(conn, reader, services::playlists::OwnMark::Rating, next->songs);
        const auto marks_then = storage::VerifiedCache::serials_in(*before, mark_tables());
        const auto marks_now = cache->serials(mark_tables(), true);
        if (marks_then && marks_now && *marks_then == *marks_now) {
            next->mark_serials = *marks_then;
            next->stars = std::move(stars);
            next->ratings = std::move(ratings);
        }
    }
    const std::size_t bytes = next->bytes();
    auto kept_tables = next->tables;
    auto kept_serials = next->serials;
    tarnwick::catalog::keep_state_of(cache, storage::VerifiedKind::PlaylistListing, reader, scope,
                                     std::move(next), std::move(kept_tables),
                                     std::move(kept_serials), bytes);
    return answer;
}

} // namespace tarnwick::api::playlists

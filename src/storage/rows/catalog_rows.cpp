#include "storage/rows/catalog_rows.hpp"

#include <algorithm>

#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::storage::rows {

using namespace storage;

std::string_view release_group_text(ReleaseGroup group) noexcept {
    switch (group) {
    case ReleaseGroup::Album:
        return "album";
    case ReleaseGroup::Ep:
        return "ep";
    case ReleaseGroup::Single:
        return "single";
    case ReleaseGroup::Live:
        return "live";
    case ReleaseGroup::Compilation:
        return "compilation";
    }
    return "album";
}

ReleaseGroup derive_release_group(const std::vector<std::string>& release_types,
                                  bool is_compilation) {
    bool compilation = is_compilation;
    bool live = false;
    bool ep = false;
    bool single = false;
    for (const auto& member : release_types) {
        std::string_view rest = member;
        while (true) {
            const std::size_t cut = rest.find_first_of(";,/");
            const std::string_view piece = util::trim(rest.substr(0, cut));
            if (util::equals_ascii_ci(piece, "compilation")) {
                compilation = true;
            } else if (util::equals_ascii_ci(piece, "live")) {
                live = true;
            } else if (util::equals_ascii_ci(piece, "ep")) {
                ep = true;
            } else if (util::equals_ascii_ci(piece, "single")) {
                single = true;
            }
            if (cut == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(cut + 1);
        }
    }
    if (compilation) {
        return ReleaseGroup::Compilation;
    }
    if (live) {
        return ReleaseGroup::Live;
    }
    if (ep) {
        return ReleaseGroup::Ep;
    }
    if (single) {
        return ReleaseGroup::Single;
    }
    return ReleaseGroup::Album;
}

AlbumItem AlbumItem::from_row(const Row& row) {
    AlbumItem a;
    a.is_compilation = col_flag(row, "is_compilation");
    a.release_types = col_joined(row, "release_types");
    a.release_group = derive_release_group(a.release_types, a.is_compilation);
    a.id = col_uuid(row, "id");
    a.library_id = col_uuid(row, "library_id");
    a.title = col_text(row, "title");
    a.artist = col_opt_text(row, "album_artist_name");
    a.artist_id = col_opt_uuid(row, "album_artist_id");
    a.artwork_hash = col_opt_text(row, "artwork_hash");
    a.year = col_opt_int(row, "year");
    a.sort_name = col_opt_text(row, "sort_name");
    a.musicbrainz_id = col_opt_text(row, "musicbrainz_id");
    a.original_release_date = col_opt_text(row, "original_release_date");
    a.release_date = col_opt_text(row, "release_date");
    a.record_labels = col_joined(row, "record_labels");
    a.created_at = col_int(row, "created_at");
    a.starred_at = col_opt_int(row, "starred_at");
    a.user_rating = col_opt_int(row, "user_rating");
    a.play_count = col_int(row, "play_count");
    a.last_played_at = col_opt_int(row, "last_played_at");
    a.song_count = col_int(row, "song_count");
    a.duration_ms = col_int(row, "duration_ms");
    return a;
}

ArtistItem ArtistItem::from_row(const Row& row) {
    ArtistItem a;
    if (const auto roles = col_opt_text_view(row, "roles")) {
        std::string_view rest = *roles;
        while (true) {
            const std::size_t cut = rest.find(',');
            a.roles.emplace_back(rest.substr(0, cut));
            if (cut == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(cut + 1);
        }
        std::sort(a.roles.begin(), a.roles.end());
    }
    a.id = col_uuid(row, "id");
    a.library_id = col_uuid(row, "library_id");
    a.name = col_text(row, "name");
    a.artwork_hash = col_opt_text(row, "artwork_hash");
    a.musicbrainz_id = col_opt_text(row, "musicbrainz_id");
    a.sort_name = col_opt_text(row, "sort_name");
    a.starred_at = col_opt_int(row, "starred_at");
    a.user_rating = col_opt_int(row, "user_rating");
    return a;
}

GenreItem GenreItem::from_row(const Row& row) {
    GenreItem g;
    g.name = col_text(row, "name");
    g.song_count = col_int(row, "song_count");
    g.album_count = col_int(row, "album_count");
    return g;
}

CanonicalName CanonicalName::from_row(const Row& row) {
    CanonicalName c;
    c.canonical_name = col_text(row, "canonical_name");
    c.name = col_text(row, "name");
    return c;
}

SimilarArtistRow SimilarArtistRow::from_row(const Row& row) {
    SimilarArtistRow s;
    s.similar_name = col_text(row, "similar_name");
    s.similar_canonical = col_text(row, "similar_canonical");
    s.score = col_real(row, "score");
    return s;
}

std::vector<StructuredLyrics> StructuredLyrics::from_rows(Statement& statement) {
    std::vector<StructuredLyrics> sheets;
    try {
        bool first = true;
        std::string title;
        std::optional<std::string> artist;
        for (Row row : statement.rows()) {
            if (first) {
                title = col_text(row, "title");
                artist = col_opt_text(row, "artist_display");
                first = false;
            }
            const auto content = col_opt_text_view(row, "content");
            if (!content) {
                continue;
            }
            const auto synced = col_opt_int(row, "synced");
            const bool timed = synced && *synced != 0;
            StructuredLyrics sheet;
            sheet.lang = col_opt_text(row, "lang").value_or("xxx");
            sheet.displayArtist = artist;
            sheet.displayTitle = title;
            sheet.synced = timed;
            sheet.line = lyrics::parse_lines(*content, timed);
            sheets.push_back(std::move(sheet));
        }
        if (first) {
            throw util::ServiceError::not_found();
        }
    } catch (const Error& e) {
        throw util::ServiceError::database(e.what());
    }
    return sheets;
}

std::vector<AlbumItem> collect_album_items(Statement& statement) {
    return collect_rows<AlbumItem>(statement,
                                   [](const Row& row) { return AlbumItem::from_row(row); });
}

std::vector<ArtistItem> collect_artist_items(Statement& statement) {
    return collect_rows<ArtistItem>(statement,
                                    [](const Row& row) { return ArtistItem::from_row(row); });
}

std::vector<std::pair<ArtistItem, std::int64_t>> collect_credited_artists(Statement& statement) {
    return collect_rows<std::pair<ArtistItem, std::int64_t>>(statement, [](const Row& row) {
        const std::int64_t album_count = col_int(row, "album_count");
        return std::pair{ArtistItem::from_row(row), album_count};
    });
}

} // namespace tarnwick::storage::rows

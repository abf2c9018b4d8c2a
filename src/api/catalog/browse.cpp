#include "api/catalog/browse.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/auth/access.hpp"
#include "api/catalog/artist_enrichment.hpp"
#include "api/catalog/catalog_json.hpp"
#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/browse.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "http/api_error.hpp"
#include "services/discovery/search.hpp"
#include "util/service_error.hpp"
#include "json/query.hpp"

namespace tarnwick::api::catalog {

namespace {

using json::Kind;
using json::member;

constexpr json::Member album_list_members[] = {
    member("library_id", Kind::Uuid).optional(), member("offset", Kind::I64).optional(),
    member("limit", Kind::I64).optional(),       member("sort", Kind::String).optional(),
    member("genre", Kind::String).optional(),    member("from_year", Kind::I64).optional(),
    member("to_year", Kind::I64).optional(),
};
constexpr json::Member genre_list_members[] = {
    member("library_id", Kind::Uuid).optional(),
};
constexpr json::Member artist_list_members[] = {
    member("library_id", Kind::Uuid).optional(),
    member("offset", Kind::I64).optional(),
    member("limit", Kind::I64).optional(),
};
constexpr json::Member top_songs_members[] = {
    member("limit", Kind::I64).optional(),
};
constexpr json::Member random_songs_members[] = {
    member("library_id", Kind::Uuid).optional(), member("genre", Kind::String).optional(),
    member("from_year", Kind::I64).optional(),   member("to_year", Kind::I64).optional(),
    member("limit", Kind::I64).optional(),
};
constexpr json::Member genre_songs_members[] = {
    member("genre", Kind::String),
    member("library_id", Kind::Uuid).optional(),
    member("offset", Kind::I64).optional(),
    member("limit", Kind::I64).optional(),
};
constexpr json::Member search_members[] = {
    member("q", Kind::String),
    member("library_id", Kind::Uuid).optional(),
    member("offset", Kind::I64).optional(),
    member("limit", Kind::I64).optional(),
    member("artist_offset", Kind::I64).optional(),
    member("album_offset", Kind::I64).optional(),
    member("song_offset", Kind::I64).optional(),
};

} // namespace

const json::RecordDecl album_list_query{"AlbumListQuery", album_list_members};
const json::RecordDecl genre_list_query{"GenreListQuery", genre_list_members};
const json::RecordDecl artist_list_query{"ArtistListQuery", artist_list_members};
const json::RecordDecl top_songs_query{"TopSongsQuery", top_songs_members};
const json::RecordDecl random_songs_query{"RandomSongsQuery", random_songs_members};
const json::RecordDecl genre_songs_query{"GenreSongsQuery", genre_songs_members};
const json::RecordDecl search_query{"SearchQuery", search_members};

namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;
constexpr std::int64_t kDefaultTopSongs = 10;
constexpr std::int64_t kDefaultRandomSongs = 10;

using json::opt_integer;
using json::optional_text;

// The library narrowing list: the one `library_id`, or empty for every library.
std::vector<util::Uuid> libraries(const json::Value& value) {
    if (!value.set()) {
        return {};
    }
    return {value.uuid};
}

struct Window {
    std::int64_t offset = 0;
    std::int64_t limit = kDefaultLimit;
};

// The paging window with its defaults; Invalid outside offset >= 0 and limit 1..500.
Window window(const json::Value& offset, const json::Value& limit) {
    Window out{opt_integer(offset).value_or(0), opt_integer(limit).value_or(kDefaultLimit)};
    if (out.offset < 0 || out.limit < 1 || out.limit > kMaxLimit) {
        throw util::ServiceError::invalid();
    }
    return out;
}

const util::Uuid& account_of(const http::Request& request) {
    return auth::caller(request).account_id;
}

template <class Record>
http::Response list_answer(const std::vector<Record>& records) {
    return http::json_response([&](std::string& out) { list_to_json(out, records); });
}

// The album or song list query: the ordering named by `sort` first (Invalid when it names
// none), then the paging window; the genre and the years go to the service as given.
template <class Query, class Ordering>
Query list_query(const http::Request& request, Ordering Query::*ordering) {
    auto v = json::decode_query(album_list_query, request.query);
    Query query;
    if (v[3].set()) {
        query.*ordering = Ordering::from_str(v[3].text);
    }
    query.library_ids = libraries(v[0]);
    const Window page = window(v[1], v[2]);
    query.offset = page.offset;
    query.limit = page.limit;
    query.genre = optional_text(v[4]);
    query.from_year = opt_integer(v[5]);
    query.to_year = opt_integer(v[6]);
    return query;
}

void search_result_to_json(std::string& out, const services::discovery::SearchResult& result) {
    auto obj = json::begin_object(out, 3);
    json::field_record_list(obj, "artists", result.artists,
                            [](std::string& buffer, const storage::rows::ArtistItem& artist) {
                                auto item = json::begin_object(buffer, artist_item_members);
                                write_fields(item, artist);
                                json::end_object(item);
                            });
    json::field_record_list(
        obj, "albums", result.albums,
        [](std::string& buffer, const storage::rows::AlbumItem& album) { to_json(buffer, album); });
    json::field_record_list(
        obj, "songs", result.songs,
        [](std::string& buffer, const storage::rows::SongItem& song) { to_json(buffer, song); });
    json::end_object(obj);
}

} // namespace

http::Response list_albums(const state::AppState& state, http::Request& request) {
    const auto query = list_query<tarnwick::catalog::AlbumListQuery>(
        request, &tarnwick::catalog::AlbumListQuery::list_type);
    return list_answer(tarnwick::catalog::list_albums(*state.db, account_of(request), query));
}

http::Response get_album(const state::AppState& state, http::Request& request) {
    const util::Uuid album_id = auth::path_id(request, "album_id");
    const auto found =
        tarnwick::catalog::album_with_tracks(*state.db, account_of(request), album_id);
    return http::json_response(
        [&](std::string& out) { album_detail_to_json(out, found.album, found.songs); });
}

http::Response list_genres(const state::AppState& state, http::Request& request) {
    const auto v = json::decode_query(genre_list_query, request.query);
    const auto library_ids = libraries(v[0]);
    return list_answer(tarnwick::catalog::list_genres(*state.db, library_ids, account_of(request)));
}

http::Response list_artists(const state::AppState& state, http::Request& request) {
    const auto v = json::decode_query(artist_list_query, request.query);
    const util::Uuid& account = account_of(request);
    const Window page = window(v[1], v[2]);
    std::optional<util::Uuid> library_id;
    if (v[0].set()) {
        library_id = v[0].uuid;
    }
    return list_answer(
        tarnwick::catalog::list_artists(*state.db, account, library_id, page.offset, page.limit));
}

http::Response get_artist(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = auth::path_id(request, "artist_id");
    const auto page =
        artist_detail(state, account_of(request), artist_id, request.context.deadline);
    return http::json_response(
        [&](std::string& out) { to_json(out, page.detail, &page.enrichment); });
}

http::Response list_artist_albums(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = auth::path_id(request, "artist_id");
    return list_answer(
        tarnwick::catalog::artist_detail(*state.db, account_of(request), artist_id).albums);
}

http::Response list_artist_top_songs(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = auth::path_id(request, "artist_id");
    const auto v = json::decode_query(top_songs_query, request.query);
    const util::Uuid& account = account_of(request);
    const std::int64_t limit = opt_integer(v[0]).value_or(kDefaultTopSongs);
    if (limit < 1 || limit > kMaxLimit) {
        throw util::ServiceError::invalid();
    }
    {
        // The connection goes back before the songs are read: a pool of one serves both.
        auto conn =
            tarnwick::catalog::guarded([&] { return state.db->acquire(request.context.deadline); });
        tarnwick::catalog::can_see_entity(*conn, "artist", artist_id, account);
    }
    const util::Uuid ids[] = {artist_id};
    return list_answer(tarnwick::catalog::top_songs(*state.db, account, ids, limit));
}

http::Response list_songs(const state::AppState& state, http::Request& request) {
    const auto query = list_query<tarnwick::catalog::SongListQuery>(
        request, &tarnwick::catalog::SongListQuery::ordering);
    auto response =
        list_answer(tarnwick::catalog::list_songs(*state.db, account_of(request), query));
    // The whole list's length beside the page, so that a client sizes its list at once.
    response.headers.set("X-Total-Count", std::to_string(tarnwick::catalog::count_songs(
                                              *state.db, account_of(request), query)));
    return response;
}

http::Response list_random_songs(const state::AppState& state, http::Request& request) {
    auto v = json::decode_query(random_songs_query, request.query);
    const util::Uuid& account = account_of(request);
    const auto library_ids = libraries(v[0]);
    // The draw is fresh per request; the drawn songs' texts may be the kept ones.
    const auto drawn = tarnwick::catalog::random_song_texts(
        *state.db, library_ids, account, optional_text(v[1]),
        opt_integer(v[4]).value_or(kDefaultRandomSongs), opt_integer(v[2]), opt_integer(v[3]));
    return http::json_response([&](std::string& out) {
        out.reserve(out.size() + drawn.texts.bytes() + drawn.order.size() + 2);
        json::write_record_list(out, drawn.order, [&](std::string& buffer, std::uint32_t k) {
            drawn.texts.append(buffer, k);
        });
    });
}

http::Response list_songs_by_genre(const state::AppState& state, http::Request& request) {
    const auto v = json::decode_query(genre_songs_query, request.query);
    const util::Uuid& account = account_of(request);
    const Window page = window(v[2], v[3]);
    const auto library_ids = libraries(v[1]);
    return list_answer(tarnwick::catalog::songs_by_genre(*state.db, library_ids, account, v[0].text,
                                                         page.offset, page.limit));
}

http::Response search_catalog(const state::AppState& state, http::Request& request) {
    const auto v = json::decode_query(search_query, request.query);
    const util::Uuid& account = account_of(request);
    services::discovery::SearchPaging paging{opt_integer(v[2]), opt_integer(v[3]),
                                             opt_integer(v[4]), opt_integer(v[5]),
                                             opt_integer(v[6])};
    const auto library_ids = libraries(v[1]);
    const auto result =
        services::discovery::catalog_search(*state.db, account, v[0].text, library_ids, paging);
    return http::json_response([&](std::string& out) { search_result_to_json(out, result); });
}

} // namespace tarnwick::api::catalog

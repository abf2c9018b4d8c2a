// The list and search methods: album lists, search, random songs, songs of a genre, what is
// playing now, an artist's top songs and the starred items.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/subsonic_reads.hpp"
#include "core/names.hpp"
#include "services/discovery/search.hpp"
#include "services/user_data/playback.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "subsonic/envelope.hpp"
#include "util/clock.hpp"

namespace tarnwick::subsonic::browse {

namespace {

constexpr std::uint64_t kMaxPage = 500;
constexpr std::uint64_t kMaxOffset = 100000;

std::int64_t to_signed(std::uint64_t value) {
    return static_cast<std::int64_t>(value); // at most the offset ceiling here
}

// One list's requested count and its window (a count of 0 still reads one row).
struct RequestedPage {
    std::uint64_t count = 0;
    services::discovery::SearchPage page;
};

RequestedPage read_page(const SubsonicParams& params, std::string_view count_name,
                        std::string_view offset_name) {
    RequestedPage out;
    out.count = param_capped(params, count_name, 20, kMaxPage);
    out.page.offset = to_signed(param_capped(params, offset_name, 0, kMaxOffset));
    out.page.limit = to_signed(std::max<std::uint64_t>(out.count, 1));
    return out;
}

template <class Items>
void trim(Items& items, std::uint64_t count) {
    if (items.size() > count) {
        items.resize(count);
    }
}

SubsonicNode song_list(std::string name, const std::vector<storage::rows::SongItem>& songs) {
    SubsonicNode node(std::move(name));
    for (const auto& song : songs) {
        node.append_child(elements::song_element(song));
    }
    return node;
}

} // namespace

SubsonicNode search3(const AppState& state, const SubsonicPrincipal& caller,
                     const SubsonicParams& params, std::string_view) {
    const auto query = param_first(params, "query");
    if (!query) {
        throw SubsonicError::missing();
    }
    const RequestedPage artists = read_page(params, "artistCount", "artistOffset");
    const RequestedPage albums = read_page(params, "albumCount", "albumOffset");
    const RequestedPage songs = read_page(params, "songCount", "songOffset");
    const auto folders = param_uuid_list(params, "musicFolderId");
    const services::discovery::SearchPages pages{artists.page, albums.page, songs.page};

    auto result = service_result([&] {
        // Two double quotes, the way clients ask for everything.
        if (*query == "\"\"") {
            return services::discovery::list_everything(*state.db, caller.account_id, folders,
                                                        pages);
        }
        return services::discovery::full_text_search(*state.db, caller.account_id, *query, folders,
                                                     pages);
    });
    trim(result.artists, artists.count);
    trim(result.albums, albums.count);
    trim(result.songs, songs.count);

    SubsonicNode node("searchResult3");
    for (const auto& artist : result.artists) {
        node.append_child(elements::artist_element(artist, 0));
    }
    for (const auto& album : result.albums) {
        node.append_child(elements::album_element(album));
    }
    for (const auto& song : result.songs) {
        node.append_child(elements::song_element(song));
    }
    return node;
}

SubsonicNode get_random_songs(const AppState& state, const SubsonicPrincipal& caller,
                              const SubsonicParams& params, std::string_view) {
    const std::uint64_t size = param_capped(params, "size", 10, kMaxPage);
    if (size == 0) {
        return SubsonicNode("randomSongs");
    }
    const auto folders = param_uuid_list(params, "musicFolderId");
    std::optional<std::string> genre;
    if (const auto text = param_first(params, "genre")) {
        genre.emplace(*text);
    }
    const auto from_year = param_optional_int(params, "fromYear");
    const auto to_year = param_optional_int(params, "toYear");
    if (const elements::AnswerForm* form = elements::answer_form()) {
        // A fresh draw, its songs written from their kept texts.
        auto drawn = service_result([&] {
            return catalog::random_song_texts(*state.db, folders, caller.account_id, genre,
                                              to_signed(size), from_year, to_year,
                                              elements::song_form(*form, "song"));
        });
        SubsonicNode node("randomSongs");
        elements::append_written(
            node, "song",
            std::make_shared<const elements::SongTextElements>(*form, std::move(drawn.texts)),
            drawn.order);
        return node;
    }
    return song_list("randomSongs", service_result([&] {
                         return catalog::random_songs(*state.db, folders, caller.account_id, genre,
                                                      to_signed(size), from_year, to_year);
                     }));
}

SubsonicNode get_songs_by_genre(const AppState& state, const SubsonicPrincipal& caller,
                                const SubsonicParams& params, std::string_view) {
    const auto genre = param_first(params, "genre");
    if (!genre) {
        throw SubsonicError::missing();
    }
    const std::uint64_t offset = param_capped(params, "offset", 0, kMaxOffset);
    const std::uint64_t count = param_capped(params, "count", 10, kMaxPage);
    if (count == 0) {
        return SubsonicNode("songsByGenre");
    }
    const auto folders = param_uuid_list(params, "musicFolderId");
    return song_list("songsByGenre", service_result([&] {
                         return catalog::songs_by_genre(*state.db, folders, caller.account_id,
                                                        *genre, to_signed(offset),
                                                        to_signed(count));
                     }));
}

SubsonicNode get_now_playing(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams&, std::string_view) {
    const auto entries = service_result(
        [&] { return services::user_data::read_now_playing(*state.db, caller.account_id); });
    const std::int64_t now = util::now_millis();
    SubsonicNode node("nowPlaying");
    for (const auto& entry : entries) {
        SubsonicNode item = elements::song_element(entry.song);
        item.rename("entry");
        item.set_text("username", entry.username);
        // Whole minutes, never negative (a start in the future is 0).
        item.set_int("minutesAgo", std::max<std::int64_t>(0, (now - entry.started_at) / 60000));
        if (entry.player_name) {
            item.set_text("playerName", *entry.player_name);
        }
        node.append_child(std::move(item));
    }
    return node;
}

SubsonicNode get_top_songs(const AppState& state, const SubsonicPrincipal& caller,
                           const SubsonicParams& params, std::string_view) {
    const auto artist = param_first(params, "artist");
    if (!artist) {
        throw SubsonicError::missing();
    }
    const std::uint64_t count = param_capped(params, "count", 50, kMaxPage);
    if (count == 0) {
        return SubsonicNode("topSongs");
    }
    const std::string canonical = core::scanner::canonical_name(*artist);
    OwnedTextCursor texts{service_result(
        [&] { return catalog::artist_ids_named(*state.db, caller.account_id, canonical); })};
    std::vector<util::Uuid> ids;
    std::optional<util::ServiceError> failure;
    while (auto id = parse_stored_uuid(texts, failure)) {
        ids.push_back(*id);
    }
    if (failure) {
        throw service_error_to_subsonic(*failure);
    }
    if (ids.empty()) {
        return SubsonicNode("topSongs");
    }
    return song_list("topSongs", service_result([&] {
                         return catalog::top_songs(*state.db, caller.account_id, ids,
                                                   to_signed(count));
                     }));
}

namespace {
constexpr std::string_view kInvalidListType = "Invalid album list type";
}

subsonic::SubsonicNode get_album_list(const state::AppState& state,
                                      const subsonic::SubsonicPrincipal& caller,
                                      const subsonic::SubsonicParams& params, std::string_view) {
    using namespace subsonic;
    catalog::AlbumListType list_type;
    try {
        list_type = catalog::AlbumListType::from_str(
            param_first(params, "type").value_or("alphabeticalByName"));
    } catch (const util::ServiceError&) {
        throw SubsonicError::invalid(kInvalidListType);
    }
    const std::uint64_t offset = param_capped(params, "offset", 0, 100000);
    const std::uint64_t size = param_capped(params, "size", 10, 500);
    if (size == 0) {
        return SubsonicNode("albumList2");
    }
    catalog::AlbumListQuery query;
    query.list_type = list_type;
    query.library_ids = param_uuid_list(params, "musicFolderId");
    if (const auto genre = param_first(params, "genre")) {
        query.genre.emplace(*genre);
    }
    query.from_year = param_optional_int(params, "fromYear");
    query.to_year = param_optional_int(params, "toYear");
    query.offset = static_cast<std::int64_t>(offset);
    query.limit = static_cast<std::int64_t>(size);
    const auto albums =
        service_result([&] { return catalog::list_albums(*state.db, caller.account_id, query); });
    SubsonicNode node("albumList2");
    for (const auto& album : albums) {
        node.append_child(elements::album_element(album));
    }
    return node;
}

namespace {

// Elements of one list written one by one in one answer form, as the starred element's writer
// writes each of its children.
class ElementTexts final : public subsonic::WrittenElements {
public:
    ElementTexts(subsonic::elements::AnswerForm form, std::vector<subsonic::SubsonicNode> elements)
        : form_(form) {
        ends_.reserve(elements.size());
        for (auto& element : elements) {
            if (form.legacy) {
                element = subsonic::strip_for_legacy_client(std::move(element));
            }
            if (form.json) {
                subsonic::write_json(element, "starred2", form.legacy, text_);
            } else {
                subsonic::write_xml(element, text_);
            }
            ends_.push_back(text_.size());
        }
        text_.shrink_to_fit();
    }
    bool json() const noexcept override { return form_.json; }
    bool legacy() const noexcept override { return form_.legacy; }
    std::size_t length_of(std::size_t k) const noexcept override { return ends_[k] - start_of(k); }
    void append(std::string& out, std::size_t k) const override {
        out.append(text_, start_of(k), length_of(k));
    }
    std::size_t size() const noexcept { return ends_.size(); }
    std::size_t bytes() const noexcept { return text_.size(); }

private:
    std::size_t start_of(std::size_t k) const noexcept { return k == 0 ? 0 : ends_[k - 1]; }

    subsonic::elements::AnswerForm form_;
    std::string text_;
    std::vector<std::size_t> ends_;
};

// The starred artists' and albums' elements as written, per reader, library filter and answer
// form, beside the very lists they were written from (held here, so a list's pointer names
// that list alone while it is): a star of a song, which leaves both lists standing, writes only
// the songs again. Kept in the database's store of kept answers under no table: the lists'
// pointers say whether they still hold.
struct WrittenHeads {
    std::shared_ptr<const std::vector<catalog::CountedArtist>> artists;
    std::shared_ptr<const std::vector<storage::rows::AlbumItem>> albums;
    std::shared_ptr<const ElementTexts> artist_texts;
    std::shared_ptr<const ElementTexts> album_texts;
};

// The written elements of `heads`' artists and albums in `form`: those kept for the same lists,
// or written now (and kept in place of the ones before).
WrittenHeads written_heads(const storage::Database& db, const util::Uuid& account,
                           const std::string& scope, subsonic::elements::AnswerForm form,
                           const catalog::StarredHeads& heads) {
    using namespace subsonic;
    const auto* cache = storage::verified_cache(db);
    WrittenHeads out;
    if (const auto kept = catalog::kept_state<WrittenHeads>(
            cache, storage::VerifiedKind::SubsonicListHeads, account, scope)) {
        out = *kept;
    }
    bool wrote = false;
    if (out.artists != heads.artists || !out.artist_texts) {
        std::vector<SubsonicNode> elements;
        elements.reserve(heads.artists->size());
        for (const auto& [artist, album_count] : *heads.artists) {
            elements.push_back(elements::artist_element(artist, album_count));
        }
        out.artists = heads.artists;
        out.artist_texts = std::make_shared<const ElementTexts>(form, std::move(elements));
        wrote = true;
    }
    if (out.albums != heads.albums || !out.album_texts) {
        std::vector<SubsonicNode> elements;
        elements.reserve(heads.albums->size());
        for (const auto& album : *heads.albums) {
            elements.push_back(elements::album_element(album));
        }
        out.albums = heads.albums;
        out.album_texts = std::make_shared<const ElementTexts>(form, std::move(elements));
        wrote = true;
    }
    if (!wrote) {
        return out;
    }
    catalog::keep_state_of(cache, storage::VerifiedKind::SubsonicListHeads, account, scope,
                           std::make_shared<const WrittenHeads>(out), {}, {},
                           out.artist_texts->bytes() + out.album_texts->bytes());
    return out;
}

} // namespace

subsonic::SubsonicNode get_starred(const state::AppState& state,
                                   const subsonic::SubsonicPrincipal& caller,
                                   const subsonic::SubsonicParams& params, std::string_view) {
    using namespace subsonic;
    const auto folders = param_uuid_list(params, "musicFolderId");
    if (const elements::AnswerForm* form = elements::answer_form()) {
        // The same element with its songs written from their kept texts in the answer's form,
        // kept as written per form: a repeated call copies its text, and after a star only the
        // lists' heads and the songs' marks are read again.
        const catalog::SongForm& songs = elements::song_form(*form, "song");
        const std::string scope =
            catalog::filter_scope(catalog::library_filter(folders)) + std::string(songs.key());
        const auto kept = service_result([&] {
            return catalog::remembered<elements::WrittenText>(
                *state.db, storage::VerifiedKind::StarredElement, caller.account_id, scope, [&] {
                    const auto starred =
                        catalog::shared_starred_heads(*state.db, caller.account_id, folders);
                    catalog::SongTexts texts = [&] {
                        auto conn = catalog::guarded([&] { return state.db->acquire(); });
                        return catalog::load_song_texts(*state.db, *conn, starred->song_ids,
                                                        caller.account_id, nullptr, songs);
                    }();
                    const auto order = texts.places_in_order(starred->song_ids);
                    const WrittenHeads heads =
                        written_heads(*state.db, caller.account_id, scope, *form, *starred);
                    SubsonicNode node("starred2");
                    node.reserve_children(heads.artist_texts->size() + heads.album_texts->size() +
                                          order.size());
                    for (std::size_t k = 0; k < heads.artist_texts->size(); ++k) {
                        node.append_child(SubsonicNode::written("artist", heads.artist_texts, k));
                    }
                    for (std::size_t k = 0; k < heads.album_texts->size(); ++k) {
                        node.append_child(SubsonicNode::written("album", heads.album_texts, k));
                    }
                    elements::append_written(
                        node, "song",
                        std::make_shared<const elements::SongTextElements>(*form, std::move(texts)),
                        order);
                    return elements::WrittenText(*form, std::move(node));
                });
        });
        return SubsonicNode::written("starred2", kept, 0);
    }
    // The element is made of the starred lists alone, so it is kept as made while the tables
    // their read looked at stand (the lists are kept the same way): a repeated call after a
    // commit elsewhere makes no element per song again.
    const auto kept = service_result([&] {
        return catalog::remembered<SubsonicNode>(
            *state.db, storage::VerifiedKind::StarredElement, caller.account_id,
            catalog::filter_scope(catalog::library_filter(folders)), [&] {
                const auto starred =
                    catalog::shared_starred_items(*state.db, caller.account_id, folders);
                SubsonicNode node("starred2");
                node.reserve_children(starred->artists.size() + starred->albums.size() +
                                      starred->songs.size());
                for (const auto& [artist, album_count] : starred->artists) {
                    node.append_child(elements::artist_element(artist, album_count));
                }
                for (const auto& album : starred->albums) {
                    node.append_child(elements::album_element(album));
                }
                for (const auto& song : starred->songs) {
                    node.append_child(elements::song_element(song));
                }
                return node;
            });
    });
    return *kept;
}

} // namespace tarnwick::subsonic::browse

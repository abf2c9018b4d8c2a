#include "json/playlist_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;
using json::Value;

namespace {

constexpr Member create_playlist_members[] = {
    json::member("name", Kind::String),
    json::list_member("track_ids", Kind::Uuid).defaulted(),
};

constexpr Member update_playlist_members[] = {
    json::member("name", Kind::String).optional().required_in_array(),
    json::member("comment", Kind::String).optional().required_in_array(),
    json::member("public", Kind::Bool).optional().required_in_array(),
    json::list_member("add", Kind::Uuid).defaulted(),
    json::list_member("remove_indexes", Kind::U64).defaulted(),
    json::list_member("clear", Kind::String).defaulted(),
};

constexpr Member move_members[] = {
    json::member("from", Kind::U64),
    json::member("to", Kind::U64),
    json::member("track_id", Kind::Uuid).optional(),
};

constexpr Member remove_members[] = {
    json::member("position", Kind::U64),
    json::member("track_id", Kind::Uuid).optional(),
};

constexpr Member list_query_members[] = {
    json::member("include_public", Kind::Bool).optional(),
};

constexpr Member import_query_members[] = {
    json::member("name", Kind::String).optional(),
    json::member("library_id", Kind::Uuid).optional(),
    json::member("dry_run", Kind::Bool).optional(),
};

} // namespace

const RecordDecl CreatePlaylistRequest::declaration{"CreatePlaylistRequest",
                                                    create_playlist_members};
const RecordDecl UpdatePlaylistRequest::declaration{"UpdatePlaylistRequest",
                                                    update_playlist_members};
const RecordDecl MovePlaylistEntryRequest::declaration{"MovePlaylistEntryRequest", move_members};
const RecordDecl RemovePlaylistEntryRequest::declaration{"RemovePlaylistEntryRequest",
                                                         remove_members};
const RecordDecl PlaylistsQuery::declaration{"PlaylistsQuery", list_query_members};
const RecordDecl ImportPlaylistQuery::declaration{"ImportPlaylistQuery", import_query_members};

CreatePlaylistRequest CreatePlaylistRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return CreatePlaylistRequest{std::move(v[0].text), json::uuids(v[1])};
}

UpdatePlaylistRequest UpdatePlaylistRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    UpdatePlaylistRequest out;
    out.name = json::optional_text(v[0]);
    out.comment = json::optional_text(v[1]);
    if (v[2].set()) {
        out.is_public = v[2].flag;
    }
    out.add = json::uuids(v[3]);
    for (const Value& item : v[4].items) {
        out.remove_indexes.push_back(item.unsigned_integer);
    }
    out.clear = json::texts(v[5]);
    return out;
}

MovePlaylistEntryRequest MovePlaylistEntryRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return MovePlaylistEntryRequest{v[0].unsigned_integer, v[1].unsigned_integer,
                                    json::optional_uuid(v[2])};
}

RemovePlaylistEntryRequest RemovePlaylistEntryRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return RemovePlaylistEntryRequest{v[0].unsigned_integer, json::optional_uuid(v[1])};
}

PlaylistsQuery PlaylistsQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return PlaylistsQuery{v[0].set() && v[0].flag};
}

ImportPlaylistQuery ImportPlaylistQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return ImportPlaylistQuery{json::optional_text(v[0]), json::optional_uuid(v[1]),
                               v[2].set() && v[2].flag};
}

} // namespace tarnwick::json

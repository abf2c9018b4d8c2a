#include "json/smart_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;
using json::Value;

namespace {

constexpr Member smart_playlist_members[] = {
    json::member("name", Kind::String),
    json::member("comment", Kind::String).optional(),
    json::member("public", Kind::Bool).defaulted(),
    json::member("rules", Kind::Json),
};

constexpr Member smart_patch_members[] = {
    json::member("name", Kind::String).optional(),
    json::member("comment", Kind::String).optional(),
    json::member("public", Kind::Bool).optional(),
    json::member("rules", Kind::Json).optional(),
};

constexpr Member smart_preview_members[] = {
    json::member("rules", Kind::Json),
};

constexpr Member smart_list_query_members[] = {
    json::member("include_public", Kind::Bool).optional(),
};

} // namespace

const RecordDecl SmartPlaylistRequest::declaration{"SmartPlaylistRequest", smart_playlist_members};
const RecordDecl SmartPlaylistPatch::declaration{"SmartPlaylistPatch", smart_patch_members};
const RecordDecl SmartPreviewRequest::declaration{"SmartPreviewRequest", smart_preview_members};
const RecordDecl SmartPlaylistsQuery::declaration{"SmartPlaylistsQuery", smart_list_query_members};

SmartPlaylistRequest SmartPlaylistRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    SmartPlaylistRequest out;
    out.name = std::move(v[0].text);
    out.comment = json::optional_text(v[1]);
    out.is_public = v[2].set() && v[2].flag;
    out.rules = std::move(v[3].text);
    return out;
}

SmartPlaylistPatch SmartPlaylistPatch::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    SmartPlaylistPatch out;
    out.name = json::optional_text(v[0]);
    out.comment = json::optional_text(v[1]);
    if (v[2].set()) {
        out.is_public = v[2].flag;
    }
    out.rules = json::optional_text(v[3]);
    return out;
}

SmartPreviewRequest SmartPreviewRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return SmartPreviewRequest{std::move(v[0].text)};
}

SmartPlaylistsQuery SmartPlaylistsQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return SmartPlaylistsQuery{v[0].set() && v[0].flag};
}

} // namespace tarnwick::json

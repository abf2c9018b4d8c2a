#include "json/user_data_requests.hpp"

namespace tarnwick {

namespace {

using json::Kind;
using json::Member;

constexpr Member rating_members[] = {
    json::member("rating", Kind::I64),
};

constexpr Member bookmark_members[] = {
    json::member("position_ms", Kind::I64),
    json::member("comment", Kind::String).optional(),
};

} // namespace

const json::RecordDecl RatingRequest::declaration{"RatingRequest", rating_members};
const json::RecordDecl BookmarkRequest::declaration{"BookmarkRequest", bookmark_members};

RatingRequest RatingRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return RatingRequest{v[0].integer};
}

BookmarkRequest BookmarkRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    BookmarkRequest out;
    out.position_ms = v[0].integer;
    out.comment = json::optional_text(v[1]);
    return out;
}

} // namespace tarnwick

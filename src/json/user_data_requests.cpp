#include "json/user_data_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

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

constexpr Member scrobble_members[] = {
    json::member("track_id", Kind::Uuid),
    json::member("submission", Kind::Bool).defaulted(),
    json::member("played_at", Kind::I64).optional(),
};

constexpr Member save_queue_members[] = {
    json::list_member("track_ids", Kind::Uuid).defaulted(),
    json::member("current", Kind::Uuid).optional(),
    json::member("position_ms", Kind::I64).defaulted(),
    json::member("client", Kind::String).optional(),
};

constexpr Member history_members[] = {
    json::member("limit", Kind::U64).optional(),
};

} // namespace

const json::RecordDecl RatingRequest::declaration{"RatingRequest", rating_members};
const json::RecordDecl BookmarkRequest::declaration{"BookmarkRequest", bookmark_members};
const json::RecordDecl ScrobbleRequest::declaration{"ScrobbleRequest", scrobble_members};
const json::RecordDecl SaveQueueRequest::declaration{"SaveQueueRequest", save_queue_members};
const json::RecordDecl HistoryQuery::declaration{"HistoryQuery", history_members};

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

ScrobbleRequest ScrobbleRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    ScrobbleRequest out;
    out.track_id = v[0].uuid;
    out.submission = v[1].set() && v[1].flag;
    out.played_at = json::opt_integer(v[2]);
    return out;
}

SaveQueueRequest SaveQueueRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    SaveQueueRequest out;
    out.track_ids = json::uuids(v[0]);
    out.current = json::optional_uuid(v[1]);
    out.position_ms = v[2].set() ? v[2].integer : 0;
    out.client = json::optional_text(v[3]);
    return out;
}

HistoryQuery HistoryQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    HistoryQuery out;
    if (v[0].set()) {
        out.limit = v[0].unsigned_integer;
    }
    return out;
}

} // namespace tarnwick::json

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The bodies of the rating, bookmark, play report and play queue writes, and the history's
// query. Ranges (a rating of 0 to 5, a position not negative, a report's time, the queue's
// length, the history's size) are the service's or the handler's to judge, so a value out of
// range is its validation error rather than the reader's refusal.
namespace tarnwick::json {

struct RatingRequest {
    std::int64_t rating = 0;

    static const json::RecordDecl declaration;
    static RatingRequest from_body(std::string_view body);
};

struct BookmarkRequest {
    std::int64_t position_ms = 0;
    std::optional<std::string> comment; // left out or null: no comment (kept verbatim otherwise)

    static const json::RecordDecl declaration;
    static BookmarkRequest from_body(std::string_view body);
};

struct ScrobbleRequest {
    util::Uuid track_id;
    bool submission = false;               // left out: a now-playing report
    std::optional<std::int64_t> played_at; // left out or null: the time of recording

    static const json::RecordDecl declaration;
    static ScrobbleRequest from_body(std::string_view body);
};

// Every member may be left out: no tracks, no current, position 0, no client.
struct SaveQueueRequest {
    std::vector<util::Uuid> track_ids; // play order, repeats kept
    std::optional<util::Uuid> current;
    std::int64_t position_ms = 0;
    std::optional<std::string> client;

    static const json::RecordDecl declaration;
    static SaveQueueRequest from_body(std::string_view body);
};

struct HistoryQuery {
    std::optional<std::uint64_t> limit;

    static const json::RecordDecl declaration;
    static HistoryQuery from_query(std::string_view query);
};

} // namespace tarnwick::json

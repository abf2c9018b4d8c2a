#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The bodies and queries of a library's attention lists and credit decisions. Members not
// declared here are ignored (a client's own `parts` has no effect).
namespace tarnwick::json {

// One decision about the credit an artist row makes.
struct CreditDecisionRequest {
    util::Uuid artist_id;
    bool split = false; // "split", else "keep": exactly these two words pass the reader

    static const json::RecordDecl declaration;
    static CreditDecisionRequest from_body(std::string_view body);
};

// A page of one attention list: the category word (checked by the handler) and the window.
struct AttentionTracksQuery {
    std::string category;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static AttentionTracksQuery from_query(std::string_view query);
};

} // namespace tarnwick::json

#include "json/quality_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

namespace {

using json::Kind;
using json::Member;

constexpr Member quality_tracks_members[] = {
    json::member("verdict", Kind::String).optional(),
    json::member("codec", Kind::String).optional(),
    json::member("offset", Kind::I64).optional(),
    json::member("limit", Kind::I64).optional(),
};

} // namespace

const json::RecordDecl QualityTracksQuery::declaration{"QualityTracksQuery",
                                                       quality_tracks_members};

QualityTracksQuery QualityTracksQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {json::optional_text(v[0]), json::optional_text(v[1]), json::opt_integer(v[2]),
            json::opt_integer(v[3])};
}

} // namespace tarnwick::json

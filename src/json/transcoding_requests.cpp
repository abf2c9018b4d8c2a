#include "json/transcoding_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

namespace {

using json::Kind;
using json::Member;

constexpr Member transcoding_profile_members[] = {
    json::member("client", Kind::String).optional(),
    json::member("format", Kind::String),
    json::member("bitrate", Kind::U32).optional(),
};

constexpr Member transcoding_profile_query_members[] = {
    json::member("client", Kind::String).optional(),
};

} // namespace

const json::RecordDecl TranscodingProfileRequest::declaration{"TranscodingProfileRequest",
                                                              transcoding_profile_members};

const json::RecordDecl TranscodingProfileQuery::declaration{"TranscodingProfileQuery",
                                                            transcoding_profile_query_members};

TranscodingProfileRequest TranscodingProfileRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    TranscodingProfileRequest out;
    if (v[0].set()) {
        out.client = std::move(v[0].text);
    }
    out.format = std::move(v[1].text);
    if (v[2].set()) {
        out.bitrate = static_cast<std::uint32_t>(v[2].unsigned_integer);
    }
    return out;
}

TranscodingProfileQuery TranscodingProfileQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    TranscodingProfileQuery out;
    if (v[0].set()) {
        out.client = std::move(v[0].text);
    }
    return out;
}

} // namespace tarnwick::json

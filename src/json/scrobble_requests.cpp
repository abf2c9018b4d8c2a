#include "json/scrobble_requests.hpp"

namespace tarnwick::json {

namespace {

constexpr json::Member link_scrobble_members[] = {
    json::member("secret", json::Kind::String),
};

} // namespace

const json::RecordDecl LinkScrobbleRequest::declaration{"LinkScrobbleRequest",
                                                        link_scrobble_members};

LinkScrobbleRequest LinkScrobbleRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

} // namespace tarnwick::json

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

// The envelope every Subsonic answer leaves in ("subsonic-response"), its success and failure
// forms, the output flags, the pruning for legacy clients and the last step to an HTTP answer.
namespace tarnwick::subsonic {

inline constexpr std::string_view protocol_version = "1.16.1";
inline constexpr std::string_view xml_namespace = "http://subsonic.org/restapi";

struct SubsonicResponse {
    // The bare success envelope: `openSubsonic`, `serverVersion`, `status` "ok", `type`,
    // `version`, `xmlns`; no children.
    static SubsonicNode ok();
    // The failure envelope: status "failed" and one child "error" with `code` and `message`.
    static SubsonicNode failed(std::int64_t code, std::string_view message);
    static SubsonicNode failed(const SubsonicError& error);
};

// The 22 methods answered with the bare envelope whatever their handler returns.
bool is_mutating_method(std::string_view method) noexcept;

// The output flags: JSON when the first `f` is exactly "json"; legacy when the first `c` is
// byte for byte one of the configured legacy client names.
struct OutputFlags {
    bool json = false;
    bool legacy = false;
};
OutputFlags output_flags(const SubsonicParams& params,
                         const std::vector<std::string>& legacy_names);

// Removes, depth first, what the legacy pruning table names for each element.
SubsonicNode strip_for_legacy_client(SubsonicNode node);

// The envelope as the HTTP answer: status 200, XML or JSON text with its content type
// ("application/json", "application/xml", or "text/xml" for legacy clients; each
// "; charset=utf-8"). Legacy answers are pruned first.
http::Response write_response(SubsonicNode envelope, bool json, bool legacy);
// The body text alone (what `write_response` sends).
std::string response_text(const SubsonicNode& envelope, bool json, bool legacy);

// One "openSubsonicExtension": `name` and `versions` (a JSON array of integers).
SubsonicNode extension_element(std::string name, const std::vector<std::int64_t>& versions);
// "openSubsonicExtensions": formPost, apiKeyAuthentication, transcodeOffset, songLyrics, each [1].
SubsonicNode open_subsonic_extensions();

} // namespace tarnwick::subsonic

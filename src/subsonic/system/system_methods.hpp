#pragma once

#include "subsonic/dispatch.hpp"

// The Subsonic methods that belong to no catalogue or user-data group: whether the server
// answers, its licence and extensions, whose credential this is, and the library scans. None
// reads a parameter.
namespace tarnwick::subsonic::system {

inline constexpr std::string_view license_expires = "2099-12-31T23:59:59Z";

SubsonicNode ping(const state::AppState& state, const SubsonicPrincipal& caller,
                  const SubsonicParams& params, std::string_view name);
// "license": `valid` true, `email` empty, `licenseExpires` fixed.
SubsonicNode get_license(const state::AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params, std::string_view name);
SubsonicNode get_open_subsonic_extensions(const state::AppState& state,
                                          const SubsonicPrincipal& caller,
                                          const SubsonicParams& params, std::string_view name);
// "tokenInfo" with the username stored with the caller's account.
SubsonicNode token_info(const state::AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);
// Always 70: the server keeps no avatars.
SubsonicNode get_avatar(const state::AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);
// "scanStatus": `scanning` (a scan of one of the caller's libraries queued or running) and
// `count` (available tracks of the caller's libraries), read in one statement.
SubsonicNode get_scan_status(const state::AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);
// Asks for a manual scan of each library the caller owns or manages, in name order, then
// answers the scan status. A failure is answered only when no scan was queued (the last one).
SubsonicNode start_scan(const state::AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic::system

#pragma once

// The Subsonic methods that change or read an account's own data (stars, ratings, scrobbles,
// bookmarks, the play queue). Each is a thin front over the service the JSON API uses: it reads
// its parameters in a fixed order, answers the first failure as a `SubsonicError` (thrown; a
// ServiceError that escapes is mapped by the dispatcher), and writes under a fresh random
// operation id per written item, since Subsonic requests carry none.

#include <string_view>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::user_data {

using state::AppState;

// The most identifiers one star, unstar or scrobble request names.
inline constexpr std::size_t kMaxIdentifiers = 400;
inline constexpr std::string_view kTooManyIdentifiers = "Too many identifiers in one request";

// The handlers below have the dispatcher's form: the last argument is the method name, or the
// answer element's name for the pairs that share a body.

// Ratings and scrobbles.
SubsonicNode set_rating(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view name);
SubsonicNode scrobble(const AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::string_view name);

// Bookmarks and the play queue. The reads answer every failure as the logged internal error.
SubsonicNode get_bookmarks(const AppState& state, const SubsonicPrincipal& caller,
                           const SubsonicParams& params, std::string_view name);
SubsonicNode create_bookmark(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);
SubsonicNode delete_bookmark(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);
// No stored queue: an element without a name, which the front answers as the bare envelope.
SubsonicNode get_play_queue(const AppState& state, const SubsonicPrincipal& caller,
                            const SubsonicParams& params, std::string_view name);
SubsonicNode save_play_queue(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);

// Stars (`star` true) or unstars every `id`, `albumId` and `artistId` in one transaction.
subsonic::SubsonicNode star_or_unstar(const state::AppState& state,
                                      const subsonic::SubsonicPrincipal& caller,
                                      const subsonic::SubsonicParams& params, bool star);
// The dispatcher's two entries of it.
subsonic::SubsonicNode star(const state::AppState& state, const subsonic::SubsonicPrincipal& caller,
                            const subsonic::SubsonicParams& params, std::string_view name);
subsonic::SubsonicNode unstar(const state::AppState& state,
                              const subsonic::SubsonicPrincipal& caller,
                              const subsonic::SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic::user_data

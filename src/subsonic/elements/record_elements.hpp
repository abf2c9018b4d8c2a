#pragma once

// The element writers of shares, bookmarks, podcast episodes, users and lyrics sheets, and the
// turn of an artist or album element into a directory entry. Each reads nothing but what it is
// given and cannot fail.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "storage/rows/account_rows.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/podcast_rows.hpp"
#include "storage/rows/share_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::elements {

// "share" with one "entry" per song; `url` only with a token: the base address (when given)
// immediately followed by "/share/" and the token.
SubsonicNode share_element(const storage::rows::ShareRecord& share, std::string_view username,
                           const std::optional<std::string>& base_address);

// "bookmark" with the bookmarked song as its one "entry", which also carries `bookmarkPosition`.
SubsonicNode bookmark_element(const storage::rows::BookmarkItem& bookmark,
                              std::string_view username);

// "episode"; `streamId` only once the download completed.
SubsonicNode episode_element(const storage::rows::PodcastEpisodeItem& episode);

// "user" in the protocol's role words, with one "folder" text child per library id.
// `podcastRole` needs the podcast feature on, the admin role and an enabled account.
SubsonicNode user_element(const storage::rows::UserItem& user, const config::Config& config);

// "structuredLyrics" with one "line" per line (`start` only when timed); never the source.
SubsonicNode structured_lyrics_element(const storage::rows::StructuredLyrics& sheet);

// The same element as a directory entry: named "child", `isDir` true, no `musicBrainzId`.
SubsonicNode album_as_child(SubsonicNode element);

} // namespace tarnwick::subsonic::elements

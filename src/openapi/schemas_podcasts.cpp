#include "openapi/schemas.hpp"

// The descriptions of the podcast bodies (a channel, an episode, the podcasts page and the
// refusal of a feed) and of a radio station.
namespace tarnwick::openapi {

namespace {

constexpr Field podcast_channel_item[] = {
    field("id", uuid),
    field("url", text)
        .or_null()
        .doc("The feed address, to an account that may manage podcasts, and `None`\n"
             "to everyone else. A private feed carries its\n"
             "subscriber's token in its path as often as in its query \u2014\n"
             "`/rss/<token>.xml`, `/feed/<user>/podcast.xml` \u2014 so no part of the\n"
             "address past its host is shown to an account that did not add it."),
    field("title", text),
    field("description", text).or_null(),
    field("site_url", text).or_null(),
    field("image_url", text)
        .or_null()
        .doc("The cover address the feed names, to an account that may manage\n"
             "podcasts, and `None` to everyone else: a private feed's cover can carry\n"
             "its subscriber's token as readily as the feed. Readers are given\n"
             "`artwork_hash` instead."),
    field("artwork_hash", text)
        .or_null()
        .doc("The cover, fetched by the server into the artwork store\n"
             "(`/api/v2/artwork/{artwork_id}`, Subsonic `coverArt`). `None` until a fetch\n"
             "succeeds, or when the feed names none."),
    field("status", text)
        .doc("`completed` when the last fetch succeeded, `error` when it did not."),
    field("error", text).or_null().doc("Why the last fetch failed, as a word from a fixed list."),
    field("created_at", int64),
    field("refreshed_at", int64).or_null(),
    field("episode_count", int64)
        .doc("Every episode the channel holds, which may be more than `episodes`\n"
             "lists: at most 500."),
    field("episodes", array_of(ref("PodcastEpisodeItem"))).or_null(),
};

constexpr Field podcast_episode_item[] = {
    field("id", uuid),
    field("channel_id", uuid),
    field("channel_title", text),
    field("artwork_hash", text)
        .or_null()
        .doc("The channel's cover: an episode shows its channel's, and an episode's\n"
             "own `itunes:image` is not fetched."),
    field("title", text),
    field("description", text).or_null(),
    field("published_at", int64).or_null(),
    field("duration_ms", int64).or_null(),
    field("status", text)
        .doc("`new`, `downloading`, `completed`, `error` or `deleted`. Only a\n"
             "`completed` episode can be played."),
    field("error", text).or_null(),
    field("size", int64).or_null(),
    field("suffix", text).or_null(),
    field("content_type", text).or_null(),
    field("position_ms", int64)
        .or_null()
        .doc("Where this account stopped, from its bookmark, in milliseconds."),
    field("created_at", int64),
};

constexpr Field podcast_overview[] = {
    field("enabled", boolean),
    field("can_manage", boolean),
    field("channels", array_of(ref("PodcastChannelItem"))),
};

constexpr Field feed_error_response[] = {
    field("code", text).doc("Always `feed_rejected`."),
    field("message", text),
    field("reason", text),
};

constexpr Field radio_station_item[] = {
    field("id", uuid),
    field("name", text),
    field("stream_url", text).doc("What a player is pointed at. Stored as the account typed it."),
    field("homepage_url", text)
        .or_null()
        .doc("The station's own page, when it gave one. Omitting it on a write clears\n"
             "it, because a station is replaced rather than patched."),
    field("image_url", text)
        .or_null()
        .doc("The image address the account gave, kept whether or not it could be\n"
             "fetched. Shown to the station's own account only, as the station is."),
    field("artwork_hash", text)
        .or_null()
        .doc("The image, fetched once into the artwork store\n"
             "(`/api/v2/artwork/{artwork_id}`). `None` when there is no image address or\n"
             "its fetch failed; a client then shows its default symbol."),
    field("created_at", int64),
    field("updated_at", int64),
};

} // namespace

const TypeSpec RadioStationItem =
    object("RadioStationItem", radio_station_item)
        .doc("An internet radio station one account keeps.\n"
             "\n"
             "Not a catalogue entity: no library, no tags, nothing scanned. The server\n"
             "stores the address and hands it to the client, and never fetches it \u2014\n"
             "that single decision is the feature's security\n"
             "answer. The station's image is the one address it fetches, once, when it\n"
             "is set.");
const TypeSpec PodcastChannelItem =
    object("PodcastChannelItem", podcast_channel_item).doc("A channel, as every surface reads it.");
const TypeSpec PodcastEpisodeItem = object("PodcastEpisodeItem", podcast_episode_item)
                                        .doc("An episode, and the reader's own position in it.");
const TypeSpec PodcastOverview =
    object("PodcastOverview", podcast_overview)
        .doc("The podcasts page in one answer: whether the feature is on, whether this\n"
             "account may change it, and the channels.");
const TypeSpec FeedErrorResponse =
    object("FeedErrorResponse", feed_error_response)
        .doc("A feed that could not be subscribed to, and why, as a word from a fixed\n"
             "list: `destination_refused`, `address_refused`, `too_many_redirects`,\n"
             "`too_large`, `unreached`, `http_<status>` or `invalid_feed`.");

} // namespace tarnwick::openapi

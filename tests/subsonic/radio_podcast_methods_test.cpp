// The internet radio and podcast methods through the dispatcher: parameter refusals by family,
// each account's own stations, the listener's management calls refused with nothing changed,
// and the reads every account makes.

#include "user_methods_fixture.hpp"

#include "subsonic/errors.hpp"

namespace tarnwick::subsonic::testing {
namespace {

const Uuid kChannel = *Uuid::parse("00000000-0000-4000-8000-0000000000c1");
const Uuid kEpisode = *Uuid::parse("00000000-0000-4000-8000-0000000000e1");

class RadioPodcastMethods : public UserMethods {
protected:
    RadioPodcastMethods() {
        state.services->remote_artwork.enabled = false;
        state.services->podcasts->settings.enabled = true;
        state.services->podcasts->settings.folder = cat.file().parent_path() / "podcasts";
        cat.exec("INSERT INTO podcast_channel (id, feed_url, title, status, created_by, "
                 "created_at, updated_at) VALUES (?, 'http://11.0.0.1:8000/feed.xml', 'Show', "
                 "'completed', ?, 1, 1)",
                 {kChannel.to_string(), root_id.to_string()});
        cat.exec("INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, "
                 "status, published_at, created_at, updated_at) VALUES (?, ?, 'g', 'One', "
                 "'http://10.0.0.1/e.mp3', 'new', 5, 1, 1)",
                 {kEpisode.to_string(), kChannel.to_string()});
    }

    std::string station_id(const SubsonicPrincipal& who, std::size_t index = 0) {
        return *attr(call(who, "getInternetRadioStations").children().at(index), "id");
    }
};

TEST_F(RadioPodcastMethods, RadioParameterRefusals) {
    call(lis, "createInternetRadioStation", {{"name", "A"}, {"streamUrl", "http://a/s"}});
    const std::string id = station_id(lis);
    const struct {
        const char* method;
        std::vector<ParamPair> pairs;
        SubsonicError expected;
    } cases[] = {
        {"createInternetRadioStation", {{"streamUrl", "http://a/s"}}, kMissing},
        {"createInternetRadioStation", {{"name", "A"}}, kMissing},
        {"createInternetRadioStation", {{"name", " "}, {"streamUrl", "http://a/s"}}, kInvalid},
        {"createInternetRadioStation", {{"name", "A"}, {"streamUrl", "ftp://x"}}, kInvalid},
        {"createInternetRadioStation",
         {{"name", std::string(201, 'n')}, {"streamUrl", "http://a/s"}},
         kInvalid},
        {"createInternetRadioStation",
         {{"name", "A"}, {"streamUrl", "http://a/s"}, {"homepageUrl", "javascript:x"}},
         kInvalid},
        {"updateInternetRadioStation", {{"name", "A"}, {"streamUrl", "http://a/s"}}, kMissing},
        {"updateInternetRadioStation",
         {{"id", "nope"}, {"name", "A"}, {"streamUrl", "http://a/s"}},
         kBadUuid},
        {"updateInternetRadioStation", {{"id", id}, {"streamUrl", "http://a/s"}}, kMissing},
        {"updateInternetRadioStation", {{"id", id}, {"name", "A"}, {"streamUrl", "x"}}, kInvalid},
        {"deleteInternetRadioStation", {}, kMissing},
        {"deleteInternetRadioStation", {{"id", "nope"}}, kBadUuid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(lis, c.method, c.pairs), c.expected) << c.method;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM radio_station"), 1);
}

TEST_F(RadioPodcastMethods, StationsAreTheCallersOwn) {
    call(lis, "createInternetRadioStation",
         {{"name", "b station"}, {"streamUrl", "http://b/s"}, {"homepageUrl", "http://b/"}});
    call(lis, "createInternetRadioStation", {{"name", "A station"}, {"streamUrl", "http://a/s"}});
    call(root, "createInternetRadioStation", {{"name", "Root's"}, {"streamUrl", "http://r/s"}});
    const auto listed = call(lis, "getInternetRadioStations");
    EXPECT_EQ(listed.name(), "internetRadioStations");
    ASSERT_EQ(listed.children().size(), 2u);
    EXPECT_EQ(attr(listed.children()[0], "name"), "A station");
    EXPECT_EQ(attr(listed.children()[1], "homePageUrl"), "http://b/");
    EXPECT_TRUE(call(stranger, "getInternetRadioStations").children().empty());

    // An image the JSON API set stays; an update without homepageUrl clears the page.
    const std::string id = station_id(lis, 1);
    cat.exec("UPDATE radio_station SET image_url='http://i/x.png' WHERE id=?", {id});
    EXPECT_EQ(call(lis, "updateInternetRadioStation",
                   {{"id", id}, {"name", "b station"}, {"streamUrl", "http://b/s"}})
                  .name(),
              "updateInternetRadioStation");
    EXPECT_FALSE(attr(call(lis, "getInternetRadioStations").children()[1], "homePageUrl"));
    EXPECT_EQ(text("SELECT image_url FROM radio_station WHERE id='" + id + "'"), "http://i/x.png");

    const std::vector<ParamPair> other = {{"id", id}, {"name", "x"}, {"streamUrl", "http://x/"}};
    EXPECT_EQ(error_of(root, "updateInternetRadioStation", other), kNotFound);
    EXPECT_EQ(error_of(root, "deleteInternetRadioStation", {{"id", id}}), kNotFound);
    EXPECT_EQ(call(lis, "deleteInternetRadioStation", {{"id", id}}).name(),
              "deleteInternetRadioStation");
    EXPECT_EQ(call(lis, "getInternetRadioStations").children().size(), 1u);
}

TEST_F(RadioPodcastMethods, PodcastParameterRefusals) {
    const struct {
        const char* method;
        std::vector<ParamPair> pairs;
        SubsonicError expected;
    } cases[] = {
        {"getPodcasts", {{"includeEpisodes", "yes"}}, kBadBoolean},
        {"getPodcasts", {{"id", "nope"}}, kBadUuid},
        {"getNewestPodcasts", {{"count", "many"}}, kBadNumber},
        {"getPodcastEpisode", {}, kMissing},
        {"getPodcastEpisode", {{"id", "nope"}}, kBadUuid},
        {"getPodcastEpisode", {{"id", Uuid::v4().to_string()}}, kNotFound},
        {"createPodcastChannel", {}, kMissing},
        {"createPodcastChannel", {{"url", "ftp://x/"}}, kInvalid},
        {"deletePodcastChannel", {}, kMissing},
        {"deletePodcastChannel", {{"id", Uuid::v4().to_string()}}, kNotFound},
        {"deletePodcastEpisode", {{"id", "nope"}}, kBadUuid},
        {"deletePodcastEpisode", {{"id", Uuid::v4().to_string()}}, kNotFound},
        {"downloadPodcastEpisode", {{"id", Uuid::v4().to_string()}}, kNotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(root, c.method, c.pairs), c.expected) << c.method;
    }
}

// A refused address answers code 0 as before, with the reason the JSON API gives in the
// message; nothing is subscribed.
TEST_F(RadioPodcastMethods, ARefusedFeedAddressCarriesItsReason) {
    for (const char* address : {"https://10.0.0.1/feed.xml", "https://[::1]/feed.xml",
                                "https://169.254.169.254/latest/meta-data"}) {
        EXPECT_EQ(error_of(root, "createPodcastChannel", {{"url", address}}),
                  (SubsonicError{0, "The podcast feed could not be fetched or read: "
                                    "address_refused"}))
            << address;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_channel"), 1);
}

TEST_F(RadioPodcastMethods, ListenersManageNothing) {
    for (const auto& [method, pairs] : std::vector<std::pair<const char*, std::vector<ParamPair>>>{
             {"refreshPodcasts", {}},
             {"createPodcastChannel", {{"url", "http://11.0.0.1:8000/other.xml"}}},
             {"createPodcastChannel", {}}, // refused before the parameters are read
             {"deletePodcastChannel", {{"id", kChannel.to_string()}}},
             {"deletePodcastEpisode", {{"id", kEpisode.to_string()}}},
             {"downloadPodcastEpisode", {{"id", kEpisode.to_string()}}},
         }) {
        EXPECT_EQ(error_of(lis, method, pairs), kForbidden) << method;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_channel"), 1);
    EXPECT_EQ(text("SELECT status FROM podcast_episode"), "new");
    {
        auto& requests = state.services->podcasts->refresh_requests;
        std::lock_guard guard(requests.lock);
        EXPECT_FALSE(requests.all);
    }

    // Reads serve everyone; the feed address only its managers.
    const auto podcasts = call(lis, "getPodcasts", {{"includeEpisodes", "false"}});
    ASSERT_EQ(podcasts.children().size(), 1u);
    EXPECT_TRUE(podcasts.children()[0].children().empty());
    EXPECT_EQ(attr(podcasts.children()[0], "url"), "http://11.0.0.1:8000/");
    EXPECT_EQ(attr(call(root, "getPodcasts").children()[0], "url"),
              "http://11.0.0.1:8000/feed.xml");
    EXPECT_EQ(call(root, "getPodcasts").children()[0].children().size(), 1u);
    EXPECT_TRUE(call(lis, "getPodcasts", {{"id", Uuid::v4().to_string()}}).children().empty());
    EXPECT_TRUE(call(lis, "getNewestPodcasts", {{"count", "-5"}}).children().empty());
    EXPECT_EQ(call(lis, "getNewestPodcasts").children().size(), 1u);
    EXPECT_EQ(call(lis, "getPodcastEpisode", {{"id", kEpisode.to_string()}}).name(),
              "podcastEpisode");
}

TEST_F(RadioPodcastMethods, ManagersDownloadOnceAndDelete) {
    const std::vector<ParamPair> id = {{"id", kEpisode.to_string()}};
    EXPECT_EQ(call(root, "downloadPodcastEpisode", id).name(), "downloadPodcastEpisode");
    EXPECT_EQ(call(root, "downloadPodcastEpisode", id).name(), "downloadPodcastEpisode");
    {
        auto& queue = state.services->podcasts->downloads;
        std::lock_guard guard(queue.lock);
        EXPECT_EQ(queue.pending.size(), 1u);
    }
    EXPECT_EQ(text("SELECT status FROM podcast_episode"), "downloading");
    EXPECT_EQ(call(root, "refreshPodcasts").name(), "refreshPodcasts");
    EXPECT_EQ(call(root, "deletePodcastEpisode", id).name(), "deletePodcastEpisode");
    EXPECT_EQ(text("SELECT status FROM podcast_episode"), "deleted");
    EXPECT_EQ(call(root, "deletePodcastChannel", {{"id", kChannel.to_string()}}).name(),
              "deletePodcastChannel");
    EXPECT_EQ(count("SELECT COUNT(*) FROM podcast_channel"), 0);
}

} // namespace
} // namespace tarnwick::subsonic::testing

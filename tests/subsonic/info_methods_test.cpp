// The album and artist notes and the similar songs through the dispatcher, with a provider's
// cached answer and without any enrichment.

#include <gtest/gtest.h>

#include "remote/enrichment/providers.hpp"
#include "user_methods_fixture.hpp"
#include "util/clock.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class InfoMethods : public UserMethods {
protected:
    InfoMethods() {
        const Uuid album = cat.album(lib1, "Third", 2003, gamma);
        for (const char* title : {"g1", "g2", "g3"}) {
            const Uuid track = cat.track(lib1, {.title = title, .album = album});
            cat.credit(lib1, track, gamma, "artist", 0);
        }
        cat.album_credit(lib1, album, gamma, 0);
    }

    // Last.fm as the only provider, with a cached answer about "alpha" (no lookup lanes: the
    // reads start nothing).
    void cache_alpha(std::optional<std::string> summary, std::optional<std::string> full) {
        config::MetadataSettings settings;
        settings.providers = {config::MetadataProvider::LastFm};
        settings.lastfm_key = "k";
        settings.lastfm_url = "http://127.0.0.1:9";
        remote::set_metadata_providers(*state.remote,
                                       remote::enrichment::metadata_providers_from_config(
                                           *state.db, settings, cat.file().parent_path()));
        const std::string later = std::to_string(util::now_millis() + 3600000);
        cat.exec("INSERT INTO metadata_artist (provider, name_canonical, outcome, bio_summary, "
                 "bio_full, fetched_at, expires_at) VALUES ('lastfm', 'alpha', 'hit', ?, ?, 5, ?)",
                 {summary, full, later});
        const char* neighbours[] = {"Beta", "Nobody", "Gamma"};
        for (int i = 0; i < 3; ++i) {
            cat.exec("INSERT INTO metadata_artist_similar (provider, name_canonical, rank, "
                     "similar_name, similar_canonical, score) VALUES ('lastfm', 'alpha', ?, ?, "
                     "lower(?), 0.5)",
                     {std::to_string(i), neighbours[i], neighbours[i]});
        }
    }

    static std::vector<std::string> names_of(const SubsonicNode& node) {
        std::vector<std::string> out;
        for (const auto& child : node.children()) {
            out.push_back(child.name() + ":" +
                          attr(child, "name").value_or(child.text().value_or("")));
        }
        return out;
    }

    Uuid gamma = cat.artist(lib1, "Gamma");
};

TEST_F(InfoMethods, ParameterAndVisibilityRefusals) {
    const std::string artist = alpha.to_string();
    struct Case {
        const char* method;
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const Case cases[] = {
        {"getArtistInfo2", {}, kMissing},
        {"getArtistInfo2", {{"count", "abc"}}, kBadNumber},
        {"getArtistInfo", {{"count", "-1"}, {"id", artist}}, kBadNumber},
        {"getArtistInfo", {{"id", "x"}}, kBadUuid},
        {"getArtistInfo2", {{"id", beta.to_string()}}, kNotFound},
        {"getAlbumInfo", {}, kMissing},
        {"getAlbumInfo2", {{"id", "x"}}, kBadUuid},
        {"getAlbumInfo", {{"id", artist}}, kNotFound},
        {"getAlbumInfo2", {{"id", album2.to_string()}}, kNotFound},
        {"getSimilarSongs", {{"count", "abc"}}, kBadNumber},
        {"getSimilarSongs2", {}, kMissing},
        {"getSimilarSongs2", {{"id", t3.to_string()}}, kNotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(lis, c.method, c.params), c.error) << c.method;
    }
    // An album whose tracks are all unavailable is no album to the caller.
    cat.set_available(t1, false);
    cat.set_available(t2, false);
    EXPECT_EQ(error_of(lis, "getAlbumInfo", {{"id", album1.to_string()}}), kNotFound);
}

TEST_F(InfoMethods, WithoutEnrichmentTheNotesAreEmpty) {
    for (const auto& [method, name] :
         {std::pair{"getArtistInfo", "artistInfo"}, {"getArtistInfo2", "artistInfo2"}}) {
        const auto answer = call(lis, method, {{"id", alpha.to_string()}, {"id", "ignored"}});
        EXPECT_EQ(answer.name(), name);
        EXPECT_TRUE(answer.children().empty());
        EXPECT_TRUE(answer.attributes().empty());
    }
    cat.exec("UPDATE album SET musicbrainz_id = 'mb-1' WHERE id = ?", {album2.to_string()});
    for (const auto& [method, name] :
         {std::pair{"getAlbumInfo", "albumInfo"}, {"getAlbumInfo2", "albumInfo2"}}) {
        const auto bare = call(lis, method, {{"id", album1.to_string()}});
        EXPECT_EQ(bare.name(), name);
        EXPECT_TRUE(bare.children().empty());
        const auto with_id = call(root, method, {{"id", album2.to_string()}});
        EXPECT_EQ(names_of(with_id), std::vector<std::string>{"musicBrainzId:mb-1"});
        EXPECT_EQ(xml_of(with_id), "<" + std::string(name) +
                                       "><musicBrainzId>mb-1</musicBrainzId></" +
                                       std::string(name) + ">");
    }
    // Local neighbours still give similar songs: Gamma shares no credit, so none here.
    const auto similar = call(lis, "getSimilarSongs", {{"id", alpha.to_string()}});
    EXPECT_EQ(similar.name(), "similarSongs");
}

TEST_F(InfoMethods, TheProvidersAnswerGivesBiographyAndVisibleNeighbours) {
    cache_alpha("Short", "Long");
    const auto as_lis = call(lis, "getArtistInfo2", {{"id", alpha.to_string()}, {"count", "500"}});
    EXPECT_EQ(as_lis.name(), "artistInfo2");
    EXPECT_EQ(names_of(as_lis),
              (std::vector<std::string>{"biography:Short", "similarArtist:Gamma"}));
    expect_attributes(as_lis.children()[1], {{"id", gamma.to_string()}});
    EXPECT_EQ(
        names_of(call(root, "getArtistInfo", {{"id", alpha.to_string()}})),
        (std::vector<std::string>{"biography:Short", "similarArtist:Beta", "similarArtist:Gamma"}));
    EXPECT_EQ(names_of(call(root, "getArtistInfo", {{"id", alpha.to_string()}, {"count", "1"}})),
              (std::vector<std::string>{"biography:Short", "similarArtist:Beta"}));
    EXPECT_EQ(names_of(call(root, "getArtistInfo", {{"id", alpha.to_string()}, {"count", "0"}})),
              (std::vector<std::string>{"biography:Short"}));

    // Songs of the seed and of the neighbours the caller can see, at most `count`, under the
    // pair's names.
    for (const auto& [method, name] :
         {std::pair{"getSimilarSongs", "similarSongs"}, {"getSimilarSongs2", "similarSongs2"}}) {
        const auto songs = call(lis, method, {{"id", t1.to_string()}, {"count", "2"}});
        EXPECT_EQ(songs.name(), name);
        EXPECT_EQ(child_names(songs), (std::vector<std::string>{"song", "song"}));
        for (const auto& song : songs.children()) {
            const auto artist = attr(song, "artistId");
            EXPECT_TRUE(artist == alpha.to_string() || artist == gamma.to_string()) << *artist;
        }
    }
    // The seed's own songs and the visible neighbour's: Beta's stay out of reach.
    EXPECT_EQ(call(lis, "getSimilarSongs2", {{"id", album1.to_string()}}).children().size(), 5u);
}

TEST_F(InfoMethods, WithoutASummaryTheFullBiographyIsAnswered) {
    cache_alpha(std::nullopt, "Long");
    EXPECT_EQ(names_of(call(lis, "getArtistInfo", {{"id", alpha.to_string()}, {"count", "0"}})),
              std::vector<std::string>{"biography:Long"});
}

} // namespace
} // namespace tarnwick::subsonic::testing

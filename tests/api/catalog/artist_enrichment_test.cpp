// The artist page's enrichment through the application: the cache read with the lookups it
// asks for and the images it links, the merge and its state, and the neighbours one caller
// can see. The lookup lanes exist but nothing runs them, so every lookup asked for waits.

#include "api/browse_fixture.hpp"

#include "remote/enrichment/enrichment_cache.hpp"
#include "remote/enrichment/enrichment_engine.hpp"
#include "remote/enrichment/providers.hpp"
#include "util/clock.hpp"
#include "util/log_capture.hpp"

namespace tarnwick::browse_test {
namespace {

using reads_test::hash_of;

class ArtistEnrichment : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        library = cat.library("Music", owner);
        other_library = cat.library("Other", owner);
        cat.member(library, listener);
        razav = cat.artist(library, "Razav");
        token = token_of(listener);
    }

    // The providers, in this order, with lanes that never run.
    void enable(std::vector<config::MetadataProvider> order) {
        config::MetadataSettings settings;
        settings.providers = std::move(order);
        settings.lastfm_key = "k";
        settings.theaudiodb_key = "t";
        settings.lastfm_url = "http://127.0.0.1:9/2.0/";
        settings.deezer_url = "http://127.0.0.1:9";
        settings.theaudiodb_url = "http://127.0.0.1:9/api";
        state.services = services::build_domain_services(*state.config);
        providers = remote::enrichment::metadata_providers_from_config(*state.db, settings,
                                                                       state.artwork_dir);
        remote::enrichment::attach_engine(providers);
        remote::set_metadata_providers(*state.remote, providers);
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }

    // A cached row; `fresh` puts its expiry an hour ahead, else an hour behind.
    void cache(const std::string& provider, const std::string& name, const std::string& outcome,
               bool fresh, std::optional<std::string> summary = std::nullopt,
               std::optional<std::string> image = std::nullopt,
               std::optional<std::string> fanart = std::nullopt) {
        for (const auto& hash : {image, fanart}) {
            if (hash) {
                cat.artwork(*hash);
            }
        }
        const std::int64_t now = util::now_millis();
        cat.exec("INSERT INTO metadata_artist (provider, name_canonical, outcome, bio_summary, "
                 "image_hash, fanart_hash, fetched_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 {provider, name, outcome, summary, image, fanart, std::to_string(now - 5),
                  std::to_string(fresh ? now + 3600000 : now - 3600000)});
    }

    void neighbours(const std::string& provider, const std::string& name,
                    const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            cat.exec("INSERT INTO metadata_artist_similar (provider, name_canonical, rank, "
                     "similar_name, similar_canonical, score) VALUES (?, ?, ?, ?, lower(?), 1.0)",
                     {provider, name, std::to_string(i), names[i], names[i]});
        }
    }

    boost::json::value enrichment_of(const Uuid& artist) {
        return get_json("/api/v2/artists/" + artist.to_string(), token).at("enrichment");
    }

    std::size_t lookups() const { return providers->lanes->running(); }

    Uuid owner, listener, library, other_library, razav;
    std::string token;
    std::shared_ptr<remote::enrichment::MetadataProviders> providers;
};

TEST_F(ArtistEnrichment, StatesAndTheLookupsAskedFor) {
    EXPECT_EQ(enrichment_of(razav).at("state").as_string(), "disabled");
    enable({config::MetadataProvider::LastFm, config::MetadataProvider::Deezer});
    // Nothing cached: pending, one lookup per provider however often the page is read.
    EXPECT_EQ(enrichment_of(razav).at("state").as_string(), "pending");
    EXPECT_EQ(enrichment_of(razav).at("state").as_string(), "pending");
    EXPECT_EQ(lookups(), 2u);
    // A name without letters or digits reads nothing and asks for nothing.
    EXPECT_EQ(enrichment_of(cat.artist(library, "?!")).at("state").as_string(), "pending");
    EXPECT_EQ(lookups(), 2u);
    // Every provider with a fresh miss: none. A row of a provider not configured is ignored.
    cache("lastfm", "razav", "miss", true);
    cache("deezer", "razav", "miss", true);
    cache("theaudiodb", "razav", "hit", true, std::nullopt, std::nullopt, hash_of('f'));
    const auto none = enrichment_of(razav);
    EXPECT_EQ(none.at("state").as_string(), "none");
    EXPECT_TRUE(none.at("banner").is_null());
    EXPECT_EQ(lookups(), 2u);
}

TEST_F(ArtistEnrichment, MergesInTheOperatorsOrderAndLinksTheFirstImage) {
    enable({config::MetadataProvider::LastFm, config::MetadataProvider::Deezer,
            config::MetadataProvider::TheAudioDb});
    // Last.fm fresh with nothing but a portrait; Deezer stale with a biography and a portrait;
    // TheAudioDB fresh with a fanart.
    cache("lastfm", "razav", "hit", true, std::nullopt, hash_of('1'));
    cache("deezer", "razav", "hit", false, "Short", hash_of('2'));
    cache("theaudiodb", "razav", "hit", true, std::nullopt, std::nullopt, hash_of('f'));
    const Uuid twin = cat.artist(other_library, "RAZAV");
    const auto e = enrichment_of(razav);
    EXPECT_EQ(e.at("state").as_string(), "ready");
    EXPECT_EQ(e.at("bio").at("summary").as_string(), "Short");
    EXPECT_EQ(e.at("bio").at("source").at("provider").as_string(), "deezer");
    EXPECT_EQ(e.at("image").at("artwork_hash").as_string(), hash_of('1'));
    EXPECT_EQ(e.at("image").at("source").at("provider").as_string(), "lastfm");
    EXPECT_EQ(e.at("banner").at("artwork_hash").as_string(), hash_of('f'));
    EXPECT_EQ(lookups(), 1u); // Deezer's stale row only
    // Every artist row of the name now shows the first portrait and the fanart, each change
    // announced once; the next read writes nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist WHERE artwork_hash = '" + hash_of('1') +
                    "' AND fanart_hash = '" + hash_of('f') + "'"),
              2);
    const auto events = count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'artist'");
    EXPECT_EQ(events, 4);
    enrichment_of(razav);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'artist'"), events);
    (void)twin;

    // A banner chosen by hand hides the provider's; a chosen portrait does not hide `image`.
    for (const std::string kind : {"banner", "portrait"}) {
        cat.artwork(hash_of('c'));
        cat.exec("INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, "
                 "set_by, set_at) VALUES (?, ?, ?, 'upload', ?, 1)",
                 {razav.to_string(), kind, hash_of('c'), owner.to_string()});
    }
    const auto page = get_json("/api/v2/artists/" + razav.to_string(), token);
    EXPECT_TRUE(page.at("enrichment").at("banner").is_null());
    EXPECT_EQ(page.at("enrichment").at("image").at("artwork_hash").as_string(), hash_of('1'));
    EXPECT_EQ(page.at("banner_hash").as_string(), hash_of('c'));
}

TEST_F(ArtistEnrichment, SimilarArtistsTheCallerCanSee) {
    enable({config::MetadataProvider::LastFm, config::MetadataProvider::Deezer});
    const Uuid nova = cat.artist(library, "Nova");
    const Uuid hidden_lib = cat.library("Hidden", owner);
    cat.artist(hidden_lib, "Ghost");
    // "Kel" in two visible libraries: the one with more albums as album artist wins.
    cat.member(other_library, listener);
    const Uuid kel_small = cat.artist(library, "Kel");
    const Uuid kel_big = cat.artist(other_library, "Kel");
    cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, "
             "song_count) VALUES (?, ?, 'albumartist', 3, 3)",
             {kel_big.to_string(), other_library.to_string()});
    // Last.fm's list names only an artist the caller cannot see and Deezer's row is a miss
    // (skipped): no similar list...
    cache("lastfm", "razav", "hit", true);
    neighbours("lastfm", "razav", {"Ghost"});
    cache("deezer", "razav", "miss", true);
    neighbours("deezer", "razav", {"Nova"});
    EXPECT_TRUE(enrichment_of(razav).at("similar").is_null());
    EXPECT_EQ(enrichment_of(razav).at("state").as_string(), "none");
    // ...until Last.fm's list names visible ones: its rank order, each once.
    cat.exec("DELETE FROM metadata_artist_similar WHERE provider = 'lastfm'");
    neighbours("lastfm", "razav", {"Kel", "Ghost", "Nova", "Kel"});
    const auto similar = enrichment_of(razav).at("similar");
    EXPECT_EQ(members(similar.at("artists")), texts({kel_big, nova}));
    EXPECT_EQ(similar.at("artists").at(0).at("album_count").as_int64(), 3);
    EXPECT_EQ(similar.at("source").at("provider").as_string(), "lastfm");
    (void)kel_small;
}

TEST_F(ArtistEnrichment, TheCacheReadDecodesOrFails) {
    enable({config::MetadataProvider::LastFm});
    EXPECT_TRUE(remote::enrichment::cached_artist(nullptr, "Razav").empty());
    cache("lastfm", "razav", "hit", true, "s");
    cache("nobody", "razav", "hit", true, "x");
    const auto rows = remote::enrichment::cached_artist(providers, "Razav");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bio_summary, "s");
    // The table admits only hit and miss; a row read at its expiry instant is stale.
    cat.exec("UPDATE metadata_artist SET expires_at = 0 WHERE provider = 'lastfm'");
    EXPECT_EQ(remote::enrichment::cached_artist(providers, "Razav").size(), 1u);
    EXPECT_EQ(lookups(), 1u);
}

} // namespace
} // namespace tarnwick::browse_test

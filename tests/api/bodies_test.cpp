// The response bodies: each writer's output against JSON written by hand, and against its
// component schema in the served OpenAPI document (tests/tools/openapi_check.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "api/accounts/account_json.hpp"
#include "api/attention/attention_json.hpp"
#include "api/catalog/catalog_json.hpp"
#include "api/libraries/library_json.hpp"
#include "api/operations.hpp"
#include "api/playlists/playlist_json.hpp"
#include "api/scrobbling/scrobbling_json.hpp"
#include "api/tracks/tracks.hpp"

namespace tarnwick {
namespace {

const util::Uuid kA = *util::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const util::Uuid kB = *util::Uuid::parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8");
constexpr const char* A = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* B = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

template <class Record>
std::string json_of(const Record& record) {
    std::string out = json::new_buffer();
    // Each area writes its own records: the overloads of every area this file reads, as one set.
    using api::accounts::to_json;
    using api::attention::to_json;
    using api::catalog::to_json;
    using api::libraries::to_json;
    using api::playlists::to_json;
    using api::scrobbling::to_json;
    to_json(out, record);
    return out;
}

std::string with_ids(std::string text) {
    for (auto [mark, id] : {std::pair{"$A", A}, std::pair{"$B", B}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, 2, id);
        }
    }
    return text;
}

storage::rows::SongItem bare_song() {
    storage::rows::SongItem s;
    s.id = kA;
    s.library_id = kB;
    s.title = "T";
    s.duration_ms = 1000;
    s.suffix = "flac";
    s.size = 5;
    s.full_hash = std::string(64, 'f');
    s.created_at = 7;
    return s;
}

struct Sample {
    std::string component;
    std::string written;
    std::string expected;
};

std::vector<Sample> samples() {
    std::vector<Sample> out;
    const storage::rows::SongItem bare = bare_song();
    out.push_back(
        {"SongItem", json_of(bare),
         with_ids(
             R"({"id":"$A","library_id":"$B",)"
             R"("album_id":null,"title":"T","album":null,"artist":null,"artist_id":null,)"
             R"("genre":null,"year":null,"track":null,"disc":null,"duration_ms":1000,"bitrate":null,)"
             R"("codec":null,"suffix":"flac","size":5,"artwork_hash":null,"full_hash":")" +
             std::string(64, 'f') +
             R"(","created_at":7,"starred_at":null,"user_rating":null,"sample_rate":null,)"
             R"("channels":null,"bit_depth":null,"play_count":0,"last_played_at":null,"artists":[],)"
             R"("genres":[],"album_artist":null,"album_artist_id":null,"album_artists":[],)"
             R"("contributors":[],"musicbrainz_id":null,"replay_gain_track_gain":null,)"
             R"("replay_gain_track_peak":null,"replay_gain_album_gain":null,)"
             R"("replay_gain_album_peak":null,"bpm":null,"sort_name":null,"comment":null,"isrc":[],)"
             R"("moods":[],"explicit_status":null,"clip":null})")});

    storage::rows::SongItem full = bare;
    full.artists = {storage::rows::ArtistRef{kB, "Ann"}};
    full.contributors = {
        storage::rows::Contributor{"performer", "cello", storage::rows::ArtistRef{kB, "Ann"}},
        storage::rows::Contributor{"composer", std::nullopt, storage::rows::ArtistRef{kA, "Bo"}}};
    full.replay_gain_track_gain = std::numeric_limits<double>::quiet_NaN();
    full.replay_gain_track_peak = 1.0;
    full.clip = storage::rows::ClipSummary{"mp4", 99};
    full.title = "tab\there\x1b/\u00e9";
    const std::string full_json = json_of(full);
    EXPECT_NE(full_json.find(with_ids(R"("contributors":[{"role":"performer","sub_role":"cello",)"
                                      R"("artist":{"id":"$B","name":"Ann"}},{"role":"composer",)"
                                      R"("sub_role":null,"artist":{"id":"$A","name":"Bo"}}])")),
              std::string::npos);
    EXPECT_NE(full_json.find(R"("replay_gain_track_gain":null,"replay_gain_track_peak":1.0)"),
              std::string::npos);
    EXPECT_NE(full_json.find("\"title\":\"tab\\there\\u001b/\u00e9\""), std::string::npos);
    EXPECT_TRUE(full_json.ends_with(R"("clip":{"format":"mp4","byte_size":99}})"));
    out.push_back({"SongItem", full_json, full_json});

    // Smart playlists: the listing form (12 members) and the evaluated one (13, with songs);
    // every kind of condition value must pass the rule schema.
    services::playlists::SmartPlaylistItem smart;
    smart.id = kA;
    smart.owner_id = kB;
    smart.owner_username = "ann";
    smart.name = "Loud";
    smart.rules = std::get<services::playlists::SmartRules>(services::playlists::SmartRules::parse(
        R"({"match":"any","conditions":[{"field":"artist","operator":"is","value":"AC/DC"},)"
        R"({"field":"year","operator":"between","value":[1990,1999]},)"
        R"({"field":"starred","operator":"is","value":true},)"
        R"({"field":"rating","operator":"greater_than","value":3}],"sort":"random","limit":5})"));
    const std::string smart_listed = json_of(smart);
    out.push_back({"SmartPlaylistItem", smart_listed, smart_listed});
    smart.evaluated_at = 9;
    smart.song_count = 1;
    smart.duration_ms = 1000;
    smart.songs = std::vector<storage::rows::SongItem>{full};
    const std::string smart_read = json_of(smart);
    EXPECT_TRUE(smart_read.ends_with(R"("duration_ms":1000,"songs":[)" + full_json + "]}"));
    out.push_back({"SmartPlaylistItem", smart_read, smart_read});
    const std::string preview = json_of(services::playlists::SmartPlaylistPreview{1, 1000, {bare}});
    out.push_back({"SmartPlaylistPreview", preview,
                   R"({"song_count":1,"duration_ms":1000,"songs":[)" + json_of(bare) + "]}"});

    storage::rows::AlbumItem album;
    album.id = kA;
    album.library_id = kB;
    album.title = "Al";
    album.release_group = storage::rows::ReleaseGroup::Ep;
    album.disc_titles = {storage::rows::DiscTitle{2, "Two"}};
    album.song_count = 3;
    const std::string album_json = json_of(album);
    EXPECT_NE(album_json.find(R"("release_group":"ep","record_labels":[],)"
                              R"("disc_titles":[{"disc":2,"title":"Two"}])"),
              std::string::npos);
    out.push_back({"AlbumItem", album_json, album_json});

    storage::rows::ArtistDetail page;
    page.artist.id = kA;
    page.artist.library_id = kB;
    page.artist.name = "Ann";
    page.artist.roles = {"artist"};
    const std::string page_head =
        with_ids(R"({"id":"$A","library_id":"$B","name":"Ann","artwork_hash":null,)"
                 R"("musicbrainz_id":null,"sort_name":null,"starred_at":null,"user_rating":null,)"
                 R"("roles":["artist"],"album_count":0,"albums":[])");
    out.push_back({"ArtistDetail", json_of(page), page_head + "}"});
    const storage::rows::ArtistEnrichment enrichment{
        storage::rows::EnrichmentState::Ready,
        storage::rows::EnrichedBio{"s", std::nullopt, {"lastfm", 5}}, std::nullopt, std::nullopt,
        storage::rows::EnrichedSimilar{{storage::rows::ArtistSummary{page.artist, 2}}, {"x", 6}}};
    page.image_choice.banner = storage::rows::ImageChoice{"upload", 9};
    std::string enriched;
    api::catalog::to_json(enriched, page, &enrichment);
    EXPECT_NE(enriched.find(R"("enrichment":{"state":"ready","bio":{"summary":"s","full":null,)"
                            R"("source":{"provider":"lastfm","fetched_at":5}},"image":null,)"
                            R"("banner":null,"similar":{"artists":[{"id")"),
              std::string::npos);
    EXPECT_TRUE(enriched.ends_with(R"("image_choice":{"banner":{"source":"upload","set_at":9}}})"));
    EXPECT_EQ(enriched.find("banner_hash"), std::string::npos);
    out.push_back({"ArtistDetail", enriched, enriched});

    out.push_back({"AttentionCount",
                   json_of(services::library::AttentionCount{
                       services::library::AttentionCategory::ProbableFakeLossless, 3}),
                   R"({"category":"probable_fake_lossless","count":3})"});
    const std::string bare_json = json_of(bare);
    out.push_back({"AttentionTrack", json_of(services::library::AttentionTrack{bare, 2}),
                   bare_json.substr(0, bare_json.size() - 1) + R"(,"duplicate_group":2})"});
    out.push_back({"AttentionTrack", json_of(services::library::AttentionTrack{bare, std::nullopt}),
                   bare_json});
    services::library::CreditCandidate candidate{
        kA, "Ann, Ben", 2, {{"Ann", std::nullopt, 0}, {"Ben", kB, 1}}};
    out.push_back({"CreditCandidate", json_of(candidate),
                   with_ids(R"({"artist_id":"$A","name":"Ann, Ben","track_count":2,)"
                            R"("fragments":[{"name":"Ann","artist_id":null,"album_count":0},)"
                            R"({"name":"Ben","artist_id":"$B","album_count":1}]})")});
    out.push_back({"CreditFragment", json_of(candidate.fragments[1]),
                   with_ids(R"({"name":"Ben","artist_id":"$B","album_count":1})")});
    storage::rows::CreditDecisionRecord keep;
    keep.id = kA;
    keep.credit = "A, B";
    keep.decided_at = 3;
    out.push_back({"CreditDecisionRecord", json_of(keep),
                   with_ids(R"({"id":"$A","credit":"A, B","decision":"keep",)"
                            R"("decided_by":null,"decided_at":3})")});
    storage::rows::CreditDecisionRecord split = keep;
    split.decision = storage::rows::CreditDecisionKind::Split;
    split.parts = std::vector<std::string>{"A", "B"};
    split.decided_by = "root";
    out.push_back({"CreditDecisionRecord", json_of(split),
                   with_ids(R"({"id":"$A","credit":"A, B","decision":"split","parts":["A","B"],)"
                            R"("decided_by":"root","decided_at":3})")});

    out.push_back({"FiledTree",
                   json_of(storage::rows::FiledTree{
                       {storage::rows::FiledFolder{kA, std::nullopt, "F", 0}}, 4}),
                   with_ids(R"({"folders":[{"id":"$A","parent_id":null,"name":"F",)"
                            R"("track_count":0}],"unfiled_track_count":4})")});
    out.push_back({"FiledFolder", json_of(storage::rows::FiledFolder{kA, kB, "Été", 3}),
                   with_ids(R"({"id":"$A","parent_id":"$B","name":"Été","track_count":3})")});
    out.push_back({"FolderRemoved", json_of(api::libraries::FolderRemoved{7}), R"({"unfiled":7})"});
    out.push_back({"Placed", json_of(api::libraries::Placed{0}), R"({"placed":0})"});
    out.push_back({"CreateLibraryResponse", json_of(api::libraries::CreateLibraryResponse{kA, kB}),
                   with_ids(R"({"library_id":"$A","scan_id":"$B"})")});
    out.push_back({"TrackQuality",
                   json_of(storage::rows::TrackQuality{storage::rows::QualityVerdict::NotMeasured,
                                                       16000.5, std::nullopt, 22050.0, 16, 8}),
                   R"({"verdict":"not_measured","cutoff_hz":16000.5,"wall_db":null,)"
                   R"("nyquist_hz":22050.0,"effective_bits":16,"analyzed_at":8})"});
    out.push_back({"UploadSessionState",
                   json_of(storage::rows::UploadSessionState{kA, 2, 10, 5, 99}),
                   with_ids(R"({"session_id":"$A","next_chunk":2,"received_bytes":10,)"
                            R"("chunk_bytes":5,"expires_at":99})")});
    storage::rows::TranscodingProfileItem fallback{std::nullopt, "mp3", std::nullopt, 4};
    storage::rows::TranscodingProfileItem phone{"phone", "opus", 96u, 5};
    out.push_back({"TranscodingProfiles",
                   json_of(api::libraries::TranscodingProfiles{{fallback, phone}, {"a"}}),
                   R"({"profiles":[{"client":null,"format":"mp3","bitrate":null,"updated_at":4},)"
                   R"({"client":"phone","format":"opus","bitrate":96,"updated_at":5}],)"
                   R"("seen_clients":["a"]})"});

    const api::accounts::AuthUser password_user{kA, "ann", storage::rows::AccountRole::Admin, {}};
    const api::accounts::AuthUser token_user{
        kA, "ann", storage::rows::AccountRole::User, {"read", "write"}};
    out.push_back({"AuthUser", json_of(password_user),
                   with_ids(R"({"id":"$A","username":"ann","role":"admin"})")});
    out.push_back({"AuthUser", json_of(token_user),
                   with_ids(R"({"id":"$A","username":"ann","role":"user",)"
                            R"("scopes":["read","write"]})")});
    out.push_back(
        {"AuthTokens",
         json_of(api::accounts::AuthTokens{"twa_x", "twr_y", "Bearer", 900, password_user, kB}),
         with_ids(R"({"access_token":"twa_x","refresh_token":"twr_y",)"
                  R"("token_type":"Bearer","expires_in":900,"user":{"id":"$A",)"
                  R"("username":"ann","role":"admin"},"device_id":"$B"})")});
    api::accounts::WebAuthResponse web{"twa_x", "Bearer", 900, password_user, kB, std::nullopt};
    const std::string web_head =
        with_ids(R"({"access_token":"twa_x","token_type":"Bearer","expires_in":900,)"
                 R"("user":{"id":"$A","username":"ann","role":"admin"},"device_id":"$B")");
    out.push_back({"WebAuthResponse", json_of(web), web_head + "}"});
    web.return_to = "https://music.example/authorize?x=1";
    out.push_back({"WebAuthResponse", json_of(web),
                   web_head + R"(,"return_to":"https://music.example/authorize?x=1"})"});

    storage::rows::ApiTokenRecord token;
    token.id = kA;
    token.name = "script";
    token.created_at = 11;
    const std::string token_json =
        with_ids(R"({"id":"$A","name":"script","scopes":[],"expires_at":null,)"
                 R"("created_at":11,"last_used_at":null,"revoked_at":null)");
    out.push_back({"ApiTokenRecord", json_of(token), token_json + "}"});
    out.push_back({"CreateApiTokenResponse",
                   json_of(api::accounts::CreateApiTokenResponse{token, "twapi_s"}),
                   token_json + R"(,"secret":"twapi_s"})"});
    out.push_back({"SubsonicCredentialResponse",
                   json_of(api::accounts::SubsonicCredentialResponse{"twsk_k"}),
                   R"({"api_key":"twsk_k"})"});
    out.push_back({"StreamTicketResponse",
                   json_of(api::accounts::StreamTicketResponse{"/api/v2/stream/tk", 12}),
                   R"({"url":"/api/v2/stream/tk","expires_at":12})"});
    out.push_back({"OwnOidcLink", json_of(api::accounts::OwnOidcLink{"Auth", std::nullopt, false}),
                   R"({"provider":"Auth","link":null,"created_by_provider":false})"});
    out.push_back(
        {"OwnOidcLink",
         json_of(api::accounts::OwnOidcLink{"Auth", storage::rows::OidcLink{"sub-1", 5, {}}, true}),
         R"({"provider":"Auth","link":{"subject":"sub-1","linked_at":5,)"
         R"("last_sign_in_at":null},"created_by_provider":true})"});
    out.push_back(
        {"LastFmAuthorizationResponse",
         json_of(api::accounts::LastFmAuthorizationResponse{"https://last.fm/auth?k=1", 600}),
         R"({"authorize_url":"https://last.fm/auth?k=1","expires_in":600})"});

    // The scrobbling bodies: nulls written, `unavailable` left out when there is none.
    services::scrobbling::ScrobbleLinkState link;
    link.provider = storage::rows::ScrobbleProvider::Maloja;
    link.destination = "home";
    link.health = services::scrobbling::LinkHealth::Degraded;
    link.pending = 2;
    link.retrying = 1;
    link.uncertain = 3;
    link.oldest_pending_at = 40;
    out.push_back({"ScrobbleLinkState", json_of(link),
                   R"({"provider":"maloja","destination":"home","health":"degraded","pending":2,)"
                   R"("retrying":1,"uncertain":3,"oldest_pending_at":40,"last_success_at":null,)"
                   R"("last_failure":null})"});
    link.oldest_pending_at.reset();
    link.last_success_at = 9;
    link.last_failure = "auth_broken";
    link.health = services::scrobbling::LinkHealth::Broken;
    out.push_back({"ScrobbleLinkState", json_of(link),
                   R"({"provider":"maloja","destination":"home","health":"broken","pending":2,)"
                   R"("retrying":1,"uncertain":3,"oldest_pending_at":null,"last_success_at":9,)"
                   R"("last_failure":"auth_broken"})"});
    out.push_back({"ScrobbleDestinationName",
                   json_of(services::scrobbling::ScrobbleDestinationName{
                       storage::rows::ScrobbleProvider::ListenBrainz, "lb", std::nullopt}),
                   R"({"provider":"listenbrainz","destination":"lb","available":true})"});
    out.push_back({"ScrobbleDestinationName",
                   json_of(services::scrobbling::ScrobbleDestinationName{
                       storage::rows::ScrobbleProvider::LastFm, "fm",
                       services::scrobbling::ScrobbleUnavailable::BrowserJourneyNeedsHttps}),
                   R"({"provider":"lastfm","destination":"fm","available":false,)"
                   R"("unavailable":"browser_journey_needs_https"})"});
    out.push_back(
        {"UncertainScrobble",
         json_of(storage::rows::UncertainScrobble{kA, storage::rows::ScrobbleProvider::LastFm,
                                                  std::nullopt, 5, 1, std::nullopt, 6}),
         with_ids(R"({"id":"$A","provider":"lastfm","destination":"","played_at":5,)"
                  R"("attempts":1,"last_failure":null,"updated_at":6})")});
    out.push_back(
        {"UncertainScrobble",
         json_of(storage::rows::UncertainScrobble{kB, storage::rows::ScrobbleProvider::Maloja,
                                                  "home", 5, 0, "interrupted", 6}),
         with_ids(R"({"id":"$B","provider":"maloja","destination":"home",)"
                  R"("played_at":5,"attempts":0,"last_failure":"interrupted",)"
                  R"("updated_at":6})")});
    out.push_back({"RetriedScrobbleResponse", json_of(api::scrobbling::RetriedScrobbleResponse{kA}),
                   with_ids(R"({"id":"$A"})")});

    // The track list's records, one track's detail and a correction's view.
    storage::rows::TrackRecord record{
        kA,           kB, "a/b.flac",   "T",    std::nullopt,         "Ann", kB,
        std::nullopt, 5,  std::nullopt, "hash", std::string(64, 'f'), false};
    std::string written;
    api::tracks::to_json(written, record);
    out.push_back({"TrackRecord", written,
                   with_ids(R"({"id":"$A","library_id":"$B","relative_path":"a/b.flac",)"
                            R"("title":"T","album":null,"artist":"Ann","artist_id":"$B",)"
                            R"("genre":null,"duration_ms":5,"codec":null,"artwork_hash":"hash",)"
                            R"("full_hash":")" +
                            std::string(64, 'f') + R"(","available":false})")});
    storage::rows::SongItem placed = bare;
    placed.relative_path = "a/b.flac";
    written.clear();
    api::tracks::detail_to_json(written, placed);
    const std::string song_json = json_of(bare);
    out.push_back({"TrackDetail", written,
                   song_json.substr(0, song_json.size() - 1) + R"(,"relative_path":"a/b.flac"})"});
    catalog::TrackOverrides overrides;
    overrides.source.title = "T";
    overrides.source.year = 1999;
    overrides.overrides.comment = "c";
    overrides.overrides.artists = std::vector<std::string>{};
    overrides.overrides.genres = std::vector<std::string>{"Jazz", "Blues"};
    written.clear();
    api::tracks::to_json(written, overrides);
    out.push_back(
        {"TrackOverrides", written,
         R"({"source":{"title":"T","sort_title":null,"year":1999,"track_number":null,)"
         R"("disc_number":null,"musicbrainz_recording_id":null,"comment":null},"overrides":)"
         R"({"title":null,"sort_title":null,"year":null,"track_number":null,"disc_number":null,)"
         R"("musicbrainz_recording_id":null,"comment":"c","artists":[],"genres":["Jazz",)"
         R"("Blues"]}})"});
    return out;
}

TEST(ResponseBodies, WritersMatchTheirHandWrittenForms) {
    for (const Sample& s : samples()) {
        EXPECT_EQ(s.written, s.expected) << s.component;
    }
    std::string tokens;
    api::accounts::to_json(tokens, std::vector<storage::rows::ApiTokenRecord>{});
    EXPECT_EQ(tokens, "[]");
}

TEST(ResponseBodies, EveryBodyValidatesAgainstItsServedComponent) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tw-bodies-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "openapi.json") << api::openapi_document().to_json();
    std::ofstream list(dir / "samples.txt");
    for (const Sample& s : samples()) {
        list << s.component << '\t' << s.written << '\n';
    }
    list.close();
    // The shared checker: each sample validated against its component, formats included, and
    // every member it writes declared by the component.
    const auto checker =
        std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path() / "tools" / "openapi_check.py";
    const std::string command = "/usr/bin/python3 '" + checker.string() + "' samples '" +
                                (dir / "openapi.json").string() + "' '" +
                                (dir / "samples.txt").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("checked"), std::string::npos) << output;
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tarnwick

// The changes feed and the acknowledgements: the order of their refusals, the pages they answer
// and what an acknowledgement may move.
#include "api/sync/sync_fixture.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "decoded_body.hpp"
#include "http/layers.hpp"

namespace tarnwick {
namespace {

namespace bj = boost::json;

using test::kDora;
using test::kTracks;
using test::SyncRoutes;

// A compressed body decoded, its end and (gzip) its trailer checked; nothing when it fails.
std::optional<std::string> snapshot_decoded(const std::string& packed, http::Coding coding) {
    return coding == http::Coding::Brotli ? tarnwick::testing::unbrotli_whole(packed)
                                          : tarnwick::testing::gunzip(packed);
}

constexpr std::string_view kValidation =
    R"({"code":"validation_error","message":"The request is invalid"})";

TEST_F(SyncRoutes, TheFeedRefusesItsQueryBeforeTheCredentialAndItsBoundsAfter) {
    const struct {
        std::string query;
        bool signed_in;
        int status;
    } cases[] = {
        {"?limit=abc", false, 400},       {"?after=1.5", false, 400},
        {"?after=1&after=2", false, 400}, {"", false, 401},
        {"?limit=501", true, 422},        {"?limit=0", true, 422},
        {"?limit=-1", true, 422},         {"?after=-1", true, 422},
        {"?limit=500", true, 200},        {"?limit=5&x=y", true, 200},
    };
    for (const auto& c : cases) {
        const auto answer = c.signed_in ? as(session, "GET", "/api/v2/sync/changes" + c.query)
                                        : call("GET", "/api/v2/sync/changes" + c.query);
        EXPECT_EQ(answer.status, c.status) << c.query << " " << answer.body;
        if (c.status == 400) {
            EXPECT_EQ(answer.headers.get("content-type").value_or("").substr(0, 10), "text/plain")
                << c.query;
        }
        if (c.status == 422) {
            EXPECT_EQ(answer.body, kValidation) << c.query;
        }
    }
}

TEST_F(SyncRoutes, TheFeedPagesTheCallersOwnEventsInCursorOrder) {
    const auto first = star(session, kTracks[0]);
    star(dora, kTracks[0]); // another account's event between the caller's
    const auto second = star(session, kTracks[1]);
    const auto third = star(session, kTracks[2]);

    auto one = page("?limit=2");
    ASSERT_EQ(one["changes"].as_array().size(), 2u);
    EXPECT_EQ(one["changes"].as_array()[0].as_object().at("cursor").as_int64(), first);
    EXPECT_EQ(one["changes"].as_array()[1].as_object().at("cursor").as_int64(), second);
    EXPECT_EQ(one["next_cursor"].as_int64(), second);
    EXPECT_TRUE(one["has_more"].as_bool());

    auto two = page("?limit=2&after=" + std::to_string(second));
    ASSERT_EQ(two["changes"].as_array().size(), 1u);
    EXPECT_EQ(two["next_cursor"].as_int64(), third);
    EXPECT_FALSE(two["has_more"].as_bool());

    auto three = page("?after=" + std::to_string(third));
    EXPECT_TRUE(three["changes"].as_array().empty());
    EXPECT_EQ(three["next_cursor"].as_int64(), third);
    EXPECT_FALSE(three["has_more"].as_bool());

    // Exactly `limit` events left: all of them, none waiting.
    auto whole = page("?limit=3");
    EXPECT_EQ(whole["changes"].as_array().size(), 3u);
    EXPECT_FALSE(whole["has_more"].as_bool());
}

TEST_F(SyncRoutes, AChangeCarriesItsPayloadAsAValueAndANullDeviceAsNull) {
    const auto cursor = star(session, kTracks[0]);
    const auto answer = as(session, "GET", "/api/v2/sync/changes");
    ASSERT_EQ(answer.status, 200);
    const auto body = bj::parse(answer.body).as_object();
    const auto& change = body.at("changes").as_array().at(0).as_object();
    const std::vector<std::string> keys{"cursor",           "event_id",    "operation_id",
                                        "origin_device_id", "entity_type", "entity_id",
                                        "action",           "payload",     "changed_at"};
    std::vector<std::string> seen;
    for (const auto& entry : change) {
        seen.emplace_back(entry.key());
    }
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(change.at("cursor").as_int64(), cursor);
    EXPECT_TRUE(change.at("origin_device_id").is_null());
    EXPECT_TRUE(change.at("payload").is_object()) << answer.body;
    EXPECT_EQ(change.at("entity_type").as_string(), "favorite");
    EXPECT_EQ(change.at("entity_id").as_string(), kTracks[0]);

    // A write naming its device carries it.
    const auto named =
        call("PUT", "/api/v2/favorites/track/" + std::string(kTracks[1]), {},
             {{"authorization", "Bearer " + session}, {"x-tarnwick-device-id", device}});
    ASSERT_EQ(named.status, 204) << named.body;
    auto next = page("?after=" + std::to_string(cursor));
    EXPECT_EQ(next["changes"].as_array()[0].as_object().at("origin_device_id").as_string(), device);
}

TEST_F(SyncRoutes, APositionBelowTheJournalFloorIsExpiredForEveryAccount) {
    // Dora's events come first; her account goes, and the floor rises above them.
    const auto d1 = star(dora, kTracks[0]);
    star(dora, kTracks[1]);
    const auto d3 = star(dora, kTracks[2]);
    const auto own = star(session, kTracks[0]);
    EXPECT_EQ(page("?after=0")["changes"].as_array().size(), 1u);
    {
        auto conn = state.db->acquire();
        conn->exec("PRAGMA foreign_keys=ON");
        conn->exec("DELETE FROM account WHERE id = '" + std::string(kDora) + "'");
    }
    ASSERT_EQ(scalar("SELECT MIN(cursor) FROM sync_event"), own);
    ASSERT_GT(own - 1, d1);
    for (std::int64_t after = 0; after <= own; ++after) {
        const auto answer =
            as(session, "GET", "/api/v2/sync/changes?after=" + std::to_string(after));
        const int expected = after < own - 1 ? 409 : 200;
        EXPECT_EQ(answer.status, expected) << after;
        if (expected == 409) {
            EXPECT_EQ(member(answer.body, "code"), "cursor_expired");
        }
    }
    EXPECT_LT(d3, own);
}

TEST_F(SyncRoutes, AnUndecodableRowFailsThePageOnlyWhenItIsWithinIt) {
    const auto first = star(session, kTracks[0]);
    const auto second = star(session, kTracks[1]);
    exec("UPDATE sync_event SET entity_id = 'not-a-uuid' WHERE cursor = " + std::to_string(second));
    const auto served = as(session, "GET", "/api/v2/sync/changes?limit=1");
    EXPECT_EQ(served.status, 200) << served.body;
    EXPECT_EQ(bj::parse(served.body).at("next_cursor").as_int64(), first);
    const auto failed = as(session, "GET", "/api/v2/sync/changes?limit=2");
    EXPECT_EQ(failed.status, 503) << failed.body;
    EXPECT_EQ(member(failed.body, "code"), "service_unavailable");
}

TEST_F(SyncRoutes, AnAcknowledgementNeverPassesTheJournalNorMovesBack) {
    const auto ack = [&](const std::string& credential, const std::string& on,
                         std::int64_t cursor) {
        return as(credential, "PUT", "/api/v2/sync/ack",
                  R"({"device_id":")" + on + R"(","cursor":)" + std::to_string(cursor) + "}");
    };
    // An empty journal admits only 0.
    EXPECT_EQ(ack(session, device, 0).status, 204);
    EXPECT_EQ(ack(session, device, 1).status, 422);

    star(session, kTracks[0]);
    const auto top = star(dora, kTracks[0]); // journal-wide: above the caller's own
    EXPECT_EQ(ack(session, device, top).status, 204);
    EXPECT_EQ(ack(session, device, top + 1).status, 422);
    exec("UPDATE sync_ack SET acknowledged_at = 5");
    EXPECT_EQ(ack(session, device, 1).status, 204);
    const std::string row = "FROM sync_ack WHERE device_id = '" + device + "'";
    EXPECT_EQ(scalar("SELECT cursor " + row), top);
    EXPECT_GT(scalar("SELECT acknowledged_at " + row), 5);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_ack"), 1);

    // Another account's device, an unknown one and a revoked one: one refusal, nothing written.
    EXPECT_EQ(ack(session, dora_device, 1).body, kValidation);
    EXPECT_EQ(ack(session, "00000000-0000-4000-8000-00000000ffff", 1).status, 422);
    const auto revoked = sign_in("root", "laptop").device;
    exec("UPDATE device SET revoked_at = 1 WHERE id = '" + revoked + "'");
    EXPECT_EQ(ack(session, revoked, 1).status, 422);
    EXPECT_EQ(ack(session, device, -1).status, 422);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_ack"), 1);
    EXPECT_EQ(scalar("SELECT cursor " + row), top);
}

TEST_F(SyncRoutes, AnAcknowledgementDecodesItsBodyFirstAndNeedsWrite) {
    for (const std::string& body :
         std::vector<std::string>{R"({"cursor":0})", R"({"device_id":"x","cursor":0})",
                                  R"({"device_id":")" + device + R"(","cursor":"0"})"}) {
        const auto answer = call("PUT", "/api/v2/sync/ack", body);
        EXPECT_EQ(answer.status, 422) << body;
        EXPECT_EQ(answer.headers.get("content-type").value_or("").substr(0, 10), "text/plain");
    }
    const auto created =
        as(session, "POST", "/api/v2/api-tokens", R"({"name":"player","scopes":["read"]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto reader = member(created.body, "secret");
    const std::string body = R"({"device_id":")" + device + R"(","cursor":0})";
    EXPECT_EQ(as(reader, "PUT", "/api/v2/sync/ack", body).status, 403);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_ack"), 0);
    EXPECT_EQ(as(reader, "GET", "/api/v2/sync/changes").status, 200);
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

TEST_F(SyncRoutes, AFreshSnapshotHasItsEightMembersEmpty) {
    const auto answer = as(session, "GET", "/api/v2/sync/snapshot");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"cursor":0,"playlists":[],"favorites":[],"ratings":[],)"
                           R"("queue":null,"history":[],"shares":[],"bookmarks":[]})");
    EXPECT_EQ(call("GET", "/api/v2/sync/snapshot").status, 401);
}

TEST_F(SyncRoutes, TheSnapshotStandsAtTheJournalsTopAndMatchesTheLists) {
    star(session, kTracks[0]);
    ASSERT_EQ(
        as(session, "PUT", "/api/v2/ratings/track/" + std::string(kTracks[1]), R"({"rating":4})")
            .status,
        204);
    ASSERT_EQ(as(session, "PUT", "/api/v2/bookmarks/" + std::string(kTracks[2]),
                 R"({"position_ms":1500,"comment":"here"})")
                  .status,
              204);
    const auto top = star(dora, kTracks[1]); // another account's event lifts the cursor
    // A share row as a client could not write it: with a visit cap, and a track of its own.
    exec("INSERT INTO share (id, owner_user_id, token_hash, description, expires_at, "
         "created_at, updated_at, max_visits) SELECT '00000000-0000-4000-8000-0000000000e1', id, "
         "zeroblob(32), NULL, NULL, 7, 7, 3 FROM account WHERE username = 'root'");
    exec("INSERT INTO share_track (share_id, track_id, position) VALUES "
         "('00000000-0000-4000-8000-0000000000e1', '" +
         std::string(kTracks[2]) + "', 0)");

    const auto answer = as(session, "GET", "/api/v2/sync/snapshot");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto snapshot = bj::parse(answer.body).as_object();
    std::vector<std::string> keys;
    for (const auto& entry : snapshot) {
        keys.emplace_back(entry.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"cursor", "playlists", "favorites", "ratings",
                                              "queue", "history", "shares", "bookmarks"}));
    EXPECT_EQ(snapshot.at("cursor").as_int64(), top);
    const auto listed = [&](const char* path) { return bj::parse(as(session, "GET", path).body); };
    EXPECT_EQ(snapshot.at("bookmarks"), listed("/api/v2/bookmarks"));
    EXPECT_EQ(snapshot.at("favorites"), listed("/api/v2/favorites"));
    EXPECT_EQ(snapshot.at("ratings"), listed("/api/v2/ratings"));
    EXPECT_TRUE(snapshot.at("queue").is_null());
    // The bookmarks member is the list route's body byte for byte.
    const auto bookmarks = as(session, "GET", "/api/v2/bookmarks").body;
    EXPECT_NE(answer.body.find(R"("bookmarks":)" + bookmarks + "}"), std::string::npos);
    EXPECT_EQ(snapshot.at("shares"),
              bj::parse(R"([{"id":"00000000-0000-4000-8000-0000000000e1","description":null,)"
                        R"("expires_at":null,"created_at":7,"visit_count":0,"max_visits":3,)"
                        R"("track_ids":[")" +
                        std::string(kTracks[2]) + R"("]}])"));
    // Another account's data stays out.
    const auto theirs = as(dora, "GET", "/api/v2/sync/snapshot");
    const auto other = bj::parse(theirs.body).as_object();
    EXPECT_EQ(other.at("favorites").as_array().size(), 1u);
    EXPECT_TRUE(other.at("shares").as_array().empty());
    EXPECT_TRUE(other.at("bookmarks").as_array().empty());
}

// A share keeps every entry, but its track ids are those of the tracks the owner can still play,
// repeats and order kept: the snapshot answers them as the share list does.
TEST_F(SyncRoutes, TheSnapshotsSharesListOnlyTheTracksTheOwnerStillSees) {
    const std::string hidden_library = "00000000-0000-4000-8000-000000000002";
    const std::string hidden = "00000000-0000-4000-8000-0000000000b1";
    exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
         "updated_at) VALUES ('" +
         hidden_library + "', '" + std::string(kDora) + "', 'Dora', '/dora', 'private', 1, 1)");
    exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
         hidden_library + "', '" + std::string(kDora) + "', 'owner', 1)");
    exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
         "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
         "VALUES ('" +
         hidden + "', '" + hidden_library +
         "', 'b.mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), 'B', 3000, 1, 1, 1)");
    exec("UPDATE track SET is_available = 0 WHERE id = '" + std::string(kTracks[1]) + "'");
    const struct {
        const char* id;
        std::int64_t created_at;
        std::vector<std::string> tracks;
    } made[] = {
        {"00000000-0000-4000-8000-0000000000e1",
         5,
         {std::string(kTracks[2]), hidden, std::string(kTracks[1]), std::string(kTracks[0]),
          std::string(kTracks[2])}},
        {"00000000-0000-4000-8000-0000000000e2", 9, {hidden, std::string(kTracks[1])}},
        {"00000000-0000-4000-8000-0000000000e3", 7, {}},
    };
    for (const auto& share : made) {
        exec("INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at) SELECT '" +
             std::string(share.id) + "', id, randomblob(32), " + std::to_string(share.created_at) +
             ", 1 FROM account WHERE username = 'root'");
        for (std::size_t i = 0; i < share.tracks.size(); ++i) {
            exec("INSERT INTO share_track (share_id, track_id, position) VALUES ('" +
                 std::string(share.id) + "', '" + share.tracks[i] + "', " + std::to_string(i) +
                 ")");
        }
    }

    const auto answer = as(session, "GET", "/api/v2/sync/snapshot");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto shares = bj::parse(answer.body).as_object().at("shares");
    const auto share = [](const char* id, std::int64_t created_at, const std::string& tracks) {
        return R"({"id":")" + std::string(id) +
               R"(","description":null,"expires_at":null,"created_at":)" +
               std::to_string(created_at) + R"(,"visit_count":0,"max_visits":null,"track_ids":[)" +
               tracks + "]}";
    };
    const std::string a = R"(")" + std::string(kTracks[0]) + R"(")";
    const std::string c = R"(")" + std::string(kTracks[2]) + R"(")";
    EXPECT_EQ(shares,
              bj::parse("[" + share("00000000-0000-4000-8000-0000000000e2", 9, "") + "," +
                        share("00000000-0000-4000-8000-0000000000e3", 7, "") + "," +
                        share("00000000-0000-4000-8000-0000000000e1", 5, c + "," + a + "," + c) +
                        "]"));
    EXPECT_EQ(shares, bj::parse(as(session, "GET", "/api/v2/shares").body));
}

// The playlists member is the playlist list's body: the caller's own playlists only, newest
// first with a tie by id, each song in entry order however often it repeats within a playlist or
// across playlists, and an unavailable entry left out.
TEST_F(SyncRoutes, TheSnapshotsPlaylistsAreTheOwnPlaylistListWithRepeatsAndTies) {
    exec("UPDATE track SET is_available = 0 WHERE id = '" + std::string(kTracks[1]) + "'");
    const struct {
        const char* id;
        const char* owner;
        std::int64_t updated_at;
        std::vector<std::string_view> tracks;
    } made[] = {
        {"00000000-0000-4000-8000-0000000000f2", "root", 4, {kTracks[2], kTracks[0], kTracks[2]}},
        {"00000000-0000-4000-8000-0000000000f1", "root", 4, {kTracks[0], kTracks[1], kTracks[2]}},
        {"00000000-0000-4000-8000-0000000000f3", "root", 6, {kTracks[1]}},
        {"00000000-0000-4000-8000-0000000000f4", "dora", 9, {kTracks[0]}},
    };
    for (const auto& playlist : made) {
        exec("INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) "
             "SELECT '" +
             std::string(playlist.id) + "', id, 'P', 1, 1, " + std::to_string(playlist.updated_at) +
             " FROM account WHERE username = '" + playlist.owner + "'");
        for (std::size_t i = 0; i < playlist.tracks.size(); ++i) {
            exec(
                "INSERT INTO playlist_track (playlist_id, track_id, position, added_at) VALUES ('" +
                std::string(playlist.id) + "', '" + std::string(playlist.tracks[i]) + "', " +
                std::to_string(i) + ", 1)");
        }
    }

    const auto answer = as(session, "GET", "/api/v2/sync/snapshot");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto playlists = bj::parse(answer.body).as_object().at("playlists");
    EXPECT_EQ(playlists, bj::parse(as(session, "GET", "/api/v2/playlists").body));
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    for (const auto& playlist : playlists.as_array()) {
        std::vector<std::string> songs;
        for (const auto& song : playlist.at("songs").as_array()) {
            songs.emplace_back(song.at("id").as_string());
        }
        seen.emplace_back(std::string(playlist.at("id").as_string()), std::move(songs));
    }
    const std::string a(kTracks[0]), c(kTracks[2]);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                        {"00000000-0000-4000-8000-0000000000f3", {}},
                        {"00000000-0000-4000-8000-0000000000f1", {a, c}},
                        {"00000000-0000-4000-8000-0000000000f2", {c, a, c}},
                    }));
}

// The snapshot asked compressed, as browsers ask it, before and after a star that leaves the
// playlist listing standing: gzip (its form joined from the listing's kept compressed piece)
// wherever gzip is acceptable, br to a client accepting br alone; each decodes to the very bytes
// of the uncompressed snapshot answered beside it.
TEST_F(SyncRoutes, TheCompressedSnapshotDecodesToThePlainOneAfterAStar) {
    exec("INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) "
         "SELECT '00000000-0000-4000-8000-0000000000f1', id, 'P', 0, 1, 1 FROM account WHERE "
         "username = 'root'");
    for (int i = 0; i < 3; ++i) {
        exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) VALUES "
             "('00000000-0000-4000-8000-0000000000f1', '" +
             std::string(kTracks[i]) + "', " + std::to_string(i) + ", 1)");
    }
    const struct {
        const char* accept;
        http::Coding coding;
    } cases[] = {
        {"gzip, deflate, br, zstd", http::Coding::Gzip},
        {"br;q=1, gzip;q=0.1", http::Coding::Gzip},
        {"br", http::Coding::Brotli},
        {"br, gzip;q=0", http::Coding::Brotli},
        {"gzip", http::Coding::Gzip},
    };
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            star(session, kTracks[round - 1]);
        }
        const auto plain = as(session, "GET", "/api/v2/sync/snapshot");
        ASSERT_EQ(plain.status, 200) << plain.body;
        ASSERT_NE(plain.body.find("\"playlists\":[{"), std::string::npos);
        for (const auto& c : cases) {
            const auto answer =
                call("GET", "/api/v2/sync/snapshot", {},
                     {{"authorization", "Bearer " + session}, {"accept-encoding", c.accept}});
            ASSERT_EQ(answer.status, 200) << c.accept;
            EXPECT_EQ(answer.headers.get("content-encoding"),
                      c.coding == http::Coding::Gzip ? "gzip" : "br")
                << c.accept;
            EXPECT_EQ(answer.headers.get("vary"), "accept-encoding") << c.accept;
            EXPECT_EQ(snapshot_decoded(answer.body, c.coding), plain.body)
                << c.accept << " round " << round;
        }
    }
}

} // namespace
} // namespace tarnwick

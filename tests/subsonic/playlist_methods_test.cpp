// The playlist methods through the dispatcher: the own view, the administrator's view of another
// account, regular and smart playlists side by side, and the writes with their refusals.

#include <gtest/gtest.h>

#include "user_methods_fixture.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class PlaylistMethods : public UserMethods {
protected:
    // A smart playlist of the owner with a rule every track passes; each later one is newer.
    Uuid smart(const Uuid& owner, const std::string& name, bool is_public) {
        const Uuid id = Uuid::v4();
        cat.exec("INSERT INTO smart_playlist (id, owner_user_id, name, public, rules_json, "
                 "created_at, updated_at) VALUES (?, ?, ?, ?, '{\"limit\":5}', 1, ?)",
                 {id.to_string(), owner.to_string(), name, is_public ? "1" : "0",
                  std::to_string(++stamp)});
        return id;
    }

    std::int64_t stamp = 10;

    // Creates a playlist of the caller and answers its id.
    std::string create(const SubsonicPrincipal& caller, const std::string& name,
                       std::vector<Uuid> songs = {}) {
        std::vector<ParamPair> params{{"name", name}};
        for (const auto& song : songs) {
            params.emplace_back("songId", song.to_string());
        }
        const auto answer = call(caller, "createPlaylist", std::move(params));
        EXPECT_EQ(answer.name(), "playlist");
        return attr(answer, "id").value_or("");
    }

    static std::vector<std::string> names_of(const SubsonicNode& node) {
        std::vector<std::string> out;
        for (const auto& child : node.children()) {
            out.push_back(attr(child, "name").value_or("-"));
        }
        return out;
    }

    std::string footprint() {
        return text(
            "SELECT (SELECT count(*) FROM playlist) || '/' || (SELECT group_concat(track_id "
            "|| position) FROM playlist_track) || '/' || (SELECT group_concat(name || "
            "public) FROM playlist) || '/' || (SELECT count(*) FROM sync_event)");
    }
};

TEST_F(PlaylistMethods, CreateAnswersThePlaylistWithItsEntries) {
    const auto answer =
        call(lis, "createPlaylist",
             {{"name", "Mix"}, {"songId", t1.to_string()}, {"songId", t2.to_string()}});
    expect_attributes(answer,
                      {{"name", "Mix"}, {"owner", "lis"}, {"songCount", "2"}, {"public", "false"}});
    ASSERT_EQ(child_names(answer), (std::vector<std::string>{"entry", "entry"}));
    EXPECT_EQ(attr(answer.children()[1], "id"), t2.to_string());

    // With `playlistId` the entries are replaced and the name is ignored.
    const std::string id = *attr(answer, "id");
    const auto replaced = call(lis, "createPlaylist",
                               {{"playlistId", id},
                                {"name", "ignored"},
                                {"songId", t2.to_string()},
                                {"songId", t2.to_string()},
                                {"songId", t1.to_string()}});
    expect_attributes(replaced, {{"id", id}, {"name", "Mix"}, {"songCount", "3"}});
    EXPECT_EQ(attr(replaced.children()[2], "id"), t1.to_string());
    EXPECT_EQ(count("SELECT count(*) FROM sync_event WHERE entity_type = 'playlist'"), 2);
}

TEST_F(PlaylistMethods, RefusalsLeaveEveryPlaylistAsItWas) {
    const std::string mine = create(lis, "Mine", {t1, t2});
    const std::string roots = create(root, "Root's");
    const Uuid rules = smart(lis_id, "Rules", false);
    struct Case {
        const char* method;
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const Case cases[] = {
        {"createPlaylist", {}, kMissing},
        {"createPlaylist", {{"songId", t1.to_string()}}, kMissing},
        {"createPlaylist", {{"name", "x"}, {"songId", "bad"}}, kBadUuid},
        {"createPlaylist", {{"playlistId", "bad"}}, kBadUuid},
        {"createPlaylist", {{"name", "   "}}, kInvalid},
        {"createPlaylist", {{"name", "x"}, {"songId", t3.to_string()}}, kNotFound},
        {"createPlaylist", {{"playlistId", rules.to_string()}}, kNotFound},
        {"createPlaylist", {{"playlistId", roots}}, kNotFound},
        {"updatePlaylist", {{"name", "x"}}, kMissing},
        {"updatePlaylist", {{"playlistId", mine}, {"public", "maybe"}}, kBadBoolean},
        {"updatePlaylist", {{"playlistId", mine}, {"songIndexToRemove", "-1"}}, kBadNumber},
        {"updatePlaylist", {{"playlistId", mine}, {"songIndexToRemove", "2"}}, kInvalid},
        {"updatePlaylist", {{"playlistId", mine}, {"songIdToAdd", "x"}}, kBadUuid},
        {"updatePlaylist", {{"playlistId", mine}, {"songIdToAdd", t3.to_string()}}, kNotFound},
        {"updatePlaylist", {{"playlistId", roots}, {"name", "taken"}}, kNotFound},
        {"deletePlaylist", {}, kMissing},
        {"deletePlaylist", {{"id", roots}}, kNotFound},
        {"getPlaylist", {{"id", roots}}, kNotFound},
        {"getPlaylists", {{"username", "root"}}, kNotFound},
    };
    const std::string before = footprint();
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(lis, c.method, c.params), c.error) << c.method;
        EXPECT_EQ(footprint(), before) << c.method;
    }
}

TEST_F(PlaylistMethods, UpdatesRemoveByTheOldPositionsThenAppend) {
    const std::string id = create(lis, "Mine", {t1, t2, t1});
    const auto answer = call(lis, "updatePlaylist",
                             {{"playlistId", id},
                              {"name", "Renamed"},
                              {"comment", ""},
                              {"public", "true"},
                              {"songIndexToRemove", "0"},
                              {"songIndexToRemove", "2"},
                              {"songIdToAdd", t1.to_string()}});
    EXPECT_EQ(answer.name(), "playlist");
    const auto read = call(lis, "getPlaylist", {{"id", id}});
    expect_attributes(read, {{"name", "Renamed"}, {"comment", ""}, {"public", "true"}});
    std::vector<std::string> entries;
    for (const auto& entry : read.children()) {
        entries.push_back(*attr(entry, "id"));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{t2.to_string(), t1.to_string()}));

    EXPECT_EQ(call(lis, "deletePlaylist", {{"id", id}}).name(), "deletePlaylist");
    EXPECT_EQ(count("SELECT count(*) FROM playlist"), 0);
}

// A desktop player's editor sends "public=True" with the rename and the comment: all three
// land, and the other spellings of a boolean do the same.
TEST_F(PlaylistMethods, ABooleanInAnyCaseKeepsTheRestOfTheUpdate) {
    const std::string id = create(lis, "Mine", {t1});
    const std::pair<const char*, const char*> cases[] = {
        {"True", "true"}, {"FALSE", "false"}, {"tRUE", "true"}, {"0", "false"}};
    int round = 0;
    for (const auto& [sent, read_back] : cases) {
        const std::string name = "Renamed " + std::to_string(++round);
        const std::string comment = "note " + std::to_string(round);
        const auto answer =
            call(lis, "updatePlaylist",
                 {{"playlistId", id}, {"name", name}, {"comment", comment}, {"public", sent}});
        EXPECT_EQ(answer.name(), "playlist") << sent;
        const auto read = call(lis, "getPlaylist", {{"id", id}});
        expect_attributes(read, {{"name", name}, {"comment", comment}, {"public", read_back}});
    }
}

TEST_F(PlaylistMethods, ListsOwnAndPublicOrAnotherAccountsForAnAdministrator) {
    const std::string lis_private = create(lis, "lis private", {t1});
    const std::string shared = create(lis, "lis public");
    call(lis, "updatePlaylist", {{"playlistId", shared}, {"public", "1"}});
    create(root, "root private");
    // Newest change first, whatever the clock said between the writes.
    cat.exec("UPDATE playlist SET updated_at = CASE name WHEN 'lis public' THEN 300 WHEN "
             "'lis private' THEN 200 ELSE 100 END");
    smart(lis_id, "lis smart private", false);
    smart(lis_id, "lis smart public", true);
    smart(root_id, "root smart public", true);
    smart(root_id, "root smart private", false);

    // Own view: own playlists, then other accounts' public ones; then the smart ones.
    for (const char* name : {"", " LIS ", "Lis"}) {
        const auto own = call(lis, "getPlaylists", {{"username", name}});
        EXPECT_EQ(own.name(), "playlists");
        EXPECT_EQ(names_of(own),
                  (std::vector<std::string>{"lis public", "lis private", "lis smart public",
                                            "lis smart private", "root smart public"}))
            << name;
    }
    EXPECT_EQ(names_of(call(lis, "getPlaylists")), names_of(call(lis, "getPlaylists", {})));

    // An administrator reading another account: every regular one, only its public smart ones.
    const auto theirs = call(root, "getPlaylists", {{"username", "LIS"}});
    EXPECT_EQ(names_of(theirs),
              (std::vector<std::string>{"lis public", "lis private", "lis smart public"}));
    EXPECT_EQ(error_of(root, "getPlaylists", {{"username", "nobody"}}), kNotFound);
    EXPECT_EQ(error_of(lis, "getPlaylists", {{"username", "root"}}), kNotFound);

    // One playlist: the administrator reads a private one, others do not.
    EXPECT_EQ(attr(call(lis, "getPlaylist", {{"id", shared}}), "owner"), "lis");
    const auto private_one = call(root, "getPlaylist", {{"id", lis_private}});
    EXPECT_EQ(attr(private_one, "name"), "lis private");
    EXPECT_EQ(child_names(private_one), std::vector<std::string>{"entry"});
    EXPECT_EQ(error_of(stranger, "getPlaylist", {{"id", lis_private}}), kNotFound);
}

// A listing counts the entries its caller sees (repeats counted, unavailable tracks and other
// libraries' tracks left out) and sums their whole seconds, as the single read of the same
// playlist does.
TEST_F(PlaylistMethods, ListingsCountWhatTheCallerSeesAsTheSingleReadDoes) {
    cat.exec("UPDATE track SET duration_ms = CASE id WHEN ? THEN 1999 WHEN ? THEN 61500 ELSE "
             "5000 END",
             {t1.to_string(), t2.to_string()});
    const std::string mixed = create(root, "mixed", {t1, t3, t1, t2});
    call(root, "updatePlaylist", {{"playlistId", mixed}, {"public", "1"}});
    const std::string own = create(lis, "own", {t2, t1, t2});
    create(lis, "empty");
    struct Case {
        const char* what;
        const SubsonicPrincipal* caller;
        std::string username;
        std::string playlist;
        std::string song_count;
        std::string duration;
    };
    const auto run = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const auto listing = call(*c.caller, "getPlaylists", {{"username", c.username}});
            const SubsonicNode* found = nullptr;
            for (const auto& child : listing.children()) {
                if (attr(child, "id") == c.playlist) {
                    found = &child;
                }
            }
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(attr(*found, "songCount"), c.song_count) << c.what;
            EXPECT_EQ(attr(*found, "duration"), c.duration) << c.what;
            const auto single = call(*c.caller, "getPlaylist", {{"id", c.playlist}});
            EXPECT_EQ(attr(single, "songCount"), c.song_count) << c.what;
            EXPECT_EQ(attr(single, "duration"), c.duration) << c.what;
        }
    };
    run({
        {"all visible, a repeat", &root, "", mixed, "4", "68"},
        {"another library left out", &lis, "", mixed, "3", "63"},
        {"the administrator reads another account", &root, "lis", own, "3", "123"},
        {"own", &lis, "", own, "3", "123"},
    });
    cat.exec("UPDATE track SET is_available = 0 WHERE id = ?", {t2.to_string()});
    const std::string empty = text("SELECT id FROM playlist WHERE name = 'empty'");
    run({
        {"unavailable left out", &root, "", mixed, "3", "7"},
        {"nothing left", &lis, "", own, "1", "1"},
        {"no entries", &lis, "", empty, "0", "0"},
    });
}

TEST_F(PlaylistMethods, ASmartPlaylistIsReadWithItsEvaluatedSongs) {
    const Uuid id = smart(lis_id, "Rules", false);
    const auto answer = call(lis, "getPlaylist", {{"id", id.to_string()}});
    expect_attributes(answer, {{"name", "Rules"}, {"readonly", "true"}, {"songCount", "2"}});
    EXPECT_EQ(child_names(answer), (std::vector<std::string>{"entry", "entry"}));
    EXPECT_EQ(error_of(root, "getPlaylist", {{"id", id.to_string()}}), kNotFound);
}

} // namespace
} // namespace tarnwick::subsonic::testing

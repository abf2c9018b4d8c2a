// A library's disk tree through the whole application: levels, counts, order and paging.
#include "api/library_fixture.hpp"

#include <boost/json.hpp>

namespace tarnwick {
namespace {

class LibraryTreeRoutes : public LibraryRoutes {
protected:
    void SetUp() override {
        LibraryRoutes::SetUp();
        const auto created = create(create_body("Music", music));
        ASSERT_EQ(created.status, 201) << created.body;
        idle();
        id = member(created.body, "library_id");
        tree = "/api/v2/libraries/" + id + "/tree";
    }

    // A track at `file`, available or not; answers its id.
    std::string track(std::string_view file, bool available = true,
                      std::string_view artist = "NULL", std::string_view title = "T") {
        const std::string track_id = util::Uuid::v4().to_string();
        sql("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
            "quick_hash, full_hash, title, artist_display, duration_ms, is_available, "
            "unavailable_since, created_at, updated_at) VALUES ('" +
            track_id + "', '" + id + "', '" + std::string(file) +
            "', 1, 1, printf('%064d', random()), printf('%064d', random()), '" +
            std::string(title) + "', " + std::string(artist) + ", 2000, " +
            (available ? "1, NULL" : "0, 5") + ", 1, 1)");
        return track_id;
    }

    // The listing's folders as "name path direct nested" and its track names, in order.
    struct Level {
        std::int64_t folder_total = 0;
        std::int64_t track_total = 0;
        std::vector<std::string> folders;
        std::vector<std::string> tracks;
    };
    Level level(const std::string& query, const Headers& who) {
        const auto answer = call("GET", tree + query, {}, who);
        EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
        const auto value = boost::json::parse(answer.body).as_object();
        Level out;
        out.folder_total = value.at("folder_total").as_int64();
        out.track_total = value.at("track_total").as_int64();
        for (const auto& f : value.at("folders").as_array()) {
            const auto& o = f.as_object();
            out.folders.push_back(std::string(o.at("name").as_string()) + " " +
                                  std::string(o.at("path").as_string()) + " " +
                                  std::to_string(o.at("track_count").as_int64()) + " " +
                                  std::to_string(o.at("nested_track_count").as_int64()));
        }
        for (const auto& t : value.at("tracks").as_array()) {
            out.tracks.emplace_back(t.as_object().at("name").as_string());
        }
        return out;
    }

    std::string id;
    std::string tree;
};

using Names = std::vector<std::string>;

TEST_F(LibraryTreeRoutes, LevelsCountTracksDirectlyAndBeneath) {
    track("Rock/Album/a.flac");
    track("Rock/Album/b.flac");
    track("Rock/Gone/c.flac", false);
    track("Disc 10/x.flac");
    track("Disc 2/y.flac");
    track("live/z.flac");
    track("Live/z.flac");
    track("\xC3\x9C"
          "ber/\xC3\x84/d.flac");
    track("root.flac");
    const auto listener = user("listener", id, "listener");

    const auto root = call("GET", tree, {}, listener);
    ASSERT_EQ(root.status, 200) << root.body;
    EXPECT_TRUE(root.body.starts_with(
        R"({"path":"","folder_total":6,"track_total":1,"folders":[{"name":"Disc 2",)"
        R"("path":"Disc 2","track_count":1,"nested_track_count":1},)"))
        << root.body;
    EXPECT_NE(root.body.find(R"({"name":"root.flac","song":{)"), std::string::npos);
    const auto top = level("", listener);
    // Case-different names are two folders; "Disc 2" before "Disc 10".
    EXPECT_EQ(top.folders, (Names{"Disc 2 Disc 2 1 1", "Disc 10 Disc 10 1 1", "Live Live 1 1",
                                  "live live 1 1", "Rock Rock 0 2",
                                  "\xC3\x9C"
                                  "ber \xC3\x9C"
                                  "ber 0 1"}));
    EXPECT_EQ(top.tracks, Names{"root.flac"});
    EXPECT_EQ(level("?path=Rock", listener).folders, Names{"Album Rock/Album 2 2"});
    const auto album = level("?path=Rock/Album", listener);
    EXPECT_TRUE(album.folders.empty());
    EXPECT_EQ(album.tracks, (Names{"a.flac", "b.flac"}));
    // Characters, not bytes, cut the folder's prefix off.
    EXPECT_EQ(level("?path=%C3%9Cber", listener).folders, Names{"\xC3\x84 \xC3\x9C"
                                                                "ber/\xC3\x84 1 1"});
    EXPECT_EQ(level("?path=%C3%9Cber/%C3%84", listener).tracks, Names{"d.flac"});

    // A file, a folder of unavailable tracks and a folder that does not exist are not found.
    for (const std::string path : {"Rock/Album/a.flac", "Rock/Gone", "Jazz", "Roc"}) {
        EXPECT_EQ(call("GET", tree + "?path=" + path, {}, listener).status, 404) << path;
    }
}

// In byte order the paths of "Rock 2" and "Rock-b" come before those of "Rock", with the file
// "Rock.flac" between them, "Disc 10" before "Disc 9", and an unavailable path stands in the
// middle of a folder's paths: every folder is still counted once, whole, and listed (and paged)
// in natural order.
TEST_F(LibraryTreeRoutes, FoldersWhosePathsInterleaveAreCountedWhole) {
    for (const char* file : {"Rock/x/d.flac", "Rock 2/e.flac", "Rock.flac", "Rock-b/c.flac",
                             "Rock/a.flac", "Rock 2/b.flac", "Rock/m/n/o.flac", "Rock0/z.flac",
                             "Q.flac", "Disc 10/q.flac", "Disc 9/q.flac"}) {
        track(file);
    }
    track("Rock/b.flac", false);
    const auto top = level("", admin());
    EXPECT_EQ(top.folders, (Names{"Disc 9 Disc 9 1 1", "Disc 10 Disc 10 1 1", "Rock Rock 1 3",
                                  "Rock 2 Rock 2 2 2", "Rock-b Rock-b 1 1", "Rock0 Rock0 1 1"}));
    EXPECT_EQ(top.tracks, (Names{"Q.flac", "Rock.flac"}));
    EXPECT_EQ(top.track_total, 2);
    const auto rock = level("?path=Rock", admin());
    EXPECT_EQ(rock.folders, (Names{"m Rock/m 0 1", "x Rock/x 1 1"}));
    EXPECT_EQ(rock.tracks, Names{"a.flac"});
    // Pages of one and of two, joined, are the whole level, folders in the same order.
    for (const int size : {1, 2}) {
        Names folders;
        Names tracks;
        for (int offset = 0; offset < 9; offset += size) {
            const auto page = level(
                "?offset=" + std::to_string(offset) + "&limit=" + std::to_string(size), admin());
            EXPECT_EQ(page.folder_total, 6);
            folders.insert(folders.end(), page.folders.begin(), page.folders.end());
            tracks.insert(tracks.end(), page.tracks.begin(), page.tracks.end());
        }
        EXPECT_EQ(folders, top.folders) << size;
        EXPECT_EQ(tracks, top.tracks) << size;
    }
}

TEST_F(LibraryTreeRoutes, AnEmptyLibraryListsAnEmptyRoot) {
    track("Rock/a.flac", false);
    const auto root = call("GET", tree, {}, admin());
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body,
              R"({"path":"","folder_total":0,"track_total":0,"folders":[],"tracks":[]})");
    EXPECT_EQ(call("GET", tree + "?path=", {}, admin()).body, root.body);
    EXPECT_EQ(call("GET", tree + "?path=Rock", {}, admin()).status, 404);
}

TEST_F(LibraryTreeRoutes, PagesRunOverFoldersThenTracks) {
    for (const char* folder : {"A", "B", "C"}) {
        track(std::string(folder) + "/x.flac");
    }
    for (int i = 1; i <= 10; ++i) {
        track("t" + std::to_string(i) + ".flac");
    }
    const struct {
        std::string query;
        Names folders;
        Names tracks;
    } pages[] = {
        {"?offset=2&limit=5", {"C C 1 1"}, {"t1.flac", "t2.flac", "t3.flac", "t4.flac"}},
        {"?offset=5&limit=5", {}, {"t3.flac", "t4.flac", "t5.flac", "t6.flac", "t7.flac"}},
        {"?offset=0&limit=2", {"A A 1 1", "B B 1 1"}, {}},
        {"?offset=13", {}, {}},
        {"?limit=500&offset=12", {}, {"t10.flac"}},
    };
    for (const auto& page : pages) {
        const auto got = level(page.query, admin());
        EXPECT_EQ(got.folders, page.folders) << page.query;
        EXPECT_EQ(got.tracks, page.tracks) << page.query;
        EXPECT_EQ(got.folder_total, 3);
        EXPECT_EQ(got.track_total, 10);
    }
}

TEST_F(LibraryTreeRoutes, TheUploadFolderListsByArtistThenTitle) {
    track(".tarnwick-managed/3.mp3", true, "'beta'", "a");
    track(".tarnwick-managed/1.mp3", true, "NULL", "a");
    track(".tarnwick-managed/2.mp3", true, "'Alpha'", "z");
    track(".tarnwick-managed/4.mp3", true, "'alpha'", "B");
    track("Rock/.tarnwick-managed/2.mp3", true, "'beta'");
    track("Rock/.tarnwick-managed/1.mp3", true, "'alpha'");
    EXPECT_EQ(level("?path=.tarnwick-managed", admin()).tracks,
              (Names{"4.mp3", "2.mp3", "3.mp3", "1.mp3"}));
    EXPECT_EQ(level("?path=Rock/.tarnwick-managed", admin()).tracks, (Names{"1.mp3", "2.mp3"}));
}

TEST_F(LibraryTreeRoutes, InputIsCheckedBeforeMembershipAndStrangersSeeNothing) {
    track("Rock/a.flac");
    const auto stranger = user("stranger");
    const auto elsewhere = "/api/v2/libraries/" + util::Uuid::v4().to_string() + "/tree";
    const struct {
        std::string target;
        Headers who;
        int status;
    } cases[] = {
        {tree + "?limit=0", admin(), 422},
        {tree + "?limit=501", admin(), 422},
        {tree + "?offset=-1", admin(), 422},
        {tree + "?path=/Rock", admin(), 422},
        {tree + "?path=Rock/..", admin(), 422},
        {tree + "?path=Rock%5Ca", admin(), 422},
        {tree + "?limit=0", stranger, 422},
        {elsewhere + "?path=a//b", stranger, 422},
        {tree + "?limit=x", stranger, 400},
        {tree + "?path=a&path=b", stranger, 400},
        {tree, stranger, 404},
        {elsewhere, admin(), 404},
        {"/api/v2/libraries/nope/tree", admin(), 400},
        {tree, {}, 401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("GET", c.target, {}, c.who).status, c.status) << c.target;
    }
    // An administrator without a membership is a stranger here.
    sql("DELETE FROM library_member");
    EXPECT_EQ(call("GET", tree, {}, admin()).status, 404);
}

} // namespace
} // namespace tarnwick

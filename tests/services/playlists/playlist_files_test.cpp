#include "services/playlists/playlist_files.hpp"
#include "services/playlists/playlist_import.hpp"
#include "services/user_data/journalled_write.hpp"

#include "catalog/reads_fixture.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

namespace tarnwick::services::playlists {
namespace {

using Pieces = std::vector<std::string>;

TEST(PlaylistFileReading, DirectivesTitlesNamesAndLineNumbers) {
    const std::string body = "\xEF\xBB\xBF#EXTM3U\r\n"
                             "#PLAYLIST:  First  \n"
                             "#EXTINF:120,Artist - Song\n"
                             "\n"
                             "# a comment\n"
                             "#PLAYLIST:   \n"
                             "  a.mp3  \r\n"
                             "b.mp3\n"
                             "#EXTINF:5\n"
                             "c.mp3\n"
                             "#EXTINF:5,  \n"
                             "#extinf:1,lower case is a comment\n"
                             "#playlist:ignored\n"
                             "#EXTINF:5,Later\n"
                             "#PLAYLIST:Second\n"
                             "d.mp3\r";
    const ParsedPlaylistFile file = parse(body, 10);
    EXPECT_EQ(file.encoding, "utf-8");
    EXPECT_EQ(file.name, std::optional<std::string>("Second"));
    ASSERT_EQ(file.entries.size(), 4u);
    const struct {
        std::uint64_t line;
        std::string text;
        std::optional<std::string> title;
    } expected[] = {
        {7, "a.mp3", "Artist - Song"},
        {8, "b.mp3", std::nullopt},
        {10, "c.mp3", std::nullopt},
        {16, "d.mp3", "Later"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(file.entries[i].line, expected[i].line) << i;
        EXPECT_EQ(file.entries[i].text, expected[i].text) << i;
        EXPECT_EQ(file.entries[i].title, expected[i].title) << i;
    }
    // A lone CR ends no line: one entry, on line 1.
    const auto lone = parse("a.mp3\rb.mp3\r", 10);
    ASSERT_EQ(lone.entries.size(), 1u);
    EXPECT_EQ(lone.entries[0].line, 1u);
}

TEST(PlaylistFileReading, EncodingsAreFoundFromTheBytes) {
    // "café.mp3" in UTF-16LE with its mark, and in windows-1252 without one.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("caf")) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += "\xE9";
    utf16 += '\0';
    for (const char c : std::string(".mp3\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    const auto wide = parse(utf16, 10);
    EXPECT_EQ(wide.encoding, "utf-16le");
    ASSERT_EQ(wide.entries.size(), 1u);
    EXPECT_EQ(wide.entries[0].text, "caf\xC3\xA9.mp3");

    const auto latin =
        parse("#EXTINF:1,Caf\xE9 - Cr\xE8me br\xFBl\xE9\x65\nCaf\xE9\\Cr\xE8me.mp3\n", 10);
    EXPECT_EQ(latin.encoding, "windows-1252");
    ASSERT_EQ(latin.entries.size(), 1u);
    EXPECT_EQ(latin.entries[0].components, (Pieces{"Caf\xC3\xA9", "Cr\xC3\xA8me.mp3"}));
}

TEST(PlaylistFileReading, OnlyEntryLinesCountTowardsTheLimit) {
    std::string body = "#EXTM3U\n\n# note\n";
    for (int i = 0; i < 3; ++i) {
        body += "x" + std::to_string(i) + ".mp3\n#EXTINF:1,t\n\n";
    }
    EXPECT_EQ(parse(body, 3).entries.size(), 3u);
    EXPECT_THROW(parse(body + "one-more.mp3\n", 3), TooManyEntries);
}

TEST(PlaylistFileReading, PathComponents) {
    const std::pair<std::string, Pieces> cases[] = {
        {"C:\\Music\\Artist\\Album\\01 Song.mp3",
         {"C:", "Music", "Artist", "Album", "01 Song.mp3"}},
        {"../../x/./Artist/../Album//01%20Song.mp3", {"x", "Album", "01 Song.mp3"}},
        {"..\\..\\a.mp3", {"a.mp3"}},
        {"file:///C:/Music/a.mp3", {"C:", "Music", "a.mp3"}},
        {"FILE://server/share/a.mp3", {"share", "a.mp3"}},
        {"file://server", {}},
        {"http://example.com/a.mp3", {}},
        {"https://example.com/a.mp3", {}},
        {"./100%25 live.mp3", {"100% live.mp3"}},
        {"50%off+more.mp3", {"50%off+more.mp3"}},
        {"bad%FF%FE.mp3", {"bad%FF%FE.mp3"}},
        {"/./..", {}},
    };
    for (const auto& [text, pieces] : cases) {
        EXPECT_EQ(entry_components(text), pieces) << text;
    }
    // Only a path's ending is ever compared, so only its last 64 pieces are kept.
    std::string deep;
    Pieces last;
    for (int i = 0; i < 100; ++i) {
        deep += "d" + std::to_string(i) + "/";
        if (i >= 37) {
            last.push_back("d" + std::to_string(i));
        }
    }
    last.push_back("x.mp3");
    EXPECT_EQ(entry_components(deep + "x.mp3"), last);
}

TEST(PlaylistExport, LinesAreFlattenedAndPercentIsTheOnlyEscape) {
    const std::vector<playlists::ExportRow> rows = {
        {"Artist/Album/100% live.flac", "Line\nbreak\tand\rreturn", "  The Band  ", 59999},
        {"a/b.mp3", "Solo", std::nullopt, 999},
        {"a/c.mp3", "Blank artist", " \t ", 1999},
    };
    EXPECT_EQ(playlists::render_m3u(" Mix, vol. 1\t", rows),
              "#EXTM3U\n#PLAYLIST:Mix, vol. 1\n"
              "#EXTINF:59,The Band - Line break and return\n./Artist/Album/100%25 live.flac\n"
              "#EXTINF:0,Solo\n./a/b.mp3\n"
              "#EXTINF:1,Blank artist\n./a/c.mp3\n");
    EXPECT_EQ(playlists::render_m3u("Empty", {}), "#EXTM3U\n#PLAYLIST:Empty\n");
    // What the export writes reads back as the same path.
    const auto back = parse(playlists::render_m3u("Mix", rows), 10);
    EXPECT_EQ(back.name, std::optional<std::string>("Mix"));
    EXPECT_EQ(back.entries[0].components, (Pieces{"Artist", "Album", "100% live.flac"}));
    EXPECT_EQ(back.entries[0].title, "The Band - Line break and return");
}

} // namespace
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

TEST(PlaylistMatching, TheLongestSharedTailDecides) {
    const Uuid first = Uuid::v4(), second = Uuid::v4();
    FileNameIndex index;
    index["01.mp3"] = {Candidate{first, path_components("A/01.mp3")},
                       Candidate{second, path_components("B/01.MP3")}};
    const std::pair<std::vector<std::string>, PathMatch::Kind> cases[] = {
        {{"x", "b", "01.mp3"}, PathMatch::Kind::Match},
        {{"c", "01.mp3"}, PathMatch::Kind::Ambiguous},
        {{"01.mp3"}, PathMatch::Kind::Ambiguous},
        {{"02.mp3"}, PathMatch::Kind::NoMatch},
        {{}, PathMatch::Kind::NotAPath},
    };
    for (const auto& [pieces, kind] : cases) {
        EXPECT_EQ(match_path_suffix(pieces, index).kind, kind) << pieces.size();
    }
    EXPECT_EQ(match_path_suffix({"x", "b", "01.mp3"}, index).track, second);
    EXPECT_EQ(next_artist_title("  AC/DC  -  Back in Black "),
              std::optional<std::string>("AC/DC\nBack in Black"));
    EXPECT_EQ(next_artist_title("No separator"), std::nullopt);
    EXPECT_EQ(next_artist_title(" - Title"), std::nullopt);
    EXPECT_EQ(next_artist_title(std::nullopt), std::nullopt);
}

using testing::failure_of;

class PlaylistImports : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        music = cat.library("Music", alice);
        copy = cat.library("Copy", alice);
        song = cat.track(music, TrackSpec{.title = "Song", .path = "Artist/Album/01 Song.mp3"});
        cat.track(music, TrackSpec{.title = "Other", .path = "Other/Album/01 Song.mp3"});
        twin_a = cat.track(music, TrackSpec{.title = "T", .path = "Same/x.flac"});
        twin_b = cat.track(copy, TrackSpec{.title = "T", .path = "Same/x.flac"});
        credited = cat.track(music, TrackSpec{.title = "Raw Title", .path = "misc/track7.ogg"});
        cat.exec("UPDATE track SET artist_display = 'The Artist' WHERE id = ?",
                 {credited.to_string()});
        cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
                 "(?, ?, 'Right Title', 1)",
                 {credited.to_string(), music.to_string()});
        state.db = std::make_shared<storage::Database>(cat.db());
    }

    storage::rows::PlaylistImport run(const std::string& body, ImportRequest request = {}) {
        request.body = body;
        return import_playlist_file(state, user_data::Operation{alice, Uuid::v4(), std::nullopt},
                                    request);
    }

    std::int64_t playlists() {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT COUNT(*) FROM playlist").scalar_int().value_or(-1);
    }

    Catalogue cat;
    services::ServiceState state;
    Uuid alice, music, copy, song, twin_a, twin_b, credited;
};

TEST_F(PlaylistImports, ResolvesByPathTailThenByCredit) {
    const std::string body = "#EXTM3U\n#PLAYLIST:Road\n"
                             "D:\\Music\\Artist\\Album\\01 Song.mp3\n"
                             "file:///D:/Music/Artist/Album/01%20Song.mp3\n"
                             "#EXTINF:10,Some One - Some Song\n"
                             "http://radio.example/stream\n"
                             "Album/01 Song.mp3\n"
                             "same/X.FLAC\n"
                             "#EXTINF:200,the artist - RIGHT TITLE\n"
                             "elsewhere/unknown.mp3\n"
                             "#EXTINF:200,The Artist - Raw Title\n"
                             "elsewhere/unknown2.mp3\n"
                             "#EXTINF:200,No separator\n"
                             "elsewhere/unknown3.mp3\n";
    const storage::rows::PlaylistImport outcome = run(body, ImportRequest{.dry_run = true});
    EXPECT_FALSE(outcome.playlist);
    EXPECT_EQ(outcome.name, "Road");
    EXPECT_EQ(outcome.encoding, "utf-8");
    EXPECT_EQ(outcome.entries, 8u);
    EXPECT_EQ(outcome.resolved, 3u);
    const std::vector<std::pair<std::uint64_t, storage::rows::UnresolvedReason>> expected = {
        {6, storage::rows::UnresolvedReason::NotAPath},
        {7, storage::rows::UnresolvedReason::Ambiguous},
        {8, storage::rows::UnresolvedReason::Ambiguous},
        {12, storage::rows::UnresolvedReason::NoMatch},
        {14, storage::rows::UnresolvedReason::NoMatch},
    };
    ASSERT_EQ(outcome.unresolved.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outcome.unresolved[i].line, expected[i].first) << i;
        EXPECT_EQ(outcome.unresolved[i].reason, expected[i].second) << i;
    }
    EXPECT_EQ(outcome.unresolved[0].title, "Some One - Some Song");
    EXPECT_EQ(outcome.unresolved[1].entry, "Album/01 Song.mp3");
    EXPECT_EQ(playlists(), 0) << "a dry run writes nothing";

    // Limited to one library the twins resolve; for real, the playlist holds the tracks in order.
    const storage::rows::PlaylistImport real =
        run(body, ImportRequest{.library_ids = {copy}, .name = "  Named  "});
    ASSERT_TRUE(real.playlist);
    EXPECT_EQ(real.name, "Named");
    EXPECT_EQ(real.resolved, 1u);
    ASSERT_EQ(real.playlist->songs.size(), 1u);
    EXPECT_EQ(real.playlist->songs[0].id, twin_b);
    const storage::rows::PlaylistImport all = run(body);
    ASSERT_TRUE(all.playlist);
    std::vector<Uuid> ids;
    for (const auto& s : all.playlist->songs) {
        ids.push_back(s.id);
    }
    EXPECT_EQ(ids, (std::vector<Uuid>{song, song, credited}));
}

TEST_F(PlaylistImports, ALineLongerThanAnyPathStaysUnresolved) {
    // Both lines end in a path that resolves, and the title before each names a credited song;
    // only the line within the bound is looked at.
    const std::string tail = "Artist/Album/01 Song.mp3";
    std::string at_bound;
    while (at_bound.size() + tail.size() < 4096) {
        at_bound += "./";
    }
    at_bound.resize(4096 - tail.size(), '/');
    at_bound += tail;
    ASSERT_EQ(at_bound.size(), 4096u);
    const std::string body = "#PLAYLIST:x\n#EXTINF:200,the artist - RIGHT TITLE\n" + at_bound +
                             "\n#EXTINF:200,the artist - RIGHT TITLE\n./" + at_bound + "\n";
    const storage::rows::PlaylistImport outcome = run(body, ImportRequest{.dry_run = true});
    EXPECT_EQ(outcome.entries, 2u);
    EXPECT_EQ(outcome.resolved, 1u);
    ASSERT_EQ(outcome.unresolved.size(), 1u);
    EXPECT_EQ(outcome.unresolved[0].line, 5u);
    EXPECT_EQ(outcome.unresolved[0].reason, storage::rows::UnresolvedReason::NoMatch);
    EXPECT_EQ(outcome.unresolved[0].entry, "./" + at_bound);
}

TEST_F(PlaylistImports, NamesAndLimitsAreCheckedBeforeAnyLookup) {
    EXPECT_EQ(failure_of([&] { run("#EXTM3U\n"); }), util::ServiceError::Kind::Invalid);
    EXPECT_EQ(failure_of([&] { run("#EXTM3U\n", ImportRequest{.name = "  "}); }),
              util::ServiceError::Kind::Invalid);
    EXPECT_EQ(failure_of([&] {
                  run("#PLAYLIST:x\n",
                      ImportRequest{.name = std::string(201, 'n'), .dry_run = true});
              }),
              util::ServiceError::Kind::Invalid);
    std::string many;
    for (int i = 0; i <= 10000; ++i) {
        many += "f.mp3\n";
    }
    EXPECT_EQ(failure_of([&] { run(many, ImportRequest{.name = "n"}); }),
              util::ServiceError::Kind::Invalid);
    const auto empty = run("#EXTM3U\n", ImportRequest{.name = "Empty"});
    ASSERT_TRUE(empty.playlist);
    EXPECT_EQ(empty.entries, 0u);
    EXPECT_TRUE(empty.playlist->songs.empty());
}

} // namespace
} // namespace tarnwick::services::playlists

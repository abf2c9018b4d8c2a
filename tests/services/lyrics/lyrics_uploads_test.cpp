// A track's merged lyrics sheets (uploads, scanned rows, the remote fallback) and the editor
// check of lyrics changes.

#include <gtest/gtest.h>

#include "util/service_error_support.hpp"

#include "catalog/reads_fixture.hpp"
#include "services/lyrics/lyrics_uploads.hpp"
#include "storage/database.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::lyrics {
namespace {

using util::Uuid;
using Kind = util::ServiceError::Kind;
using tarnwick::testing::failure_of;

class LyricsSheets : public ::testing::Test {
protected:
    LyricsSheets() {
        owner = cat.account("ann");
        library = cat.library("One", owner);
        track = cat.track(library, {.title = "Song"});
        cat.exec("UPDATE track SET artist_display = 'Singer' WHERE id = ?", {track.to_string()});
    }

    void scanned(int position, const std::string& source, bool synced, const std::string& text,
                 const std::string& lang = "eng") {
        cat.exec("INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
                 "content) VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {track.to_string(), library.to_string(), std::to_string(position), source, lang,
                  synced ? "1" : "0", text});
    }
    void upload(const std::string& format, const std::string& text,
                const std::string& stored_lang = "zzz") {
        cat.exec(
            "INSERT INTO track_lyrics_upload (track_id, library_id, format, lang, content, "
            "uploaded_by, uploaded_at) VALUES (?, ?, ?, ?, ?, ?, 1)",
            {track.to_string(), library.to_string(), format, stored_lang, text, owner.to_string()});
    }
    catalog::RemoteLyrics remote() {
        return [this](const storage::Database&, const Uuid&, const Uuid&) {
            ++lookups;
            std::optional<storage::rows::StructuredLyrics> sheet;
            sheet.emplace();
            sheet->displayTitle = "Song";
            sheet->lang = "xxx";
            sheet->line.push_back({std::nullopt, "remote words"});
            sheet->source = "lrclib";
            return sheet;
        };
    }
    std::vector<std::string> sources(const Uuid& account) {
        std::vector<std::string> out;
        for (const auto& sheet : lyrics_sheets(cat.db(), account, track, remote())) {
            out.push_back(sheet.source.value_or("-"));
        }
        return out;
    }

    reads_test::Catalogue cat;
    Uuid owner;
    Uuid library;
    Uuid track;
    int lookups = 0;
};

TEST_F(LyricsSheets, SyncedBeforeUnsyncedUploadsBeforeScannedSidecarsBeforeEmbedded) {
    scanned(0, "embedded", true, "[00:01.00]embedded synced");
    scanned(1, "sidecar_lrc", true, "[00:01.00]sidecar synced");
    scanned(2, "embedded", false, "embedded plain");
    scanned(3, "sidecar_text", false, "sidecar plain");
    scanned(4, "sidecar_text", false, " \n\t"); // blank: never listed
    upload("ttml", R"(<tt xml:lang="de"><p begin="1s">Hallo</p></tt>)");
    upload("txt", "text upload");
    upload("lrc", "[la:fr]\n[00:02.00]synced upload");
    EXPECT_EQ(sources(owner),
              (std::vector<std::string>{"upload_ttml", "upload_lrc", "sidecar_lrc", "embedded",
                                        "upload_txt", "sidecar_text", "embedded"}));
    // An LRC upload without time tags sorts after the text upload, before scanned plain sheets.
    cat.exec("UPDATE track_lyrics_upload SET content = 'untimed lrc' WHERE format = 'lrc'");
    EXPECT_EQ(sources(owner),
              (std::vector<std::string>{"upload_ttml", "sidecar_lrc", "embedded", "upload_txt",
                                        "upload_lrc", "sidecar_text", "embedded"}));
    EXPECT_EQ(lookups, 0);
}

TEST_F(LyricsSheets, SheetsCarryTheFilesDisplayFieldsAndTheirOwnLanguage) {
    cat.exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES "
             "(?, ?, 'Corrected', 1)",
             {track.to_string(), library.to_string()});
    upload("lrc", "[la:fr]\n[00:02.00]paroles\n");
    upload("ttml", R"(<tt><p begin="1s">x</p></tt>)");
    scanned(0, "sidecar_lrc", true, "[00:01.00]one\n[00:00.50]zero", "deu");
    const auto sheets = lyrics_sheets(cat.db(), owner, track, remote());
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].lang, "xxx"); // the TTML names none; the stored column is not read
    EXPECT_EQ(sheets[1].lang, "fr");
    EXPECT_EQ(sheets[1].line, (std::vector<storage::lyrics::LyricsLine>{{2'000, "paroles"}}));
    EXPECT_EQ(sheets[2].lang, "deu");
    EXPECT_EQ(sheets[2].line,
              (std::vector<storage::lyrics::LyricsLine>{{500, "zero"}, {1'000, "one"}}));
    for (const auto& sheet : sheets) {
        EXPECT_EQ(sheet.displayTitle, "Song");
        EXPECT_EQ(sheet.displayArtist, "Singer");
        EXPECT_TRUE(sheet.synced);
    }
    cat.exec("UPDATE track SET artist_display = NULL WHERE id = ?", {track.to_string()});
    EXPECT_FALSE(lyrics_sheets(cat.db(), owner, track, remote())[0].displayArtist);
}

TEST_F(LyricsSheets, OnlyWordlessTracksAskTheRemoteLookup) {
    upload("txt", "  \n\u00a0\n");
    scanned(0, "embedded", false, "\t");
    EXPECT_EQ(sources(owner), std::vector<std::string>{"lrclib"});
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(lyrics_sheets(cat.db(), owner, track, {}).empty());
    upload("lrc", "words");
    EXPECT_EQ(sources(owner), std::vector<std::string>{"upload_lrc"});
    EXPECT_EQ(lookups, 1);
}

TEST_F(LyricsSheets, StrangersAndUnavailableTracksAreNotFound) {
    upload("txt", "words");
    const Uuid stranger = cat.account("sam");
    EXPECT_EQ(failure_of([&] { lyrics_sheets(cat.db(), stranger, track, remote()); }),
              Kind::NotFound);
    EXPECT_EQ(failure_of([&] { lyrics_sheets(cat.db(), owner, Uuid::v4(), remote()); }),
              Kind::NotFound);
    cat.set_available(track, false);
    EXPECT_EQ(failure_of([&] { lyrics_sheets(cat.db(), owner, track, remote()); }), Kind::NotFound);
    EXPECT_EQ(lookups, 0);
}

TEST_F(LyricsSheets, DownloadsServeUploadsAsStoredAndRenderOtherSheets) {
    using storage::lyrics::LyricsSheetFormat;
    const auto file = [&](std::optional<LyricsSheetFormat> format) {
        return lyrics_file(cat.db(), owner, track, format, {});
    };
    EXPECT_EQ(failure_of([&] { file(std::nullopt); }), Kind::NotFound);
    scanned(0, "sidecar_text", false, "plain one\r\nplain two");
    EXPECT_EQ(file(std::nullopt).name, "Singer - Song.txt");
    EXPECT_EQ(file(std::nullopt).body, "plain one\nplain two\n");
    scanned(1, "embedded", true, "[01:02.50]b\n[00:01.239]a");
    EXPECT_EQ(file(std::nullopt).name, "Singer - Song.lrc");
    EXPECT_EQ(file(std::nullopt).body, "[00:01.23]a\n[01:02.50]b\n");
    EXPECT_EQ(failure_of([&] { file(LyricsSheetFormat::lrc); }), Kind::NotFound);

    const std::string ttml = "<tt>\r\n<p begin='1s'>x</p></tt>";
    upload("ttml", ttml);
    upload("lrc", "[00:01.00]upload\r\n");
    EXPECT_EQ(file(std::nullopt).name, "Singer - Song.ttml");
    EXPECT_EQ(file(std::nullopt).body, ttml);
    EXPECT_EQ(file(LyricsSheetFormat::lrc).body, "[00:01.00]upload\r\n");
    EXPECT_EQ(file(LyricsSheetFormat::lrc).name, "Singer - Song.lrc");

    cat.exec("UPDATE track SET artist_display = ' ', title = ' Title ' WHERE id = ?",
             {track.to_string()});
    EXPECT_EQ(file(std::nullopt).name, "Title.ttml");
    const Uuid stranger = cat.account("sam");
    EXPECT_EQ(
        failure_of([&] { lyrics_file(cat.db(), stranger, track, LyricsSheetFormat::ttml, {}); }),
        Kind::NotFound);
}

TEST_F(LyricsSheets, ANamedUploadWithoutWordsIsServedUnderTheNeutralName) {
    upload("txt", " \n");
    const auto file =
        lyrics_file(cat.db(), owner, track, storage::lyrics::LyricsSheetFormat::txt, {});
    EXPECT_EQ(file.name, "lyrics.txt");
    EXPECT_EQ(file.body, " \n");
}

TEST_F(LyricsSheets, EditorsAreOwnersAndManagers) {
    const Uuid manager = cat.account("max");
    const Uuid listener = cat.account("lis");
    const Uuid stranger = cat.account("sam");
    cat.member(library, manager, "manager");
    cat.member(library, listener, "listener");
    const auto check = [&](const Uuid& account) {
        auto conn = cat.db().acquire();
        return require_editor(*conn, account, track);
    };
    EXPECT_EQ(check(owner), library);
    EXPECT_EQ(check(manager), library);
    EXPECT_EQ(failure_of([&] { check(listener); }), Kind::Forbidden);
    EXPECT_EQ(failure_of([&] { check(stranger); }), Kind::NotFound);
    cat.set_available(track, false);
    EXPECT_EQ(failure_of([&] { check(owner); }), Kind::NotFound);
}

} // namespace
} // namespace tarnwick::services::lyrics

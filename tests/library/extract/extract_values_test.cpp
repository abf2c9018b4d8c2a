// Scan lyrics (push, digest, sidecars) and the tag-derived field rules.
#include "core/hashing.hpp"
#include "core/support.hpp"
#include "library/extract/tag_values.hpp"
#include "library/scan/scan_lyrics.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using catalog::LyricsEntry;
namespace key = core::extract::item_key;

core::extract::Tag tag_of(std::vector<core::extract::TagItem> items) {
    return core::extract::Tag{core::extract::TagKind::Xiph, std::move(items)};
}

TEST(ScanLyrics, PushNormalisesAndDropsBlanksAndRepeats) {
    std::vector<LyricsEntry> list;
    library::scan::push_lyrics(list, "embedded", "one\r\ntwo\rthree");
    library::scan::push_lyrics(list, "embedded", "one\ntwo\nthree"); // same content
    library::scan::push_lyrics(list, "sidecar_lrc",
                               "one\ntwo\nthree"); // other source
    library::scan::push_lyrics(list, "sidecar_text", " \n\t\n");
    library::scan::push_lyrics(list, "sidecar_text", "[00:12.00]timed\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].content, "one\ntwo\nthree");
    EXPECT_EQ(list[0].lang, "xxx");
    EXPECT_EQ(list[1].source, "sidecar_lrc");
    EXPECT_FALSE(list[1].synced);
    EXPECT_TRUE(list[2].synced);
}

TEST(ScanLyrics, DigestCoversEveryEntryByteInOrder) {
    EXPECT_EQ(library::scan::lyrics_digest({}), core::extract::hash_bytes(""));
    const LyricsEntry a{"xxx", "la", "embedded", false};
    const LyricsEntry b{"xxx", "[00:01.00]x", "sidecar_lrc", true};
    EXPECT_EQ(library::scan::lyrics_digest({a}),
              core::extract::hash_bytes(std::string("embedded\0xxx\0la\xFF", 16)));
    LyricsEntry b_unsynced = b;
    b_unsynced.synced = false;
    EXPECT_NE(library::scan::lyrics_digest({a, b}), library::scan::lyrics_digest({b, a}));
    EXPECT_NE(library::scan::lyrics_digest({a, b}), library::scan::lyrics_digest({a, b_unsynced}));
}

TEST(ScanLyrics, TagItemsThenSidecarsWithinTheirLimits) {
    test::TempDir dir;
    const auto audio = dir / "song.flac";
    test::write_file(audio, "x");
    // UTF-16 LE with a byte-order mark, timed.
    test::write_file(dir / "song.txt", std::string("\xFF\xFE[\x00"
                                                   "0\x00"
                                                   "0\x00:\x00"
                                                   "0\x00"
                                                   "1\x00]\x00h\x00i\x00",
                                                   20));
    test::write_file(dir / "song.lrc", std::string(library::scan::max_sidecar_bytes, 'a'));
    const auto tag = tag_of({{std::string(key::unsynced_lyrics), core::extract::Bytes{1, 2}},
                             {std::string(key::unsynced_lyrics), std::string("later")},
                             {std::string(key::lyrics), std::string("words")}});
    const auto list = library::scan::scan_lyrics(audio, &tag);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].content, "words");
    EXPECT_EQ(list[1].source, "sidecar_lrc");
    EXPECT_EQ(list[2].content, "[00:01]hi");
    EXPECT_TRUE(list[2].synced);

    // One byte over the limit, a link and a folder are all left out.
    test::write_file(dir / "song.lrc", std::string(library::scan::max_sidecar_bytes + 1, 'a'));
    std::filesystem::remove(dir / "song.txt");
    std::filesystem::create_symlink(dir / "song.flac", dir / "song.txt");
    EXPECT_TRUE(library::scan::scan_lyrics(audio, nullptr).empty());
    std::filesystem::remove(dir / "song.lrc");
    std::filesystem::create_directory(dir / "song.lrc");
    EXPECT_TRUE(library::scan::scan_lyrics(audio, nullptr).empty());
}

TEST(TagValues, NumberRules) {
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"03", 3},
             {"3/12", std::nullopt},
             {"+7", 7},
             {" 3", std::nullopt},
             {"4294967295", 4294967295},
             {"4294967296", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(library::extract::position_number(text), expected) << text;
    }
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::optional<double>>>{{"-6.54 dB", -6.54},
                                                                    {"  +1.20 dB", 1.2},
                                                                    {"dB", std::nullopt},
                                                                    {"loud", std::nullopt},
                                                                    {"inf", std::nullopt},
                                                                    {"NaN dB", std::nullopt}}) {
        EXPECT_EQ(library::extract::first_number(tag_of({{std::string(key::track_gain), text}}),
                                                 key::track_gain),
                  expected)
            << text;
    }
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"2001", 2001},
             {"2001-05-01", 2001},
             {" 1999-12", 1999},
             {"20011", std::nullopt},
             {"May 2001", std::nullopt}}) {
        EXPECT_EQ(library::extract::leading_year(text), expected) << text;
    }
}

TEST(TagValues, BpmAdvisoryAndJoinedTexts) {
    const auto bpm = [](std::vector<core::extract::TagItem> items) {
        return library::extract::bpm_value(tag_of(std::move(items)));
    };
    EXPECT_EQ(bpm({{"BPM", std::string("120.5")}}), 120);
    EXPECT_EQ(bpm({{"BPM", std::string("128 BPM")}}), std::nullopt);
    EXPECT_EQ(bpm({{"BPM", std::string("-5")}}), std::nullopt);
    EXPECT_EQ(bpm({{"INTEGERBPM", std::string("90")}, {"BPM", std::string("120")}}), 90);
    EXPECT_EQ(bpm({{"INTEGERBPM", std::string(" ")}, {"BPM", std::string("120")}}), 120);
    EXPECT_EQ(bpm({{"INTEGERBPM", std::string("0")}, {"BPM", std::string("120")}}), std::nullopt);

    const auto advisory = [](std::string text) {
        return library::extract::advisory_status(tag_of({{"ITUNESADVISORY", std::move(text)}}));
    };
    EXPECT_EQ(advisory(" Explicit "), "explicit");
    EXPECT_EQ(advisory("2"), "clean");
    EXPECT_EQ(advisory("0"), std::nullopt);

    const auto labels = tag_of({{"LABEL", std::string("A")},
                                {"LABEL", std::string("  B  ")},
                                {"LABEL", core::extract::Bytes{1}},
                                {"PUBLISHER", std::string("P")}});
    EXPECT_EQ(library::extract::joined_texts(labels, "LABEL"), "A; B");
    EXPECT_EQ(library::extract::joined_texts(tag_of({{"LABEL", std::string(" ")}}), "LABEL"),
              std::nullopt);
}

TEST(TagValues, FieldsFromOneTag) {
    const auto tag = tag_of({
        {"TITLE", std::string("  ")},
        {"DISCSUBTITLE", std::string(" ")},
        {"DISCSUBTITLE", std::string("Second")},
        {"COMPOSER", std::string("X")},
        {"WRITER", std::string("Y")},
        {"CONDUCTOR", std::string("  ")},
        {"PERFORMER", std::string("Ann Vale (violin)")},
        {"DATE", std::string("2001")},
        {"RELEASEDATE", std::string("2001-05-01")},
        {"PUBLISHER", std::string("P")},
        {"ALBUM", core::extract::Locator{"http://example.com"}},
    });
    catalog::ExtractedTrack track;
    library::extract::fill_tag_fields(track, tag);
    EXPECT_EQ(track.disc_subtitle, std::nullopt);
    ASSERT_EQ(track.role_credits.size(), 1u);
    EXPECT_EQ(track.role_credits[0].role, storage::catalog::CreditRole::Composer);
    EXPECT_EQ(track.role_credits[0].names, (std::vector<std::string>{"X", "Y"}));
    ASSERT_EQ(track.performers.size(), 1u);
    EXPECT_EQ(track.performers[0].names, "Ann Vale");
    EXPECT_EQ(track.year, 2001);
    EXPECT_EQ(track.release_date, "2001-05-01");
    EXPECT_EQ(track.record_labels, "P");
    EXPECT_EQ(track.album_title, std::nullopt);
}

} // namespace
} // namespace tarnwick

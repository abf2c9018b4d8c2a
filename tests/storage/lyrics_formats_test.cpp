// Lyrics sheets in their three formats: reading LRC, plain text and TTML, writing LRC and plain
// text back.

#include <gtest/gtest.h>

#include "storage/lyrics/lyrics_formats.hpp"

namespace tarnwick::storage::lyrics {

// Readable failures: a line as its start and its words.
void PrintTo(const LyricsLine& line, std::ostream* out) {
    *out << (line.start ? std::to_string(*line.start) : "-") << ":\"" << line.value << '"';
}

namespace {

LyricsLine at(std::int64_t start, std::string value) {
    return LyricsLine{start, std::move(value)};
}
LyricsLine plain(std::string value) {
    return LyricsLine{std::nullopt, std::move(value)};
}

TEST(LyricsFormats, FormatNamesAreExactLowerCase) {
    EXPECT_EQ(parse_format("lrc"), LyricsSheetFormat::lrc);
    EXPECT_EQ(parse_format("txt"), LyricsSheetFormat::txt);
    EXPECT_EQ(parse_format("ttml"), LyricsSheetFormat::ttml);
    for (const char* other : {"LRC", "Ttml", "", "lrc ", "xml"}) {
        EXPECT_FALSE(parse_format(other)) << other;
    }
    EXPECT_EQ(format_name(LyricsSheetFormat::ttml), "ttml");
}

TEST(LyricsFormats, TtmlBeginValues) {
    const struct {
        const char* value;
        std::optional<std::int64_t> millis;
    } cases[] = {
        {"1.5s", 1'500},
        {"250ms", 250},
        {"0.5m", 30'000},
        {"2h", 7'200'000},
        {"12.3", 12'300},
        {"75:00", 4'500'000},
        {"00:01:02.345", 62'345},
        {"0.5ms", 1},
        {"-0s", 0},
        {"+2s", 2'000},
        {"1e3ms", 1'000},
        {"0:59.9994", 59'999},
        {"10f", std::nullopt},
        {"5t", std::nullopt},
        {"00:00:01:05", std::nullopt},
        {"00:60", std::nullopt},
        {"01:60:00", std::nullopt},
        {"00:00:60", std::nullopt},
        {"-1s", std::nullopt},
        {"inf", std::nullopt},
        {"infs", std::nullopt},
        {"nanms", std::nullopt},
        {"ms", std::nullopt},
        {"1::2", std::nullopt},
        {"-1:00", std::nullopt},
        {"1e400s", std::nullopt},
        {"abc", std::nullopt},
        {"99999999999999999999:00", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ttml_time(c.value), c.millis) << c.value;
    }
}

TEST(LyricsFormats, TtmlReadsParagraphsByLocalNameSortedByBegin) {
    const auto parsed = parse_ttml(R"(<?xml version="1.0"?>
<tt xmlns="http://www.w3.org/ns/ttml" xml:lang=" en ">
 <body><div>
  <p begin="00:00:05">Later <![CDATA[line]]></p>
  <p begin="00:00:01.500">Hello <span>world</span></p>
  <p>no begin</p>
  <p begin="10f">frames</p>
  <x:p xmlns:x="urn:other" x:begin="2s">one<br/>two   &amp;
     three<p begin="1s">inner</p></x:p>
  <p begin="5s"><span>a</span> <span>b</span></p>
  <p begin="6s">   </p>
 </div></body></tt>)");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->lang, "en");
    EXPECT_TRUE(parsed->synced);
    EXPECT_EQ(parsed->line,
              (std::vector<LyricsLine>{at(1'500, "Hello world"), at(2'000, "one two & threeinner"),
                                       at(5'000, "Later line"), at(5'000, "a b"), at(6'000, "")}));
}

TEST(LyricsFormats, TtmlLanguageAndRefusals) {
    const struct {
        const char* text;
        std::optional<std::string> lang; // nothing: no result
    } cases[] = {
        {R"(<tt><head/><body xml:lang=" "/><body xml:lang="de"><p begin="1s">x</p></body></tt>)",
         "de"},
        {R"(<tt lang="fr"><body><p begin="1s">x</p></body></tt>)", "xxx"},
        {R"(<tt xml:lang="sv"><body xml:lang="de"/></tt>)", "sv"},
        {R"(<!DOCTYPE tt><tt xml:lang="en"><body><p begin="1s">x</p></body></tt>)", std::nullopt},
        {R"(<!DOCTYPE tt [<!ENTITY e "boom">]><tt><p begin="1s">&e;</p></tt>)", std::nullopt},
        {R"(<ttml><p begin="1s">x</p></ttml>)", std::nullopt},
        {R"(<tt><p begin="1s">x</tt>)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_ttml(c.text);
        ASSERT_EQ(parsed.has_value(), c.lang.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->lang, *c.lang) << c.text;
        }
    }
}

// A document nested `levels` deep in `element` between `head` and `tail`.
std::string nested(std::string_view head, std::string_view element, std::size_t levels,
                   std::string_view tail) {
    std::string out(head);
    for (std::size_t i = 0; i < levels; ++i) {
        out += '<';
        out += element;
        out += '>';
    }
    out += tail;
    for (std::size_t i = 0; i < levels; ++i) {
        out += "</";
        out += element;
        out += '>';
    }
    return out;
}

TEST(LyricsFormats, DeepNestingIsASheetThatDoesNotReadNotACrash) {
    // Each shape reaches another walk of the tree: the search for a body's language, the search
    // for paragraphs, and the gathering of a paragraph's text. Each is read in a child process,
    // so that a stack overflow fails this test instead of ending the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* shape;
        std::string text;
    } cases[] = {
        {"no language", nested("<tt>", "a", 1'000'000, "") + "</tt>"},
        {"no paragraph", nested(R"(<tt xml:lang="en">)", "a", 1'000'000, "") + "</tt>"},
        {"deep paragraph",
         nested(R"(<tt xml:lang="en"><body><p begin="1s">)", "span", 1'000'000, "word") +
             "</p></body></tt>"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                const bool refused =
                    !parse_ttml(c.text) && !parse_sheet(LyricsSheetFormat::ttml, c.text);
                std::exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.shape;
    }
    // Ordinary nesting still reads.
    const auto shallow =
        parse_ttml(nested(R"(<tt xml:lang="en"><body><p begin="1s">)", "span", 200, "word") +
                   "</p></body></tt>");
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->line, (std::vector<LyricsLine>{at(1'000, "word")}));
}

TEST(LyricsFormats, SheetLanguageSyncAndWords) {
    const struct {
        LyricsSheetFormat format;
        const char* text;
        std::optional<ParsedLyrics> sheet;
    } cases[] = {
        {LyricsSheetFormat::lrc, "[la:de]\r\n[00:05.00]B\r[00:01.00]A\n",
         ParsedLyrics{"de", true, {at(1'000, "A"), at(5'000, "B")}}},
        {LyricsSheetFormat::lrc, "  [la: de ]  \n[la:fr]\nwords\n",
         ParsedLyrics{"de", false, {plain("  [la: de ]  "), plain("[la:fr]"), plain("words")}}},
        {LyricsSheetFormat::lrc, "[la:]\n[LA:de]\n[00:01.00]x\n",
         ParsedLyrics{"xxx", true, {at(1'000, "x")}}},
        {LyricsSheetFormat::lrc, "[00:01.00] \n[00:02.00]words\n",
         ParsedLyrics{"xxx", true, {at(1'000, " "), at(2'000, "words")}}},
        {LyricsSheetFormat::lrc, "[00:01.00] \n[00:02.00]\u3000\nuntimed words\n", std::nullopt},
        {LyricsSheetFormat::txt, "[la:de]\n\nWords\n",
         ParsedLyrics{"xxx", false, {plain("[la:de]"), plain(""), plain("Words")}}},
        {LyricsSheetFormat::txt, " \n\t\n", std::nullopt},
        {LyricsSheetFormat::txt, "", std::nullopt},
        {LyricsSheetFormat::ttml, R"(<tt xml:lang="de"><p begin="1s">Hallo</p></tt>)",
         ParsedLyrics{"de", true, {at(1'000, "Hallo")}}},
        {LyricsSheetFormat::ttml, R"(<tt><p>no begin</p><p begin="1s"> </p></tt>)", std::nullopt},
        {LyricsSheetFormat::ttml, "not xml", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_sheet(c.format, c.text), c.sheet) << c.text;
    }
}

TEST(LyricsFormats, RenderLrcTruncatesAndEndsEveryLine) {
    const std::vector<LyricsLine> lines = {at(62'500, "x"), at(6'000'000, "long"),
                                           at(1'239, " Hello"), plain("untimed")};
    EXPECT_EQ(render_lrc(lines), "[01:02.50]x\n[100:00.00]long\n[00:01.23] Hello\nuntimed\n");
    EXPECT_EQ(render_plain(lines), "x\nlong\n Hello\nuntimed\n");
    EXPECT_EQ(render_plain({plain("a"), plain("b")}), "a\nb\n");
    EXPECT_EQ(render_lrc({}), "");
    // A synced sheet read back from its own rendering is the same sheet.
    const std::vector<LyricsLine> synced = {at(1'230, " lead"), at(61'000, ""), at(61'000, "b")};
    EXPECT_EQ(parse_lines(render_lrc(synced), true), synced);
}

} // namespace
} // namespace tarnwick::storage::lyrics

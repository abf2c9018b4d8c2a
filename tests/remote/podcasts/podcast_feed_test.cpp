// Reading podcast feeds: one small document per behaviour (kinds, character sets, XML bounds,
// links, images, dates, durations, order and duplicates), durations and dates on their own, and
// the sniffing of downloaded episodes.

#include <gtest/gtest.h>

#include "remote/podcasts/podcast_feed.hpp"

namespace tarnwick::remote::podcasts {
namespace {

const config::Url kBase = config::parse_url("http://feeds.example:8000/show/feed.xml");

std::string rss(const std::string& channel_inner, const std::string& decl = {}) {
    return decl +
           "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\""
           " xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel>" +
           channel_inner + "</channel></rss>";
}

std::string item(const std::string& inner) {
    return "<item>" + inner + "</item>";
}

std::string enclosure(const std::string& url, const std::string& extra = {}) {
    return "<enclosure url=\"" + url + "\"" + extra + "/>";
}

std::vector<std::string> guids(const ParsedFeed& feed) {
    std::vector<std::string> out;
    for (const auto& episode : feed.episodes) {
        out.push_back(episode.guid);
    }
    return out;
}

TEST(FeedReader, ReadsTheThreeKinds) {
    const std::string rss2 =
        rss("<title>Show</title><link>https://show.example/</link>"
            "<description>About it</description>"
            "<itunes:image href=\"art/cover.png\"/>" +
            item("<title>One</title><guid>g1</guid>"
                 "<pubDate>Tue, 02 Jan 2024 10:00:00 GMT</pubDate>"
                 "<itunes:duration>1:02:03</itunes:duration>" +
                 enclosure("ep1.mp3", " type=\" audio/mpeg \" length=\"+1234\"")) +
            item("<title>Two</title>" + enclosure("https://cdn.example/ep2.mp3", " length=\"0\"")));
    const auto feed = parse_feed(rss2, kBase);
    ASSERT_TRUE(feed);
    ParsedFeed expected;
    expected.title = "Show";
    expected.description = "About it";
    expected.site_url = "https://show.example/";
    expected.image_url = "http://feeds.example:8000/show/art/cover.png";
    ParsedEpisode one;
    one.guid = "g1";
    one.title = "One";
    one.published_at = 1704189600000;
    one.duration_ms = 3723000;
    one.enclosure_url = "http://feeds.example:8000/show/ep1.mp3";
    one.enclosure_type = "audio/mpeg";
    one.enclosure_length = 1234;
    ParsedEpisode two;
    two.guid = "https://cdn.example/ep2.mp3";
    two.title = "Two";
    two.enclosure_url = "https://cdn.example/ep2.mp3";
    expected.episodes = {one, two};
    EXPECT_EQ(*feed, expected);

    const std::string rdf =
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<channel><title>Old</title><link>/home</link></channel>"
        "<item><title>A</title><dc:date>2024-01-02T10:00:00.250+01:00</dc:date>" +
        enclosure("a.ogg") + "</item></rdf:RDF>";
    const auto old = parse_feed(rdf, kBase);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->title, "Old");
    EXPECT_EQ(old->site_url, "http://feeds.example:8000/home");
    EXPECT_EQ(old->image_url, std::nullopt);
    ASSERT_EQ(old->episodes.size(), 1u);
    EXPECT_EQ(old->episodes[0].published_at, 1704186000250);

    const std::string atom =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atomic</title>"
        "<subtitle>Sub</subtitle><link rel=\"self\" href=\"/self\"/><link href=\"/site\"/>"
        "<logo>http://</logo><icon>/icon.png</icon><image href=\"/img.png\"/>"
        "<entry><id>e1</id><title>E</title><updated>2024-01-02 10:00:00Z</updated>"
        "<content>Body</content>"
        "<link rel=\"enclosure\" href=\"e1.m4a\" length=\"0\" type=\"\"/></entry>"
        "<entry><id>e2</id><link href=\"e2.m4a\"/></entry></feed>";
    const auto atomic = parse_feed(atom, kBase);
    ASSERT_TRUE(atomic);
    EXPECT_EQ(atomic->title, "Atomic");
    EXPECT_EQ(atomic->description, "Sub");
    EXPECT_EQ(atomic->site_url, "http://feeds.example:8000/site");
    // The logo does not resolve: the icon is not tried, the image rule is.
    EXPECT_EQ(atomic->image_url, "http://feeds.example:8000/img.png");
    ASSERT_EQ(atomic->episodes.size(), 1u);
    EXPECT_EQ(atomic->episodes[0].guid, "e1");
    EXPECT_EQ(atomic->episodes[0].description, "Body");
    EXPECT_EQ(atomic->episodes[0].published_at, 1704189600000);
    EXPECT_EQ(atomic->episodes[0].enclosure_type, std::nullopt);
    EXPECT_EQ(atomic->episodes[0].enclosure_length, std::nullopt);
}

TEST(FeedReader, CharacterSets) {
    const std::string body = rss("<title>Caf\xe9 \x93quoted\x94 \x80</title>",
                                 "<?xml version='1.0' encoding='iso-8859-1'?>");
    const auto latin = parse_feed(body, kBase);
    ASSERT_TRUE(latin);
    // Declared iso-8859-1 reads as windows-1252, as browsers do.
    EXPECT_EQ(latin->title, "Caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac");

    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> title; // nothing: unreadable
    } cases[] = {
        {"malformed UTF-8 without a declaration", rss("<title>Caf\xe9</title>"), std::nullopt},
        {"blanks around the equals sign: read as UTF-8",
         rss("<title>Caf\xe9</title>", "<?xml version=\"1.0\" encoding = \"iso-8859-1\"?>"),
         std::nullopt},
        {"an unknown label: UTF-8",
         rss("<title>Caf\xc3\xa9</title>", "<?xml version=\"1.0\" encoding=\"x-klingon\"?>"),
         "Caf\xc3\xa9"},
        {"a BOM wins over the declaration",
         "\xEF\xBB\xBF" +
             rss("<title>Caf\xc3\xa9</title>", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
         "Caf\xc3\xa9"},
        {"the replacement decoder", rss("<title>x</title>", "<?xml encoding=\"iso-2022-kr\"?>"),
         std::nullopt},
        {"KOI8-R by a label in any case",
         rss("<title>\xf0\xd2\xc9\xd7\xc5\xd4</title>",
             "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>"),
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"Shift_JIS", rss("<title>\x93\xfa\x96\x7b</title>", "<?xml encoding=\"shift_jis\"?>"),
         "\xe6\x97\xa5\xe6\x9c\xac"},
        {"Shift_JIS cut in a character", rss("<title>\x93</title>", "<?xml encoding=\"sjis\"?>"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto feed = parse_feed(c.bytes, kBase);
        ASSERT_EQ(feed.has_value(), c.title.has_value()) << c.name;
        if (feed) {
            EXPECT_EQ(feed->title, *c.title) << c.name;
        }
    }

    // UTF-16LE with its mark and a declaration naming UTF-16.
    const std::string text = rss("<title>Hi \xe2\x82\xac</title>", "<?xml encoding=\"utf-16\"?>");
    std::string utf16 = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char16_t unit = c;
        if (c == 0xE2) {
            unit = 0x20AC;
            i += 3;
        } else {
            ++i;
        }
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    const auto wide = parse_feed(utf16, kBase);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->title, "Hi \xe2\x82\xac");
}

// Single-byte decoding agrees with the WHATWG indexes at the places where tables differ.
TEST(FeedReader, SingleByteTablesFollowTheWhatwgIndexes) {
    const struct {
        const char* label;
        std::string byte;
        std::optional<std::string> decoded;
    } cases[] = {
        {"windows-1252", "\x80", "\xe2\x82\xac"},
        {"windows-1252", "\x81", "\xc2\x81"}, // a C1 control in the index
        {"windows-1252", "\x9f", "\xc5\xb8"},
        {"latin1", "\xe9", "\xc3\xa9"},
        {"iso-8859-2", "\xa1", "\xc4\x84"},
        {"iso-8859-15", "\xa4", "\xe2\x82\xac"},
        {"windows-1251", "\xc0", "\xd0\x90"},
        {"iso-8859-3", "\xa5", std::nullopt}, // unassigned
        {"x-user-defined", "\x80", "\xef\x9e\x80"},
    };
    for (const auto& c : cases) {
        const std::string doc = "<?xml encoding=\"" + std::string(c.label) + "\"?>A" + c.byte;
        const auto decoded = decode_feed_text(doc);
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.label;
        if (decoded) {
            EXPECT_EQ(decoded->substr(decoded->find('A') + 1), *c.decoded) << c.label;
        }
    }
}

TEST(FeedReader, XmlBoundsAndUnreadableDocuments) {
    const struct {
        const char* name;
        std::string bytes;
        bool readable;
    } cases[] = {
        {"an entity declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x \"boom\">]>" + rss("<title>&x;</title>"),
         false},
        {"an external DTD is not fetched",
         "<!DOCTYPE rss SYSTEM \"http://10.0.0.1/x.dtd\">" + rss("<title>T</title>"), true},
        {"not XML", "<rss><channel>", false},
        {"an unknown root", "<html><channel/></html>", false},
        {"rss without a channel", "<rss/>", false},
        {"RDF without a channel", "<RDF/>", true},
        {"too many nodes",
         [] {
             std::string many = "<rss><channel>";
             for (int i = 0; i < 1000001; ++i) {
                 many += "<a/>";
             }
             return many + "</channel></rss>";
         }(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_feed(c.bytes, kBase).has_value(), c.readable) << c.name;
    }
    // An undeclared entity is kept as text, never expanded.
    const auto kept = parse_feed(rss("<title>a &undeclared; b</title>"), kBase);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->title, "a &undeclared; b");
}

TEST(FeedReader, TextLinksAndImages) {
    const std::string long_title(600, 'T');
    const std::string long_guid(3000, 'g');
    const auto feed = parse_feed(
        rss("<atom:link href=\"https://feeds.example/self\" rel=\"self\"/>"
            "<link>  /site  </link>"
            "<title>" +
            long_title +
            "</title>"
            "<description>&lt;p&gt;  &lt;/p&gt;</description><itunes:summary>Fallback\x01 "
            "text</itunes:summary>"
            "<image><url>first.png</url></image><image href=\"second.png\"/>" +
            item("<guid>" + long_guid +
                 "</guid><description>&lt;p&gt;One&lt;/p&gt;  two\xc2\xa0"
                 "\xc2\x85three</description>" +
                 enclosure("e.mp3")) +
            item("<title>no enclosure</title>")),
        kBase);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->title, std::string(500, 'T'));
    EXPECT_EQ(feed->description, "Fallback text");
    EXPECT_EQ(feed->site_url, "http://feeds.example:8000/site");
    EXPECT_EQ(feed->image_url, "http://feeds.example:8000/show/first.png");
    ASSERT_EQ(feed->episodes.size(), 1u);
    EXPECT_EQ(feed->episodes[0].guid, std::string(2048, 'g'));
    EXPECT_EQ(feed->episodes[0].description, "One two three");

    const auto hrefs = parse_feed(rss("<image href=\"a.png\"><url>b.png</url></image>"), kBase);
    ASSERT_TRUE(hrefs);
    EXPECT_EQ(hrefs->image_url, "http://feeds.example:8000/show/a.png");

    const auto refused = parse_feed(rss(item(enclosure("ftp://x/e.mp3")) +
                                        item(enclosure("http://" + std::string(2050, 'h'))) +
                                        item(enclosure("javascript:alert(1)"))),
                                    kBase);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->episodes.empty());
    EXPECT_EQ(refused->title, "Untitled");
}

TEST(FeedReader, OrderDuplicatesAndLimit) {
    std::string items;
    items += item("<guid>same</guid><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate>" +
                  enclosure("old.mp3"));
    items += item("<guid>same</guid><pubDate>Wed, 03 Jan 2024 00:00:00 GMT</pubDate>" +
                  enclosure("new.mp3"));
    items += item("<pubDate>not a date</pubDate><date>2024-01-05T00:00:00Z</date>" +
                  enclosure("undated.mp3"));
    items += item(enclosure("undated.mp3"));
    items += item("<guid>mid</guid><pubDate>Tue, 02 Jan 2024 00:00:00 +0000</pubDate>" +
                  enclosure("mid.mp3"));
    const auto feed = parse_feed(rss(items), kBase);
    ASSERT_TRUE(feed);
    EXPECT_EQ(guids(*feed), (std::vector<std::string>{
                                "same", "mid", "http://feeds.example:8000/show/undated.mp3"}));
    EXPECT_EQ(feed->episodes[0].enclosure_url, "http://feeds.example:8000/show/new.mp3");
    EXPECT_EQ(feed->episodes[2].published_at, std::nullopt);

    std::string many = item("<guid>undated</guid>" + enclosure("u.mp3"));
    for (int i = 0; i < 600; ++i) {
        many += item("<guid>" + std::to_string(i) + "</guid><pubDate>" +
                     std::to_string(1 + i % 28) + " Jan " + std::to_string(1900 + i) +
                     " 00:00:00 GMT</pubDate>" + enclosure("x.mp3"));
    }
    const auto capped = parse_feed(rss(many), kBase);
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->episodes.size(), 500u);
    EXPECT_EQ(capped->episodes.front().guid, "599");
    EXPECT_EQ(capped->episodes.back().guid, "100");
}

TEST(FeedReader, Durations) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"3723", 3723000},           {"62:03", 3723000},
        {"1:02:03", 3723000},        {"62", 62000},
        {"45:00", 2700000},          {"90.9", 90000},
        {" 1 : 2 : 3 ", 3723000},    {"99:59:59", 359999000},
        {"100:00:00", std::nullopt}, {"1:2:3:4", std::nullopt},
        {"1::2", std::nullopt},      {"-5", std::nullopt},
        {"", std::nullopt},          {"abc", std::nullopt},
        {"inf", std::nullopt},       {"1e400", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_duration(text), expected) << text;
    }
}

TEST(FeedReader, Dates) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"Tue, 02 Jan 2024 10:00:00 GMT", 1704189600000},
        {"  2 Jan 2024 12:00:00 +0200 ", 1704189600000},
        {"2024-01-02T10:00:00Z", 1704189600000},
        {"2024-01-02t10:00:00.1234z", 1704189600123},
        {"2024-01-02 11:30:00+01:30", 1704189600000},
        {"2024-01-02T10:00:00", std::nullopt},
        {"2023-02-29T10:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(feed_date(text), expected) << text;
    }
}

TEST(EpisodeSniffing, FirstBytesNameTheContainer) {
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {"ID3\x04", "mp3"},
        {"\xFF\xFB\x90", "mp3"},
        {"\xFF\xF1\x50", "aac"},
        {std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         "m4a"},
        {std::string("OggS\0", 5), "ogg"},
        {"fLaC", "flac"},
        {std::string("RIFF\x24\0\0\0WAVE", 12), "wav"},
        {std::string("RIFF\x24\0\0\0AVI ", 12), std::nullopt},
        {"\xFF", std::nullopt},
        {"<html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bytes, suffix] : cases) {
        const auto sniffed = sniff_episode_audio(bytes);
        ASSERT_EQ(sniffed.has_value(), suffix.has_value()) << bytes;
        if (sniffed) {
            EXPECT_EQ(sniffed->suffix, *suffix);
        }
    }
    EXPECT_EQ(sniff_episode_audio("ID3")->media_type, "audio/mpeg");
    EXPECT_EQ(sniff_episode_audio("fLaC")->media_type, "audio/flac");
}

} // namespace
} // namespace tarnwick::remote::podcasts

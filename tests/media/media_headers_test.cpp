#include "media/file_answers.hpp"
#include "media/media_headers.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(MediaHeaders, ContentTypesByExtension) {
    const struct {
        std::string_view path;
        std::string_view type;
    } audio[] = {
        {"a/song.FLAC", "audio/flac"},
        {"x.mp3", "audio/mpeg"},
        {"x.Opus", "audio/ogg"},
        {"x.m4a", "audio/mp4"},
        {"x.dff", "audio/dsd"},
        {"x.wav", "audio/wav"},
        {".flac", "application/octet-stream"},
        {"dir.flac/noext", "application/octet-stream"},
        {"x.\xff", "application/octet-stream"},
        {"x.xyz", "application/octet-stream"},
    };
    for (const auto& c : audio) {
        EXPECT_EQ(media::audio_content_type(c.path), c.type) << c.path;
    }
    EXPECT_EQ(media::image_content_type("jpeg"), "image/jpeg");
    EXPECT_EQ(media::image_content_type("webp"), "image/webp");
    EXPECT_FALSE(media::image_content_type("JPG"));
    EXPECT_FALSE(media::image_content_type("bin"));
}

TEST(MediaHeaders, AttachmentDispositionKeepsBothNamesSafe) {
    const struct {
        std::string_view name;
        std::string value;
    } cases[] = {
        {"\xc3\x9c"
         "n\xc3\xaf"
         "code file?.mp3",
         "attachment; filename=\"_n_code file?.mp3\"; "
         "filename*=UTF-8''%C3%9Cn%C3%AFcode%20file%3F.mp3"},
        {"say \"hi\".flac",
         "attachment; filename=\"say _hi_.flac\"; filename*=UTF-8''say%20%22hi%22.flac"},
        {"a/b\\c\x01"
         "d\xc2\x85.ogg",
         "attachment; filename=\"a_b_c_d_.ogg\"; filename*=UTF-8''a_b_c_d_.ogg"},
        {"", "attachment; filename=\"\"; filename*=UTF-8''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::attachment_disposition(c.name), c.value) << c.name;
    }
}

TEST(MediaHeaders, IfNoneMatchIsAStrongComparison) {
    const std::string tag = "\"abc\"";
    const struct {
        std::optional<std::string> header;
        bool hits;
    } cases[] = {
        {std::nullopt, false},    {"*", true},
        {"\"x\", \"abc\"", true}, {" \"abc\" ", true},
        {"abc", false},           {"W/\"abc\"", false},
        {"\"x\",*", true},        {"\"ab\xc3\xa9\"", false},
    };
    for (const auto& c : cases) {
        http::Headers headers;
        if (c.header) {
            headers.add("if-none-match", *c.header);
        }
        EXPECT_EQ(media::if_none_match_hits(headers, tag), c.hits) << c.header.value_or("none");
    }
}

TEST(MediaHeaders, RangesFromZero) {
    const struct {
        std::string_view range;
        bool from_zero;
        bool bounded;
    } cases[] = {
        {"bytes=0-", true, false},    {"bytes=0-500", true, true}, {"bytes= 0 - 500 ", true, true},
        {"bytes=+0-", true, false},   {"bytes=00-9", true, true},  {"bytes=1-", false, false},
        {"bytes=-500", false, false}, {"Bytes=0-", false, false},  {"bytes=0-1,5-6", false, false},
        {"bytes=0-x", false, false},  {"bytes=0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::range_from_zero(c.range), c.from_zero) << c.range;
        EXPECT_EQ(media::bounded_range_from_zero(c.range), c.bounded) << c.range;
    }
}

TEST(ByteRanges, OneRangeOfTheFileOrNothing) {
    using media::ByteRange;
    const struct {
        std::string_view text;
        std::uint64_t size;
        std::optional<ByteRange> range;
    } cases[] = {
        {"bytes=0-", 1000, ByteRange{0, 999}},
        {"bytes=500-2000", 1000, ByteRange{500, 999}},
        {"bytes=-100", 1000, ByteRange{900, 999}},
        {"bytes=-5000", 1000, ByteRange{0, 999}},
        {"bytes=0-0", 1000, ByteRange{0, 0}},
        {"bytes= 0 - 1", 1000, ByteRange{0, 1}},
        {"bytes=+5-+9", 1000, ByteRange{5, 9}},
        {"bytes=5-18446744073709551615", 1000, ByteRange{5, 999}},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=5-3", 1000, std::nullopt},
        {"bytes=0-1,5-6", 1000, std::nullopt},
        {"bytes=0-1,", 1000, std::nullopt},
        {"Bytes=0-1", 1000, std::nullopt},
        {"bytes =0-1", 1000, std::nullopt},
        {"bytes=", 1000, std::nullopt},
        {"bytes=5", 1000, std::nullopt},
        {"bytes=+-5", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=1x-5", 1000, std::nullopt},
        {"bytes=5-18446744073709551616", 1000, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::parse_byte_range(c.text, c.size), c.range) << c.text;
    }
}

TEST(MediaErrors, EachKindIsABodilessAnswer) {
    using Kind = media::MediaError::Kind;
    const struct {
        media::MediaError error;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
    } cases[] = {
        {media::MediaError(Kind::Unauthorized), 401, {}},
        {media::MediaError(Kind::NotFound), 404, {}},
        {media::MediaError(Kind::Invalid), 422, {}},
        {media::MediaError::range_not_satisfiable(1000),
         416,
         {{"accept-ranges", "bytes"}, {"content-range", "bytes */1000"}}},
        {media::MediaError::range_not_satisfiable(std::nullopt), 416, {{"accept-ranges", "none"}}},
        {media::MediaError(Kind::Conflict), 409, {}},
        {media::MediaError(Kind::Busy), 429, {{"retry-after", "1"}}},
        {media::MediaError(Kind::Internal), 500, {}},
    };
    for (const auto& c : cases) {
        const auto response = c.error.into_response();
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(response.body.empty());
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& entry : response.headers.entries()) {
            headers.emplace_back(entry.name, entry.value);
        }
        EXPECT_EQ(headers, c.headers) << c.status;
    }
}

} // namespace
} // namespace tarnwick

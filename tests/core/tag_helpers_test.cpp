#include "core/tag_helpers.hpp"
#include "core/tag_reader.hpp"

#include "support.hpp"

using namespace tarnwick;
using core::extract::Tag;
using core::extract::TagKind;
namespace fs = std::filesystem;

namespace {

Tag tag_with(TagKind kind, std::string_view key, core::extract::ItemValue value) {
    Tag tag{kind, {}};
    tag.items.push_back({std::string(key), std::move(value)});
    return tag;
}

core::extract::Bytes popm(std::string_view email, std::string_view rest) {
    core::extract::Bytes out(email.begin(), email.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

} // namespace

TEST(RatingFromText, StarsAndPercentages) {
    const std::pair<const char*, int> cases[] = {
        {"1", 51},    {"4", 204},     {"5", 255},   {" 5 ", 255}, {"+3", 153},
        {"6", 15},    {"50", 128},    {"80", 204},  {"99", 252},  {"100", 255},
        {"250", 255}, {"65535", 255}, {"0", 0},     {"-3", 0},    {"abc", 0},
        {"", 0},      {"+", 0},       {"65536", 0}, {"4.5", 0},
    };
    for (const auto& [text, expected] : cases) {
        const auto rating = core::extract::rating_from_text(text);
        EXPECT_EQ(rating ? int{*rating} : 0, expected) << text;
    }
}

TEST(TagRating, PopularimeterBytesAndTexts) {
    using core::extract::item_key::popularimeter;
    const auto rating_of = [](const Tag& tag) {
        const auto rating = core::extract::tag_rating(tag);
        return rating ? int{*rating} : 0;
    };
    EXPECT_EQ(rating_of(tag_with(TagKind::Id3v2, popularimeter,
                                 popm("a@b", std::string_view("\0\xC4\0\0", 4)))),
              196);
    EXPECT_EQ(rating_of(tag_with(TagKind::Id3v2, popularimeter, popm("a@b", ""))), 0);
    EXPECT_EQ(
        rating_of(tag_with(TagKind::Id3v2, popularimeter, popm("a@b", std::string_view("\0", 1)))),
        0);
    EXPECT_EQ(rating_of(tag_with(TagKind::Id3v2, popularimeter,
                                 popm("a@b", std::string_view("\0\0\x09", 3)))),
              0);
    const std::pair<const char*, int> texts[] = {
        {"someone|3|12", 153}, {"someone|0|12", 0}, {"someone|9|12", 0},
        {"someone|3", 0},      {"4", 204},          {"80", 204},
    };
    for (const auto& [text, expected] : texts) {
        EXPECT_EQ(rating_of(tag_with(TagKind::Xiph, popularimeter, std::string(text))), expected)
            << text;
    }
    // Raw bytes outside ID3v2 are not a rating.
    EXPECT_EQ(
        rating_of(tag_with(TagKind::Ape, popularimeter, popm("a", std::string_view("\0\x09", 2)))),
        0);
    EXPECT_EQ(rating_of(Tag{}), 0);
}

TEST(TagHelpers, CompilationKeyAndAlbumArtist) {
    using namespace core::extract::item_key;
    const std::pair<const char*, bool> flags[] = {
        {"TRUE", true}, {"True", true}, {"1", true}, {"-1", true},   {"+7", true},
        {"yes", false}, {"0", false},   {"", false}, {"2.0", false},
    };
    for (const auto& [text, expected] : flags) {
        EXPECT_EQ(core::extract::compilation_flag(
                      tag_with(TagKind::Xiph, compilation, std::string(text))),
                  expected)
            << text;
    }
    EXPECT_FALSE(core::extract::compilation_flag(
        tag_with(TagKind::Xiph, compilation, core::extract::Locator{"true"})));
    EXPECT_EQ(
        core::extract::album_artist_text(tag_with(TagKind::Xiph, album_artist, std::string("   "))),
        std::nullopt);
    EXPECT_EQ(core::extract::album_artist_text(
                  tag_with(TagKind::Xiph, album_artist, std::string(" Various "))),
              "Various");
    Tag keys{TagKind::Xiph,
             {{std::string(musical_key), std::string("")},
              {std::string(musical_key), std::string("Am")}}};
    EXPECT_EQ(core::extract::initial_key_text(keys), std::nullopt); // later items are not consulted
}

TEST(ContainerName, LabelsPerFileType) {
    using core::extract::FileKind;
    EXPECT_EQ(core::extract::container_name({FileKind::Mp4, ""}), "AAC");
    EXPECT_EQ(core::extract::container_name({FileKind::Mpeg, ""}), "MP3");
    EXPECT_EQ(core::extract::container_name({FileKind::Musepack, ""}), std::nullopt);
    EXPECT_EQ(core::extract::container_name({FileKind::Custom, "DSF"}), "DSF");
}

class RealFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path png() {
        const fs::path path = dir / "red.png";
        if (!fs::exists(path)) {
            EXPECT_TRUE(test::run("ffmpeg -v error -f lavfi -i color=c=red:s=40x20 -frames:v 1 " +
                                  test::quote(path)));
        }
        return path;
    }
};

TEST_F(RealFiles, Mp3WithId3v2Frames) {
    const fs::path mp3 = dir / "a.mp3";
    ASSERT_TRUE(test::run("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.2 "
                          "-metadata album_artist='  Various  ' " +
                          test::quote(mp3)));
    ASSERT_TRUE(test::run("mid3v2 --TKEY ' Am ' --TCMP 1 --POPM 'someone@example.com:196:3' -p " +
                          test::quote(png().string() + ":front:3:image/jpeg") + " " +
                          test::quote(mp3)));
    const auto tags = core::tags::read_file_tags(mp3);
    ASSERT_TRUE(tags && tags->tag);
    EXPECT_EQ(tags->tag->kind, TagKind::Id3v2);
    EXPECT_EQ(core::extract::container_name(tags->type), "MP3");
    EXPECT_EQ(core::extract::tag_rating(*tags->tag), 196);
    EXPECT_EQ(core::extract::initial_key_text(*tags->tag), "Am");
    EXPECT_EQ(core::extract::album_artist_text(*tags->tag), "Various");
    EXPECT_TRUE(core::extract::compilation_flag(*tags->tag));
    ASSERT_EQ(tags->pictures.size(), 1u);
    EXPECT_EQ(tags->pictures[0].picture_type, 3);
    EXPECT_EQ(tags->pictures[0].mime->kind, core::artwork::MimeKind::Jpeg);
}

TEST_F(RealFiles, FlacWithVorbisCommentsAndPicture) {
    const fs::path flac = dir / "a.flac";
    ASSERT_TRUE(test::run("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.2 "
                          "-metadata ALBUMARTIST=Band -metadata COMPILATION=0 "
                          "-metadata RATING='someone|4|2' " +
                          test::quote(flac)));
    ASSERT_TRUE(test::run(
        "metaflac --import-picture-from=" + test::quote("3|image/png|||" + png().string()) + " " +
        test::quote(flac)));
    const auto tags = core::tags::read_file_tags(flac);
    ASSERT_TRUE(tags && tags->tag);
    EXPECT_EQ(core::extract::container_name(tags->type), "FLAC");
    EXPECT_EQ(core::extract::album_artist_text(*tags->tag), "Band");
    EXPECT_FALSE(core::extract::compilation_flag(*tags->tag));
    EXPECT_EQ(core::extract::tag_rating(*tags->tag), 204);
    ASSERT_FALSE(tags->pictures.empty());
    EXPECT_EQ(tags->pictures[0].mime->kind, core::artwork::MimeKind::Png);
    EXPECT_EQ(tags->pictures[0].data.size(), fs::file_size(png()));
}

TEST_F(RealFiles, M4aReadsAsAacWithCover) {
    const fs::path m4a = dir / "a.m4a";
    ASSERT_TRUE(test::run("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.2 -c:a aac "
                          "-metadata album_artist=Duo -metadata compilation=1 " +
                          test::quote(m4a)));
    ASSERT_TRUE(
        test::run("/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4, MP4Cover; "
                  "f=MP4(sys.argv[1]); f['covr']=[MP4Cover(open(sys.argv[2],'rb').read(), "
                  "imageformat=MP4Cover.FORMAT_PNG)]; f.save()\" " +
                  test::quote(m4a) + " " + test::quote(png())));
    const auto tags = core::tags::read_file_tags(m4a);
    ASSERT_TRUE(tags && tags->tag);
    EXPECT_EQ(core::extract::container_name(tags->type), "AAC");
    EXPECT_EQ(core::extract::album_artist_text(*tags->tag), "Duo");
    EXPECT_TRUE(core::extract::compilation_flag(*tags->tag));
    ASSERT_EQ(tags->pictures.size(), 1u);
}

TEST_F(RealFiles, UnknownKindGivesNothing) {
    test::write_file(dir / "x.txt", "not audio at all");
    EXPECT_FALSE(core::tags::read_file_tags(dir / "x.txt").has_value());
}

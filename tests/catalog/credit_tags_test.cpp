#include <gtest/gtest.h>

#include "catalog/credit_tags.hpp"
#include "core/names.hpp"

namespace tarnwick::catalog {
namespace {

using storage::catalog::CreditRole;
using storage::catalog::TrackCredit;

// "role:sub:position:name:sort" per credit, for compact comparisons.
std::vector<std::string> describe(const std::vector<TrackCredit>& credits) {
    std::vector<std::string> out;
    for (const auto& c : credits) {
        out.push_back(std::string(storage::catalog::role_word(c.role)) + ":" + c.sub_role + ":" +
                      std::to_string(c.position) + ":" + c.name + ":" + c.sort_name.value_or("-"));
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(CreditTags, SplitsOneArtistValueOnTheArtistSeparatorsOnly) {
    const struct {
        std::vector<std::string> values;
        std::vector<std::string> list;
        Lines artists;
    } cases[] = {
        {{"Ann / Ben feat. Cy"}, {}, {"Ann", "Ben", "Cy"}},
        {{"Ann / Ben"}, {"Ann, Ben", "Cy"}, {"Ann, Ben", "Cy"}},
        {{"Ann / Ben", "Cy"}, {}, {"Ann / Ben", "Cy"}},
        {{"Ann Feat. Ben"}, {}, {"Ann Feat. Ben"}},
        {{"Ann ft.Ben"}, {}, {"Ann ft.Ben"}},
        {{"Ann; Ben"}, {}, {"Ann", "Ben"}},
        {{"Ann;Ben"}, {}, {"Ann;Ben"}},
        {{"Ann (feat. Ben) / Cy"}, {}, {"Ann (feat. Ben)", "Cy"}},
        {{"  "}, {" ", ""}, {}},
    };
    for (const auto& c : cases) {
        CreditTags tags;
        tags.artist_values = c.values;
        tags.artists = c.list;
        tags.album_artist_values = {"X"};
        Lines names;
        for (const auto& credit : credits_from_tags(tags)) {
            if (credit.role == CreditRole::Artist) {
                names.push_back(credit.name);
            }
        }
        EXPECT_EQ(names, c.artists) << (c.values.empty() ? "" : c.values.front());
    }
}

TEST(CreditTags, PairsSortNamesOnlyWhenCountsMatch) {
    CreditTags tags;
    tags.artist_values = {"Ann / Ben"};
    tags.artist_sort = "Vale, Ann / Moor, Ben";
    EXPECT_EQ(describe(credits_from_tags(tags)),
              (Lines{"artist::0:Ann:Vale, Ann", "artist::1:Ben:Moor, Ben",
                     // Copied album artists take sort names only from the album-artist sort.
                     "albumartist::0:Ann:-", "albumartist::1:Ben:-"}));
    tags.artist_sort = "Ann and Ben";
    tags.album_artist_sort = "A / B";
    EXPECT_EQ(describe(credits_from_tags(tags)),
              (Lines{"artist::0:Ann:-", "artist::1:Ben:-", "albumartist::0:Ann:A",
                     "albumartist::1:Ben:B"}));
}

TEST(CreditTags, CompilationWithoutAlbumArtistIsVariousArtists) {
    CreditTags tags;
    tags.artist_values = {"Ann"};
    tags.compilation = true;
    EXPECT_EQ(describe(credits_from_tags(tags)),
              (Lines{"artist::0:Ann:-", "albumartist::0:Various Artists:-"}));
}

TEST(CreditTags, GroupsRolesAndNumbersPerformersAcrossInstruments) {
    CreditTags tags;
    tags.other_roles = {{CreditRole::Composer, {"Ann"}},
                        {CreditRole::Producer, {"Dee/Eve"}},
                        {CreditRole::Composer, {"Ben/Cy"}},
                        {CreditRole::Performer, {"Fay"}}};
    tags.performers = {{"electric guitar", "Ann; Ben"}, {"VIOLIN", "Cy"}};
    EXPECT_EQ(describe(credits_from_tags(tags)),
              (Lines{// Two composer values: taken as they are, "Ben/Cy" unsplit.
                     "composer::0:Ann:-", "composer::1:Ben/Cy:-",
                     // One producer value: split on the role separators.
                     "producer::0:Dee:-", "producer::1:Eve:-", "performer::0:Fay:-",
                     "performer:Electric Guitar:1:Ann:-", "performer:Electric Guitar:2:Ben:-",
                     "performer:Violin:3:Cy:-"}));
}

TEST(CreditTags, TitleCaseAndPerformerValues) {
    EXPECT_EQ(core::tags::title_case("GUITAR"), "Guitar");
    EXPECT_EQ(core::tags::title_case("12-string guitar"), "12-String Guitar");
    EXPECT_EQ(core::tags::title_case(""), "");
    const struct {
        const char* text;
        const char* instrument;
        const char* name;
    } cases[] = {
        {"Ann Vale (violin)", "Violin", "Ann Vale"},
        {"(violin) Ann Vale", "Violin", "Ann Vale"},
        {"Ann (violin) Vale", "Violin", "Ann Vale"},
        {"Ann Vale (bass (fretless))", "Bass (Fretless)", "Ann Vale"},
        {"Ann (violin", "", "Ann (violin"},
        {"  Ann Vale  ", "", "Ann Vale"},
    };
    for (const auto& c : cases) {
        const auto [instrument, name] = split_performer(c.text);
        EXPECT_EQ(instrument, c.instrument) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
    }
}

} // namespace
} // namespace tarnwick::catalog

#include <gtest/gtest.h>

#include "catalog/credits.hpp"
#include "catalog_test_support.hpp"
#include "storage/decode.hpp"

namespace tarnwick::catalog {
namespace {

using storage::catalog::CreditRole;
using storage::catalog::TrackCredit;
using Lines = std::vector<std::string>;

TrackCredit credit(CreditRole role, std::int64_t position, std::string name,
                   std::optional<std::string> sort = std::nullopt, std::string sub = "") {
    TrackCredit c;
    c.role = role;
    c.position = position;
    c.name = std::move(name);
    c.sort_name = std::move(sort);
    c.sub_role = std::move(sub);
    return c;
}

TEST(CreditSplit, CutsOnTheFourCommasOutsideParentheses) {
    const struct {
        const char* credit;
        Lines pieces;
    } cases[] = {
        {"A (B, C), D", {"A (B, C)", "D"}},
        {"A (B, C", {"A (B, C"}},
        {"A), B", {"A)", "B"}},
        {"A\u3001B", {"A", "B"}},
        {"A\uFF0CB", {"A", "B"}},
        {"A\uFF64B", {"A", "B"}},
        {"A; B", {"A; B"}},
        {"A,, B,", {"A", "B"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_on_commas(c.credit), c.pieces) << c.credit;
    }
}

TEST(CreditSplit, FragmentsAndCandidates) {
    EXPECT_EQ(comma_fragments("Foo, foo"), Lines{"Foo"});
    const struct {
        const char* credit;
        bool candidate;
    } cases[] = {
        {"Ann Vale, Ben Moor", true}, {"Foo, !!!", false}, {"Ann Vale", false},
        {"Vale (Moor, Lee)", false},  {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_split_candidate(c.credit), c.candidate) << c.credit;
    }
}

TEST(CreditSplit, KeyFoldsCaseAndTypography) {
    EXPECT_EQ(credit_key("  Ann \u201CA\u201D Vale\u2013Moor "), "ann \"a\" vale-moor");
    EXPECT_EQ(credit_key("ΟΔΥΣΣΕΑΣ"), "οδυσσεας");
}

TEST(CreditSplit, ApplySplitPairsSortNamesByPositionOnly) {
    using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const auto ab = credit(CreditRole::Artist, 0, "A, B", "SA, SB");
    EXPECT_EQ(apply_split(ab, {"B", "A", "C"}),
              (Pairs{{"B", "SB"}, {"A", "SA"}, {"C", std::nullopt}}));
    const auto one_sort = credit(CreditRole::Artist, 0, "A, B", "SAB");
    EXPECT_EQ(apply_split(one_sort, {"A", "B"}), (Pairs{{"A", std::nullopt}, {"B", std::nullopt}}));
}

class ParticipantsTest : public catalog::testing::CatalogTest {
protected:
    std::vector<std::string> describe(const std::vector<Participant>& participants) {
        std::vector<std::string> out;
        for (const auto& p : participants) {
            out.push_back(std::string(storage::catalog::role_word(p.credit.role)) + ":" +
                          p.credit.sub_role + ":" + std::to_string(p.credit.position) + ":" +
                          p.credit.name + ":" + p.credit.sort_name.value_or("-"));
            EXPECT_EQ(p.artist_id.to_string(), artist_id(p.credit.name));
        }
        return out;
    }
    std::vector<std::string> compute(const std::vector<TrackCredit>& raw,
                                     const std::optional<std::vector<std::string>>& corrected,
                                     const CreditDecisionMap& decisions = {}) {
        return describe(participants_from_credits(raw, corrected, decisions, library_, rules_));
    }
};

TEST_F(ParticipantsTest, AppliesDecisionsToEveryRoleAndDeduplicates) {
    CreditDecisionMap decisions;
    decisions["ann vale, ben moor"] = {CreditDecision::Kind::Split, {"Ann Vale", "Ben Moor"}};
    decisions["vale, the band"] = {CreditDecision::Kind::Keep, {}};
    const std::vector<TrackCredit> raw = {
        credit(CreditRole::Composer, 0, "Ann Vale, Ben Moor"),
        credit(CreditRole::Artist, 1, "Ben Moor"),
        credit(CreditRole::Artist, 0, "ANN VALE, Ben Moor", "Vale Ann, Moor Ben"),
        credit(CreditRole::AlbumArtist, 0, "Vale, The Band"),
        credit(CreditRole::Performer, 0, " Jane Doe ", std::nullopt, "Violin"),
        credit(CreditRole::Performer, 1, "Jane Doe", std::nullopt, "Violin"),
        credit(CreditRole::Performer, 2, "Jane Doe", std::nullopt, "Viola"),
        credit(CreditRole::Lyricist, 0, "   "),
    };
    EXPECT_EQ(compute(raw, std::nullopt, decisions),
              (Lines{// The split of a differently written credit; its own sort names pair up.
                     "artist::0:Ann Vale:Vale Ann", "artist::1:Ben Moor:Moor Ben",
                     // The raw "Ben Moor" repeats an artist already credited: dropped.
                     "albumartist::0:Vale, The Band:-", "composer::0:Ann Vale:-",
                     "composer::1:Ben Moor:-",
                     // One sequence across instruments; a blank name is dropped.
                     "performer:Violin:0:Jane Doe:-", "performer:Viola:1:Jane Doe:-"}));
}

TEST_F(ParticipantsTest, CorrectionArtistsReplaceTheArtistCredits) {
    const std::vector<TrackCredit> raw = {
        credit(CreditRole::Artist, 0, "Ann"),
        credit(CreditRole::AlbumArtist, 0, "Cy", "Cy, S"),
        credit(CreditRole::Composer, 0, "Dee"),
    };
    EXPECT_EQ(compute(raw, std::vector<std::string>{}),
              (Lines{"albumartist::0:Cy:Cy, S", "composer::0:Dee:-"}));
    EXPECT_EQ(compute(raw, std::vector<std::string>{"Cy", "Ann, Ben"}),
              (Lines{"artist::0:Cy:Cy, S", "artist::1:Ann, Ben:-", "albumartist::0:Cy:Cy, S",
                     "composer::0:Dee:-"}));
}

TEST_F(ParticipantsTest, LoadsDecisionsSkippingUnusableSplits) {
    const std::string lib = library_.to_string();
    exec("INSERT INTO artist_credit_decision (id, library_id, credit_key, credit, decision, "
         "parts, decided_by, decided_at) VALUES "
         "('d1', '" +
         lib +
         "', 'a, b', 'A, B', 'split', '[\"A\",\"B\"]', 'x', 0), "
         "('d2', '" +
         lib +
         "', 'c, d', 'C, D', 'split', '[\"C\", 4]', 'x', 0), "
         "('d3', '" +
         lib + "', 'e, f', 'E, F', 'keep', NULL, 'x', 0)");
    auto connection = db_.acquire();
    const auto map = load_credit_decisions(*connection, library_);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a, b"), (CreditDecision{CreditDecision::Kind::Split, {"A", "B"}}));
    EXPECT_EQ(map.at("e, f").kind, CreditDecision::Kind::Keep);
}

TEST_F(ParticipantsTest, ReadsACorrectionAndRefusesAMalformedList) {
    apply_one(catalog::testing::track_named("T", "t.mp3"));
    const std::string id = track_id_at("t.mp3");
    auto connection = db_.acquire();
    const auto track = *util::Uuid::parse(id);
    EXPECT_FALSE(credit_override(*connection, track).title);
    connection->exec("INSERT INTO track_override (track_id, library_id, title, artists, genres, "
                     "updated_at) VALUES ('" +
                     id + "', '" + library_.to_string() + "', 'New', '[\"A\"]', NULL, 0)");
    const auto correction = credit_override(*connection, track);
    EXPECT_EQ(correction.title, "New");
    EXPECT_EQ(correction.artists, std::vector<std::string>{"A"});
    EXPECT_FALSE(correction.genres);
    connection->exec("UPDATE track_override SET genres = '[1]' WHERE track_id = '" + id + "'");
    EXPECT_THROW(credit_override(*connection, track), storage::DecodeError);
}

} // namespace
} // namespace tarnwick::catalog

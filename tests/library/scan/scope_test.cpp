#include "library/scan/clip_discovery.hpp"
#include "library/scan/scan_scope.hpp"
#include "storage/decode.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;
using library::scan::MissingFilter;
using Paths = std::vector<std::string>;

TEST(ScanScope, FoldersOfAPartialScan) {
    struct Case {
        Paths changed;
        std::optional<Paths> scope;
    };
    Paths sixty_four;
    for (int i = 0; i < 64; ++i) {
        sixty_four.push_back("F" + std::to_string(100 + i));
    }
    Paths sixty_five = sixty_four;
    sixty_five.push_back("F999");
    Paths many_inside = sixty_five;
    many_inside.push_back("F100/a"); // dropped before counting
    const std::vector<Case> cases{
        {{"Rock/Album", "Rock", "Rock/Album/"}, Paths{"Rock"}},
        {{"Jazz/clips"}, Paths{"Jazz"}},
        {{"Jazz/Live/CLIPS/", "Pop"}, Paths{"Jazz/Live", "Pop"}},
        {{"b", "a", "b", "a-b", "a/b"}, Paths{"a", "a-b", "b"}},
        {{"clips"}, std::nullopt},
        {{"CLIPS"}, std::nullopt},
        {{"/Jazz"}, std::nullopt},
        {{"Jazz//Live"}, std::nullopt},
        {{"Jazz/../Rock"}, std::nullopt},
        {{"./Rock"}, std::nullopt},
        {{"Jazz\\Live"}, std::nullopt},
        {{"Rock", "///"}, std::nullopt},
        {{}, std::nullopt},
        {sixty_four, sixty_four},
        {sixty_five, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::scan::scan_scope(c.changed), c.scope)
            << (c.changed.empty() ? "(none)" : c.changed.front());
    }
    EXPECT_EQ(library::scan::scan_scope(many_inside), std::nullopt);
}

TEST(MissingFilter, WhatCountsAsMissing) {
    MissingFilter whole;
    whole.seen = {"A/found.mp3"};
    whole.unusable = {"Locked", "<unknown>"};
    EXPECT_TRUE(whole.is_missing("A/gone.mp3"));
    EXPECT_FALSE(whole.is_missing("A/found.mp3"));
    EXPECT_FALSE(whole.is_missing("Locked/x.mp3"));
    EXPECT_TRUE(whole.is_missing("Locked2/x.mp3"));

    MissingFilter partial = whole;
    partial.scope = Paths{"A", "B/C"};
    EXPECT_TRUE(partial.is_missing("A/gone.mp3"));
    EXPECT_TRUE(partial.is_missing("B/C/gone.mp3"));
    EXPECT_FALSE(partial.is_missing("B/gone.mp3"));
    EXPECT_FALSE(partial.is_missing("AB/gone.mp3"));

    MissingFilter empty_scope;
    empty_scope.scope = Paths{};
    EXPECT_FALSE(empty_scope.is_missing("A/gone.mp3"));

    MissingFilter incomplete = whole;
    incomplete.nothing_missing = true;
    EXPECT_FALSE(incomplete.is_missing("A/gone.mp3"));

    // A failure at the library root keeps every track.
    MissingFilter root_failure;
    root_failure.unusable = {""};
    EXPECT_FALSE(root_failure.is_missing("A/gone.mp3"));
}

TEST(MissingFilter, RelocationCandidates) {
    MissingFilter filter;
    filter.seen = {"here.mp3"};
    const auto track = [](const char* path) {
        library::scan::ExistingTrack t;
        t.id = util::Uuid::v4();
        t.relative_path = path;
        return t;
    };
    const std::vector<library::scan::ExistingTrack> rows{track("gone1.mp3"), track("here.mp3"),
                                                         track("gone2.mp3")};
    auto left = library::scan::relocation_candidates(rows, filter, {});
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].relative_path, "gone1.mp3");
    EXPECT_EQ(left[1].relative_path, "gone2.mp3");

    left = library::scan::relocation_candidates(rows, filter, {rows[0].id});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, rows[2].id);
}

TEST(ClipOrigins, StoredWords) {
    for (const auto origin :
         {library::scan::ClipOrigin::Sibling, library::scan::ClipOrigin::ClipsDir,
          library::scan::ClipOrigin::Itself}) {
        EXPECT_EQ(library::scan::origin_text(library::scan::origin_word(origin)), origin);
    }
    for (const auto& [stored, reason] : std::vector<std::pair<std::string, std::string>>{
             {"Sibling", "unknown clip origin \"Sibling\""},
             {"legacy", "unknown clip origin \"legacy\""},
             {"a\"b\n", "unknown clip origin \"a\\\"b\\n\""}}) {
        try {
            library::scan::origin_text(stored);
            ADD_FAILURE() << stored << " was accepted";
        } catch (const storage::DecodeError& error) {
            EXPECT_EQ(error.reason(), reason);
        }
    }
}

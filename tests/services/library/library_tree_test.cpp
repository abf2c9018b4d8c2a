#include "services/library/library_tree.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(FolderPath, AcceptsOrdinarySegmentsOnly) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"Rock", true},
        {"Rock/Album", true},
        {"...", true},
        {".hidden/x", true},
        {" ", true},
        {"a b/c.d", true},
        {"/Rock", false},
        {"Rock/", false},
        {"Rock//Album", false},
        {".", false},
        {"..", false},
        {"Rock/./Album", false},
        {"Rock/..", false},
        {"Rock\\Album", false},
        {std::string("Rock\0x", 6), false},
        // 4096 characters are accepted even at two bytes each; 4097 are not.
        {repeat("\xC3\xA9", 4096), true},
        {repeat("\xC3\xA9", 4097), false},
        {repeat("a", 4097), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(services::library::parse_folder_path(c.text).has_value(), c.accepted) << c.text;
    }
}

TEST(FolderPath, BoundsAndStartCountCharacters) {
    const auto root = services::library::parse_folder_path("");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->path, "");
    EXPECT_EQ(root->prefix, "");
    EXPECT_FALSE(root->upper_bound);
    EXPECT_EQ(services::library::substr_start(*root), 1);

    const auto folder = services::library::parse_folder_path("\xC3\x9C"
                                                             "ber/Disc 1");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->prefix, "\xC3\x9C"
                              "ber/Disc 1/");
    EXPECT_EQ(folder->upper_bound, "\xC3\x9C"
                                   "ber/Disc 10");
    // "Über/Disc 1/" is 12 characters in 13 bytes.
    EXPECT_EQ(services::library::substr_start(*folder), 13);
}

} // namespace
} // namespace tarnwick

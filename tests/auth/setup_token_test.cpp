#include "auth/setup_token.hpp"

#include "full_disk.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tarnwick::auth {
namespace {

struct TokenTempDir {
    std::filesystem::path path;
    TokenTempDir() {
        char pattern[] = "/tmp/tw-setup-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TokenTempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path file() const { return path / "setup-token"; }
    void write(std::string_view content) const {
        std::ofstream(file(), std::ios::binary) << content;
    }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(SetupToken, MintsAFileOfFiftyTwoBytesAndAcceptsItsToken) {
    TokenTempDir dir;
    const auto state = load_or_create(dir.path, std::nullopt, true);
    const auto content = dir.read();
    ASSERT_EQ(content.size(), 52u);
    EXPECT_TRUE(content.starts_with("fhqdiqb_"));
    EXPECT_EQ(content.back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat(dir.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string token = content.substr(0, 51);
    EXPECT_EQ(state->check(token), Check::Accepted);
    EXPECT_EQ(state->check("  " + token + "\n"), Check::Accepted);
    EXPECT_EQ(state->check(std::nullopt), Check::Rejected);
    EXPECT_EQ(state->check(token + "x"), Check::Rejected);
    const auto current = state->current();
    EXPECT_EQ(current.kind, Current::Kind::File);
    EXPECT_EQ(current.path, dir.file());

    // A restart reuses the same token.
    const auto again = load_or_create(dir.path, std::nullopt, true);
    EXPECT_EQ(again->check(token), Check::Accepted);
    EXPECT_EQ(dir.read(), content);

    state->delete_file();
    EXPECT_FALSE(std::filesystem::exists(dir.file()));
    EXPECT_EQ(state->check(token), Check::Spent);
    EXPECT_EQ(state->current().kind, Current::Kind::Spent);
    state->delete_file(); // idempotent
}

TEST(SetupToken, FullDiskLeavesNoFileAndTheNextStartMintsOne) {
    TokenTempDir dir;
    {
        test::FullDisk full(0);
        EXPECT_THROW(load_or_create(dir.path, std::nullopt, true), SetupTokenError);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              0);
    const auto state = load_or_create(dir.path, std::nullopt, true);
    const auto content = dir.read();
    ASSERT_EQ(content.size(), 52u);
    EXPECT_EQ(state->check(content.substr(0, 51)), Check::Accepted);
}

TEST(SetupToken, FileContentRules) {
    struct Case {
        const char* what;
        std::string content;
        bool kept;         // the file is used as it is
        std::string token; // accepted token when kept
    };
    const std::string sixteen_two_byte = [] {
        std::string s;
        for (int i = 0; i < 16; ++i) {
            s += "\xc3\xa9";
        }
        return s;
    }();
    const Case cases[] = {
        {"operator text", "   an-operator-token-abcde\n", true, "an-operator-token-abcde"},
        {"16 two-byte letters", sixteen_two_byte, true, sixteen_two_byte},
        {"15 two-byte letters", sixteen_two_byte.substr(2), false, ""},
        {"empty", "", false, ""},
        {"truncated", "fhqdiqb_abc", false, ""},
    };
    for (const auto& c : cases) {
        TokenTempDir dir;
        dir.write(c.content);
        const auto state = load_or_create(dir.path, std::nullopt, true);
        if (c.kept) {
            EXPECT_EQ(dir.read(), c.content) << c.what;
            EXPECT_EQ(state->check(c.token), Check::Accepted) << c.what;
        } else {
            const auto fresh = dir.read();
            EXPECT_EQ(fresh.size(), 52u) << c.what;
            EXPECT_EQ(state->check(fresh), Check::Accepted) << c.what;
        }
    }
}

TEST(SetupToken, InvalidUtf8FileEndsStartUpAndStays) {
    TokenTempDir dir;
    dir.write("\xff\xfe not text at all, really");
    try {
        load_or_create(dir.path, std::nullopt, true);
        FAIL();
    } catch (const SetupTokenError& e) {
        EXPECT_EQ(std::string(e.what()), "could not read the setup token file " +
                                             dir.file().string() +
                                             ": stream did not contain valid UTF-8");
    }
    EXPECT_EQ(dir.read(), "\xff\xfe not text at all, really");
}

TEST(SetupToken, ConfiguredTokenGovernsAndRemovesTheFile) {
    TokenTempDir dir;
    dir.write("a-file-token-from-an-earlier-run\n");
    const auto state = load_or_create(dir.path, "  twenty-characters!!  ", true);
    EXPECT_FALSE(std::filesystem::exists(dir.file()));
    EXPECT_EQ(state->current().kind, Current::Kind::Environment);
    EXPECT_EQ(state->check("twenty-characters!!"), Check::Accepted);
    EXPECT_EQ(state->check("a-file-token-from-an-earlier-run"), Check::Rejected);
    state->delete_file();
    EXPECT_EQ(state->check("twenty-characters!!"), Check::Spent);

    try {
        load_or_create(dir.path, "  fourteenchars", true);
        FAIL();
    } catch (const SetupTokenError& e) {
        EXPECT_STREQ(e.what(), "the setup token must be at least 16 characters");
    }
}

TEST(SetupToken, AccountsPresentRemoveTheFileAndSpend) {
    TokenTempDir dir;
    dir.write("a leftover token from the first run\n");
    const auto state = load_or_create(dir.path, std::nullopt, false);
    EXPECT_FALSE(std::filesystem::exists(dir.file()));
    EXPECT_EQ(state->check("a leftover token from the first run"), Check::Spent);
    EXPECT_EQ(state->current().kind, Current::Kind::Spent);
    // A missing file is no error either.
    EXPECT_NO_THROW(load_or_create(dir.path, std::nullopt, false));
}

} // namespace
} // namespace tarnwick::auth

// The settings page is generated from the code that reads the settings; a setting added, removed
// or given another default without regenerating the page fails here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::config {
namespace {

TEST(SettingsPage, MatchesTheCodeThatReadsTheSettings) {
    const auto root = std::filesystem::path(TARNWICK_TEST_FIXTURES).parent_path().parent_path();
    const std::string command =
        "/usr/bin/python3 '" + (root / "scripts" / "settings-doc").string() + "' --check";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run scripts/settings-doc";
}

} // namespace
} // namespace tarnwick::config

#include "config/settings_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tarnwick::config {
namespace {

struct FakeEnv {
    std::map<std::string, std::string> vars;
    SettingsTarget target() {
        return {[this](const std::string& name) -> std::optional<std::string> {
                    auto it = vars.find(name);
                    return it == vars.end() ? std::nullopt : std::optional(it->second);
                },
                [this](const std::string& name, const std::string& value) { vars[name] = value; }};
    }
};

// The grammar, line by line: the value a line gives, or that it is an error.
TEST(SettingsFiles, DotenvGrammar) {
    struct Case {
        const char* content;
        const char* value; // the value of KEY; null: the content is an error
    };
    const Case cases[] = {
        {"KEY=value # note", "value"},
        {"KEY=value#note", "value#note"},
        {"KEY=a b\n", nullptr},
        {"KEY=\"a b\"\n", "a b"},
        {"KEY='a\\b'\n", "a\\b"},
        {"KEY=\"a\\b\"\n", nullptr},
        {"KEY=\"a\\nb\"\n", "a\nb"},
        {"KEY=\n", ""},
        {"KEY=#x\n", ""},
        {"export KEY=1\n", "1"},
        {"  KEY = 'spaced'  \n", "spaced"},
        {"KEY=a'b c'd\n", "ab cd"},
        {"KEY=\"one\ntwo\nthree\"\n", "one\ntwo\nthree"},
        {"KEY=abc\\\nOTHER=1\n", "abc"},
        {"\xEF\xBB\xBFKEY=bom\n", "bom"},
        {"KEY=crlf\r\n", "crlf"},
        {"# comment\n\nKEY=x\n", "x"},
        {"KEY=D:\\Music\n", nullptr},
        {"KEY='D:\\Music Data'\n", "D:\\Music Data"},
        {"KEY=\"unclosed\n", nullptr},
        {"1KEY=x\n", nullptr},
        {"KEY x\n", nullptr},
        {"KEY=\xff\n", nullptr},
        {"A=one\nKEY=$A/x\n", "one/x"},
        {"A=one\nKEY=\"${A}y\"\n", "oney"},
        {"KEY=$UNSET.x\n", ".x"},
        {"A=\nKEY=x$A", "x"},
        {"A\nKEY=", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        FakeEnv env;
        try {
            apply_settings(c.content, env.target());
            ASSERT_NE(c.value, nullptr);
            EXPECT_EQ(env.vars["KEY"], c.value);
        } catch (const SettingsError&) {
            EXPECT_EQ(c.value, nullptr);
        }
    }
}

TEST(SettingsFiles, ErrorTexts) {
    FakeEnv env;
    try {
        apply_settings("OK=1\nKEY=a b\n", env.target());
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_STREQ(error.what(), "Error parsing line: 'a b', error at line index: 2");
        EXPECT_EQ(error.safe_reason(), "Error parsing line 2 (key KEY), error at line index: 2");
    }
    EXPECT_EQ(env.vars["OK"], "1"); // lines before the fault stay applied
    try {
        apply_settings("KEY=\"open", env.target());
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_STREQ(error.what(), "Error parsing line: 'KEY=\"open', error at line index: 9");
    }
    try {
        apply_settings("KEY=\xff", env.target());
        FAIL();
    } catch (const SettingsError& error) {
        EXPECT_STREQ(error.what(), "stream did not contain valid UTF-8");
    }
}

TEST(SettingsFiles, ExistingValuesWinButAreStillSubstituted) {
    FakeEnv env;
    env.vars["A"] = "env";
    apply_settings("A=file\nB=$A/x\nexport=1\n", env.target());
    EXPECT_EQ(env.vars["A"], "env");
    EXPECT_EQ(env.vars["B"], "env/x");
    EXPECT_EQ(env.vars["export"], "1");

    FakeEnv other;
    apply_settings("A=file\nA=second\nB=$A\n", other.target());
    EXPECT_EQ(other.vars["A"], "file");
    EXPECT_EQ(other.vars["B"], "file"); // the environment's value is found first
}

class SettingsFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("tw-settings-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "a" / "b" / "c");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    std::filesystem::path root_;
};

TEST_F(SettingsFilesOnDisk, DotenvIsFoundInAnAncestor) {
    write(root_ / "a" / ".env", "FOUND=yes\n");
    std::filesystem::create_directory(root_ / "a" / "b" / ".env"); // a folder does not count
    FakeEnv env;
    EXPECT_EQ(load_dotenv(root_ / "a" / "b" / "c", env.target()), root_ / "a" / ".env");
    EXPECT_EQ(env.vars["FOUND"], "yes");
}

TEST_F(SettingsFilesOnDisk, LaptopEnv) {
    FakeEnv env;
    EXPECT_EQ(load_laptop_env(root_, env.target()), std::nullopt);
    EXPECT_EQ(load_laptop_env(std::nullopt, env.target()), std::nullopt);
    write(root_ / "laptop.env", "TARNWICK_BIND=0.0.0.0:4533\n");
    env.vars["TARNWICK_BIND"] = "127.0.0.1:1";
    EXPECT_EQ(load_laptop_env(root_, env.target()), root_ / "laptop.env");
    EXPECT_EQ(env.vars["TARNWICK_BIND"], "127.0.0.1:1");

    write(root_ / "laptop.env", "TARNWICK_OIDC_CLIENT_SECRET=se cret\n");
    try {
        load_laptop_env(root_, env.target());
        FAIL();
    } catch (const SettingsError& error) {
        const std::string text = error.what();
        EXPECT_EQ(text, "cannot read " + (root_ / "laptop.env").string() +
                            ": Error parsing line 1 (key TARNWICK_OIDC_CLIENT_SECRET), error at "
                            "line index: 3. A value containing a backslash or a space goes "
                            "between single quotes, as in TARNWICK_DATA_DIR='D:\\Music "
                            "Data\\Tarnwick Server'.");
        EXPECT_EQ(text.find("cret"), std::string::npos); // the value is never echoed
    }
}

} // namespace
} // namespace tarnwick::config

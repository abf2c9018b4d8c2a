// Names and labels that accounts give and the database keeps: a control character in one is a
// refused request, never a database failure and never a stored control character.

#include "in_process_api.hpp"

namespace tarnwick::test {
namespace {

class NameControls : public InProcessApi {};

TEST_F(NameControls, EveryWriterRefusesControlCharacters) {
    const std::string session = admin_session();
    add_admin_library();
    const std::string library = "/api/v2/libraries/" + std::string(kLibrary);
    const auto playlist = as(session, "POST", "/api/v2/playlists", R"({"name":"Road"})");
    ASSERT_EQ(playlist.status, 201) << playlist.body;
    const std::string playlist_path = "/api/v2/playlists/" + member(playlist.body, "id");
    const std::string root = dir.path().string();

    const struct {
        std::string what;
        std::string method, path, body;
        bool signed_in = true;
    } writers[] = {
        {"token", "POST", "/api/v2/api-tokens", R"({"name":"\u0000"})"},
        {"token", "POST", "/api/v2/api-tokens", R"({"name":"a\u0000"})"},
        {"device", "POST", "/api/v2/auth/login",
         R"({"username":"root","password":"correct horse 1","device_name":"phone\u0001"})", false},
        {"playlist", "POST", "/api/v2/playlists", R"({"name":"Road\u001f trip"})"},
        {"playlist", "PATCH", playlist_path, R"({"name":"\u007f"})"},
        {"smart playlist", "POST", "/api/v2/smart-playlists", R"({"name":"All\u0000","rules":{}})"},
        {"library", "POST", "/api/v2/libraries",
         R"({"name":"Music\u0000","path":")" + root + R"(","visibility":"private"})"},
        {"library", "PATCH", library, R"({"name":"Mu\nsic"})"},
        {"folder", "POST", library + "/folders", R"({"name":"Rock\u0000"})"},
    };
    for (const auto& w : writers) {
        const auto answer =
            w.signed_in ? as(session, w.method, w.path, w.body) : call(w.method, w.path, w.body);
        EXPECT_EQ(answer.status, 422) << w.what << ": " << w.body << " -> " << answer.body;
        EXPECT_EQ(answer.body, kValidation) << w.what;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM api_token"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM device WHERE name GLOB 'phone*'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist WHERE name = 'Road'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM smart_playlist"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE name = 'Music'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_folder"), 0);
    // Text outside the control range stays a name.
    EXPECT_EQ(as(session, "POST", "/api/v2/api-tokens", R"({"name":"Phone\u00a0\u00e9"})").status,
              201);
}

} // namespace
} // namespace tarnwick::test

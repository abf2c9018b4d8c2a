#include "api/browse_fixture.hpp"

#include <fstream>

#include "core/hashing.hpp"
#include "services/artwork/artist_images.hpp"

namespace tarnwick::browse_test {
namespace {

TEST(ArtistImageSniff, RecognisesJpegPngAndWebpFromTheirBytesOnly) {
    using namespace std::string_literals;
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    const struct {
        std::string bytes;
        std::optional<std::string> extension;
    } cases[] = {
        {"\xff\xd8\xff", "jpg"},
        {"\xff\xd8", std::nullopt},
        {"", std::nullopt},
        {"GIF89a!", std::nullopt},
        {png, "png"},
        {png.substr(0, 7), std::nullopt},
        {"RIFF\x04\0\0\0WEBP"s, "webp"},
        {"RIFF\x04\0\0\0WEB"s, std::nullopt},
        {"RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
        {"\xff\xd8\xff" + std::string(services::artwork::kMaxUploadBytes - 3, 'x'), "jpg"},
        {"\xff\xd8\xff" + std::string(services::artwork::kMaxUploadBytes - 2, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto sniffed = services::artwork::sniff_image(c.bytes);
        ASSERT_EQ(sniffed.has_value(), c.extension.has_value()) << c.bytes.size();
        if (sniffed) {
            EXPECT_EQ(sniffed->extension, *c.extension);
            EXPECT_EQ(sniffed->hash, core::extract::hash_bytes(c.bytes));
            EXPECT_EQ(sniffed->bytes, c.bytes);
        }
    }
}

class ArtistImages : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        manager = cat.account("manager");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        cat.exec("UPDATE account SET role='admin' WHERE id=?", {stranger.to_string()});
        library = cat.library("Music", owner);
        cat.member(library, manager, "manager");
        cat.member(library, listener, "listener");
        artist = cat.artist(library, "Artist");
        target = "/api/v2/artists/" + artist.to_string() + "/image/";
        owner_token = token_of(owner);
    }

    std::int64_t events() {
        return count("SELECT COUNT(*) FROM library_event WHERE entity_type='artist' AND "
                     "action='upsert' AND payload_json='{}' AND origin_device_id IS NULL");
    }

    std::size_t stored_files() {
        if (!std::filesystem::exists(state.artwork_dir)) {
            return 0;
        }
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(state.artwork_dir), {}));
    }

    Uuid owner, manager, listener, stranger, library, artist;
    std::string target, owner_token;
    const std::string jpeg{"\xff\xd8\xff", 3};
};

TEST_F(ArtistImages, AnUploadIsStoredChosenAnnouncedAndAnswersTheArtistPage) {
    const std::string hash = core::extract::hash_bytes(jpeg);
    const auto answer = call("PUT", target + "portrait", owner_token, jpeg);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto page = boost::json::parse(answer.body);
    EXPECT_EQ(page.at("artwork_hash").as_string(), hash);
    EXPECT_EQ(page.at("image_choice").at("portrait").at("source").as_string(), "upload");
    EXPECT_FALSE(page.at("image_choice").as_object().contains("banner"));
    EXPECT_EQ(page.at("enrichment").at("state").as_string(), "disabled");
    const auto file = state.artwork_dir / (hash + ".jpg");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), jpeg);
    EXPECT_EQ(stored_files(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artwork WHERE hash='" + hash +
                    "' AND format='jpg' AND source='upload' AND byte_size=3"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_choice WHERE kind='portrait' AND "
                    "source='upload' AND set_by='" +
                    owner.to_string() + "'"),
              1);
    // One `now` for the artwork row, the choice and the event.
    EXPECT_EQ(count("SELECT COUNT(*) FROM artwork a, artist_image_choice c, library_event e "
                    "WHERE a.created_at=c.set_at AND c.set_at=e.changed_at"),
              1);
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(members(get_json("/api/v2/artists", owner_token), "artwork_hash"),
              std::vector<std::string>{hash});

    // The same bytes again: no new file, the first artwork row kept, the choice re-stamped.
    cat.exec("UPDATE artwork SET source='embedded', created_at=1");
    EXPECT_EQ(call("PUT", target + "portrait", token_of(manager), jpeg).status, 200);
    EXPECT_EQ(stored_files(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artwork WHERE source='embedded' AND created_at=1"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_choice WHERE set_by='" +
                    manager.to_string() + "'"),
              1);
    EXPECT_EQ(events(), 2);
}

TEST_F(ArtistImages, RefusalsLeaveNothingBehind) {
    const std::string wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    const std::string read_only = token_of(owner, {"read"});
    const struct {
        std::string method;
        std::string kind;
        std::string token;
        std::string body;
        int status;
    } cases[] = {
        {"PUT", "portrait", owner_token, wav, 422},
        {"PUT", "banner", owner_token, "\xff\xd8", 422},
        {"PUT", "Portrait", owner_token, jpeg, 404},
        {"PUT", "banner ", owner_token, jpeg, 404},
        {"DELETE", "fanart", owner_token, {}, 404},
        {"PUT", "Portrait", {}, jpeg, 401},
        {"PUT", "portrait", read_only, jpeg, 403},
        {"DELETE", "portrait", read_only, {}, 403},
        {"PUT", "portrait", token_of(listener), jpeg, 404},
        {"PUT", "portrait", token_of(stranger), jpeg, 404},
        {"DELETE", "portrait", token_of(listener), {}, 404},
        {"DELETE", "portrait", owner_token, {}, 404},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, target + c.kind, c.token, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.kind;
    }
    const auto missing = call(
        "PUT", "/api/v2/artists/" + Uuid::v4().to_string() + "/image/portrait", owner_token, jpeg);
    EXPECT_EQ(missing.body, R"({"code":"not_found","message":"Resource not found"})");
    EXPECT_EQ(stored_files(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_choice"), 0);
    EXPECT_EQ(events(), 0);
    EXPECT_EQ(call("PUT", target + "portrait", token_of(owner, {"read", "write"}), jpeg).status,
              200);
}

TEST_F(ArtistImages, RemovingOneKindKeepsTheOtherAndAnnouncesOnce) {
    const std::string png("\x89PNG\r\n\x1a\nrest", 12);
    ASSERT_EQ(call("PUT", target + "portrait", owner_token, jpeg).status, 200);
    const auto banner = call("PUT", target + "banner", owner_token, png);
    ASSERT_EQ(banner.status, 200);
    EXPECT_EQ(boost::json::parse(banner.body).at("banner_hash").as_string(),
              core::extract::hash_bytes(png));
    EXPECT_EQ(call("DELETE", target + "banner", owner_token).status, 204);
    EXPECT_EQ(call("DELETE", target + "banner", owner_token).status, 404);
    EXPECT_EQ(events(), 3);
    const auto page = get_json("/api/v2/artists/" + artist.to_string(), owner_token);
    EXPECT_FALSE(page.as_object().contains("banner_hash"));
    EXPECT_EQ(page.at("artwork_hash").as_string(), core::extract::hash_bytes(jpeg));
    EXPECT_EQ(call("DELETE", target + "portrait", token_of(manager)).status, 204);
    EXPECT_TRUE(get_json("/api/v2/artists/" + artist.to_string(), owner_token)
                    .at("artwork_hash")
                    .is_null());
    // Neither removal takes an artwork row or file away.
    EXPECT_EQ(count("SELECT COUNT(*) FROM artwork"), 2);
    EXPECT_EQ(stored_files(), 2u);
}

TEST_F(ArtistImages, AStoreThatCannotBeWrittenIs503AndChoosesNothing) {
    const auto blocker = artwork_root.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    state.artwork_dir = blocker / "artwork";
    app = api::build(api::FrontOptions{}, api::route_context(state));
    const auto answer = call("PUT", target + "portrait", owner_token, jpeg);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(
        answer.body,
        R"({"code":"service_unavailable","message":"Authentication is temporarily unavailable"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist_image_choice"), 0);
    EXPECT_EQ(events(), 0);
}

} // namespace
} // namespace tarnwick::browse_test

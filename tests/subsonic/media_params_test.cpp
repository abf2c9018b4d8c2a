// The parameters of the media methods through the route, before anything is served: a stream's id
// is looked up first, then each parameter is checked in its turn; a cover's size is checked before
// its id is looked up.

#include "front_fixture.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class SubsonicMediaParams : public SubsonicFront {
protected:
    void SetUp() override {
        SubsonicFront::SetUp();
        const std::string library = util::Uuid::v4().to_string();
        const std::string hash(64, 'b');
        sql("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at) VALUES ('" +
            library + "', '" + alice.to_string() + "', 'm', '" + dir.path().string() +
            "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, role, "
            "created_at) VALUES ('" +
            library + "', '" + alice.to_string() +
            "', 'owner', 0); INSERT INTO track (id, library_id, relative_path, file_size, "
            "file_modified_at, quick_hash, full_hash, title, duration_ms, bitrate, created_at, "
            "updated_at) VALUES ('" +
            track + "', '" + library + "', 'a.flac', 1, 0, '" + hash + "', '" + hash +
            "', 'T', 1000, 900, 0, 0)");
    }

    const std::string track = "0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c";
};

TEST_F(SubsonicMediaParams, RefusalsInTheirOrder) {
    const std::string unknown = "5d9b0f1e-1f6a-4b8e-9a51-0b8e0a6c2a3c";
    struct Case {
        std::string method;
        std::string query;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"stream", "", 10, "Required parameter is missing"},
        {"stream", "id=12", 10, "Invalid UUID"},
        {"download", "id=" + unknown + "&maxBitRate=abc&timeOffset=x", 70,
         "The requested data was not found"},
        {"stream", "id=" + track + "&maxBitRate=abc", 10, "Invalid bitrate"},
        {"stream", "id=" + track + "&maxBitRate=-1", 10, "Invalid bitrate"},
        {"stream", "id=" + track + "&maxBitRate=4294967296", 10, "Invalid bitrate"},
        {"stream", "id=" + track + "&timeOffset=90.5", 10, "Invalid time offset"},
        {"stream", "id=" + track + "&timeOffset=-1", 10, "Invalid time offset"},
        {"stream", "id=" + track + "&timeOffset=", 10, "Invalid time offset"},
        {"stream", "id=" + track + "&timeOffset=18446744073709552", 10, "Invalid time offset"},
        {"stream", "id=" + track + "&replayGain=", 10, "Invalid replayGain"},
        {"stream", "id=" + track + "&replayGain=loud", 10, "Invalid replayGain"},
        {"download", "id=" + track + "&format=mp3&replayGain=loud", 10, "Invalid replayGain"},
        {"getCoverArt", "size=10", 10, "Required parameter is missing"},
        {"getCoverArt", "id=" + track, 70, "The requested data was not found"},
        {"getCoverArt", "id=" + track + "&u=x", 70, "The requested data was not found"},
        {"getCoverArt", "id=" + track + "&size=abc", 10, "Invalid number"},
        {"getCoverArt", "id=" + track + "&size=-1", 10, "Invalid number"},
        {"getCoverArt", "id=" + track + "&size=64.5", 10, "Invalid number"},
        {"getCoverArt", "id=" + track + "&size=", 10, "Invalid number"},
        {"getCoverArt", "id=" + track + "&size=4294967296", 10, "Invalid number"},
        {"getCoverArt", "id=" + track + "&size=%2B64", 70, "The requested data was not found"},
    };
    for (const auto& c : cases) {
        const auto answer =
            get("/rest/" + c.method + "?f=json&u=alice&p=open+sesame%21&" + c.query);
        EXPECT_EQ(answer.status, 200) << c.query;
        EXPECT_EQ(json_outcome(answer.body), (std::pair<int, std::string>{c.code, c.message}))
            << c.method << " " << c.query;
    }
    // bob is no member: the track is unknown to him whatever else is wrong.
    EXPECT_EQ(
        json_outcome(
            get("/rest/stream?f=json&u=bob&p=bob%27s+secret&id=" + track + "&maxBitRate=abc").body)
            .first,
        70);
}

} // namespace
} // namespace tarnwick::subsonic::testing

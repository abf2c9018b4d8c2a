#include "api/browse_fixture.hpp"

namespace tarnwick::browse_test {
namespace {

// Decoding refusals come before the credential; validation after it, in each operation's
// order; a key the operation does not know is ignored.
class BrowseFrame : public BrowseApi {
protected:
    void SetUp() override {
        const Uuid owner = cat.account("owner");
        const Uuid library = cat.library("Music", owner);
        artist = cat.artist(library, "Artist");
        const Uuid album = cat.album(library, "Album", 2000, artist);
        cat.track(library, TrackSpec{.title = "Song", .album = album, .year = 2000});
        token = token_of(owner);
    }

    Uuid artist;
    std::string token;
};

TEST_F(BrowseFrame, MalformedPathsAndQueriesAre400EvenWithoutACredential) {
    const std::string query_prefix = "Failed to deserialize query string: ";
    const struct {
        std::string method;
        std::string target;
        std::string body; // the whole answer, or its beginning when it ends in "..."
    } cases[] = {
        {"GET", "/api/v2/albums?limit=abc", query_prefix + "limit: invalid digit found in string"},
        {"GET", "/api/v2/albums?limit=",
         query_prefix + "limit: cannot parse integer from empty "
                        "string"},
        {"GET", "/api/v2/songs?limit=99999999999999999999",
         query_prefix + "limit: number too large to fit in target type"},
        {"GET", "/api/v2/artists?limit=1&limit=2", query_prefix + "duplicate field `limit`"},
        {"GET", "/api/v2/genres?library_id=xyz", query_prefix + "library_id: ..."},
        {"GET", "/api/v2/search", query_prefix + "missing field `q`"},
        {"GET", "/api/v2/search?q=x&song_offset=a", query_prefix + "song_offset: ..."},
        {"GET", "/api/v2/songs/by-genre?limit=5", query_prefix + "missing field `genre`"},
        {"GET", "/api/v2/songs/random?to_year=x", query_prefix + "to_year: ..."},
        {"GET", "/api/v2/artists/" + Uuid::v4().to_string() + "/top-songs?limit=-",
         query_prefix + "limit: ..."},
        {"GET", "/api/v2/albums/xyz", "Invalid URL: ..."},
        {"GET", "/api/v2/artists/xyz", "Invalid URL: ..."},
        {"GET", "/api/v2/artists/xyz/albums", "Invalid URL: ..."},
        {"DELETE", "/api/v2/artists/xyz/image/portrait", "Invalid URL: ..."},
    };
    for (const auto& c : cases) {
        for (const std::string& credential : {std::string(), token}) {
            const auto answer = call(c.method, c.target, credential);
            EXPECT_EQ(answer.status, 400) << c.target;
            if (c.body.ends_with("...")) {
                EXPECT_TRUE(answer.body.starts_with(c.body.substr(0, c.body.size() - 3)))
                    << c.target << ": " << answer.body;
            } else {
                EXPECT_EQ(answer.body, c.body) << c.target;
            }
        }
    }
}

TEST_F(BrowseFrame, WellFormedRequestsWithoutACredentialAre401) {
    const std::string id = artist.to_string();
    for (const std::string& target : std::vector<std::string>{
             "/api/v2/albums", "/api/v2/genres", "/api/v2/artists", "/api/v2/artists/" + id,
             "/api/v2/artists/" + id + "/albums", "/api/v2/artists/" + id + "/top-songs?limit=0",
             "/api/v2/songs?sort=nothing", "/api/v2/songs/random", "/api/v2/songs/by-genre?genre=x",
             "/api/v2/search?q=&offset=-1"}) {
        const auto answer = call("GET", target);
        EXPECT_EQ(answer.status, 401) << target;
        EXPECT_EQ(answer.body, R"({"code":"unauthorized","message":"Authentication failed"})");
    }
    EXPECT_EQ(call("GET", "/api/v2/albums", "twapi_unknown").status, 401);
}

TEST_F(BrowseFrame, OrderingsAndWindowsOutOfBoundsAre422) {
    const std::string top = "/api/v2/artists/" + artist.to_string() + "/top-songs";
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/api/v2/albums?sort=AlphabeticalByName", 422},
        {"/api/v2/albums?sort=alphabeticalByAlbum", 422},
        {"/api/v2/albums?sort=", 422},
        {"/api/v2/albums?sort=byGenre", 422},
        {"/api/v2/albums?sort=nothing&limit=0", 422},
        {"/api/v2/albums?limit=0", 422},
        {"/api/v2/albums?limit=501", 422},
        {"/api/v2/albums?limit=-5", 422},
        {"/api/v2/albums?offset=-1", 422},
        {"/api/v2/albums?limit=500&sort=newest&genre=x&from_year=1&foo=bar", 200},
        {"/api/v2/songs?sort=alphabeticalByAlbum", 200},
        {"/api/v2/songs?sort=name", 422},
        {"/api/v2/songs?sort=%20newest", 422},
        {"/api/v2/songs?sort=byGenre", 422},
        {"/api/v2/songs?sort=byGenre&genre=x&limit=501", 422},
        {"/api/v2/songs?limit=500", 200},
        {"/api/v2/artists?limit=0", 422},
        {"/api/v2/artists?offset=-1", 422},
        {"/api/v2/artists?limit=500&offset=9", 200},
        {top + "?limit=0", 422},
        {top + "?limit=501", 422},
        {top + "?limit=500&offset=-7", 200},
        {"/api/v2/songs/random?limit=0", 422},
        {"/api/v2/songs/random?limit=501", 422},
        {"/api/v2/songs/random?limit=500", 200},
        {"/api/v2/songs/by-genre?genre=x&offset=-1", 422},
        {"/api/v2/songs/by-genre?genre=x&limit=0", 422},
        {"/api/v2/songs/by-genre?genre=x&limit=500", 200},
        {"/api/v2/search?q=&offset=-1", 422},
        {"/api/v2/search?q=&limit=501", 422},
        {"/api/v2/search?q=&offset=-1&artist_offset=0&album_offset=0&song_offset=0", 200},
        {"/api/v2/search?q=&offset=0&song_offset=-1", 422},
        {"/api/v2/search?q=x&limit=500", 200},
    };
    for (const auto& c : cases) {
        const auto answer = call("GET", c.target, token);
        EXPECT_EQ(answer.status, c.status) << c.target << ": " << answer.body;
        if (c.status == 422) {
            EXPECT_EQ(answer.body,
                      R"({"code":"validation_error","message":"The request is invalid"})");
        }
    }
}

TEST_F(BrowseFrame, ForeignOrMissingLibrariesGiveEmptyLists) {
    const Uuid stranger = cat.account("stranger");
    const Uuid elsewhere = cat.library("Elsewhere", stranger);
    for (const Uuid& library : {elsewhere, Uuid::v4()}) {
        const std::string narrow = "library_id=" + library.to_string();
        for (const std::string target :
             {"/api/v2/albums?", "/api/v2/genres?", "/api/v2/artists?", "/api/v2/songs?",
              "/api/v2/songs/random?", "/api/v2/songs/by-genre?genre=x&"}) {
            const auto answer = call("GET", target + narrow, token);
            EXPECT_EQ(answer.status, 200) << target;
            EXPECT_EQ(answer.body, "[]") << target;
        }
        EXPECT_EQ(call("GET", "/api/v2/search?q=song&" + narrow, token).body,
                  R"({"artists":[],"albums":[],"songs":[]})");
    }
}

} // namespace
} // namespace tarnwick::browse_test

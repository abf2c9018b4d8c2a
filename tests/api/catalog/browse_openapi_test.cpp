#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/operations.hpp"

namespace tarnwick::openapi {
namespace {

boost::json::object paths() {
    return boost::json::parse(api::openapi_document().to_json()).at("paths").as_object();
}

TEST(BrowseOpenApi, CatalogueOperationsAreTaggedAndUnderTheBearerRequirement) {
    const auto all = paths();
    const struct {
        const char* path;
        const char* method;
        const char* operation_id;
        std::vector<std::string> statuses;
    } cases[] = {
        {"/api/v2/albums", "get", "list_albums", {"200", "401", "422"}},
        {"/api/v2/albums/{album_id}", "get", "get_album", {"200", "401", "404"}},
        {"/api/v2/genres", "get", "list_genres", {"200", "401"}},
        {"/api/v2/artists", "get", "list_artists", {"200", "401", "422"}},
        {"/api/v2/artists/{artist_id}", "get", "get_artist", {"200", "401", "404"}},
        {"/api/v2/artists/{artist_id}/albums", "get", "list_artist_albums", {"200", "401", "404"}},
        {"/api/v2/artists/{artist_id}/top-songs",
         "get",
         "list_artist_top_songs",
         {"200", "401", "404", "422"}},
        {"/api/v2/songs", "get", "list_songs", {"200", "401", "422"}},
        {"/api/v2/songs/random", "get", "list_random_songs", {"200", "401", "422"}},
        {"/api/v2/songs/by-genre", "get", "list_songs_by_genre", {"200", "400", "401", "422"}},
        {"/api/v2/search", "get", "search_catalog", {"200", "400", "401", "422"}},
        {"/api/v2/artists/{artist_id}/image/{kind}",
         "put",
         "put_artist_image",
         {"200", "401", "403", "404", "413", "422"}},
        {"/api/v2/artists/{artist_id}/image/{kind}",
         "delete",
         "delete_artist_image",
         {"204", "401", "403", "404"}},
        {"/api/v2/artists/{artist_id}/image/candidates",
         "get",
         "list_artist_image_candidates",
         {"200", "401", "404", "422", "429", "503"}},
        {"/api/v2/artists/{artist_id}/image/portrait/deezer",
         "put",
         "put_artist_deezer_portrait",
         {"200", "401", "403", "404", "422"}},
    };
    for (const auto& c : cases) {
        const auto& operation = all.at(c.path).at(c.method).as_object();
        EXPECT_EQ(operation.at("operationId").as_string(), c.operation_id);
        EXPECT_EQ(boost::json::serialize(operation.at("tags")), R"(["catalog"])");
        EXPECT_FALSE(operation.contains("security")) << c.operation_id;
        std::vector<std::string> statuses;
        for (const auto& [status, response] : operation.at("responses").as_object()) {
            statuses.emplace_back(status);
        }
        EXPECT_EQ(statuses, c.statuses) << c.operation_id;
        // Texts keep no trailing line feed and name no outside records.
        for (const char* member : {"summary", "description"}) {
            if (!operation.contains(member)) {
                continue;
            }
            const std::string text(operation.at(member).as_string());
            EXPECT_FALSE(text.ends_with('\n')) << c.operation_id;
            for (const char* stale : {"#1", "RFC-", "[`", "2026"}) {
                EXPECT_EQ(text.find(stale), std::string::npos) << c.operation_id << ": " << stale;
            }
        }
    }
}

TEST(BrowseOpenApi, ParametersRequestBodyAndDescribedRefusals) {
    const auto all = paths();
    EXPECT_EQ(boost::json::serialize(all.at("/api/v2/songs").at("get").at("parameters")),
              R"([{"name":"library_id","in":"query","required":false,"schema":)"
              R"({"type":"string","format":"uuid"}},)"
              R"({"name":"offset","in":"query","required":false,"schema":)"
              R"({"type":"integer","format":"int64"}},)"
              R"({"name":"limit","in":"query","required":false,"schema":)"
              R"({"type":"integer","format":"int64"}},)"
              R"({"name":"sort","in":"query","required":false,"schema":{"type":"string"}},)"
              R"({"name":"genre","in":"query","required":false,"schema":{"type":"string"}},)"
              R"({"name":"from_year","in":"query","required":false,"schema":)"
              R"({"type":"integer","format":"int64"}},)"
              R"({"name":"to_year","in":"query","required":false,"schema":)"
              R"({"type":"integer","format":"int64"}}])");
    const auto& search = all.at("/api/v2/search").at("get").as_object();
    EXPECT_EQ(boost::json::serialize(search.at("parameters").at(0)),
              R"({"name":"q","in":"query","required":true,"schema":{"type":"string"}})");
    EXPECT_EQ(boost::json::serialize(search.at("responses").at("400")),
              R"({"description":"q is required"})");
    const auto& by_genre = all.at("/api/v2/songs/by-genre").at("get").as_object();
    EXPECT_TRUE(by_genre.at("parameters").at(0).at("required").as_bool());
    EXPECT_EQ(boost::json::serialize(by_genre.at("responses").at("400")),
              R"({"description":"genre is required"})");
    const auto& put = all.at("/api/v2/artists/{artist_id}/image/{kind}").at("put").as_object();
    EXPECT_EQ(boost::json::serialize(put.at("requestBody")),
              R"({"content":{"application/octet-stream":{"schema":{"type":"array","items":)"
              R"({"type":"integer","format":"int32","minimum":0}}}},"required":true})");
    EXPECT_EQ(boost::json::serialize(put.at("parameters").at(1)),
              R"({"name":"kind","in":"path","description":"portrait or banner",)"
              R"("required":true,"schema":{"type":"string"}})");
    EXPECT_EQ(boost::json::serialize(put.at("responses").at("200")),
              R"({"description":"","content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/ArtistDetail"}}}})");
}

TEST(BrowseOpenApi, PortraitCandidatesAndPick) {
    const auto all = paths();
    const auto& list = all.at("/api/v2/artists/{artist_id}/image/candidates").at("get").as_object();
    EXPECT_EQ(boost::json::serialize(list.at("parameters").at(1)),
              R"({"name":"q","in":"query","required":true,"schema":{"type":"string"}})");
    EXPECT_EQ(boost::json::serialize(list.at("responses").at("200")),
              R"({"description":"","content":{"application/json":{"schema":{"type":"array",)"
              R"("items":{"$ref":"#/components/schemas/ArtistImageCandidate"}}}}})");
    EXPECT_FALSE(list.contains("description"));
    const auto& pick =
        all.at("/api/v2/artists/{artist_id}/image/portrait/deezer").at("put").as_object();
    EXPECT_EQ(boost::json::serialize(pick.at("requestBody")),
              R"({"content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/DeezerPortraitPick"}}},"required":true})");
    const auto schemas =
        boost::json::parse(api::openapi_document().to_json()).at("components").at("schemas");
    const auto& candidate = schemas.at("ArtistImageCandidate").as_object();
    EXPECT_EQ(boost::json::serialize(candidate.at("required")),
              R"(["deezer_id","name","artwork_hash"])");
    EXPECT_TRUE(candidate.at("description").as_string().starts_with("One Deezer artist"));
    EXPECT_TRUE(schemas.as_object().contains("DeezerPortraitPick"));
}

TEST(BrowseOpenApi, GenreItemAndSearchResultComponents) {
    const auto schemas = boost::json::parse(api::openapi_document().to_json())
                             .at("components")
                             .at("schemas")
                             .as_object();
    EXPECT_EQ(boost::json::serialize(schemas.at("GenreItem").at("required")),
              R"(["name","song_count","album_count"])");
    EXPECT_EQ(boost::json::serialize(schemas.at("SearchResult")),
              R"({"type":"object","required":["artists","albums","songs"],"properties":{)"
              R"("albums":{"type":"array","items":{"$ref":"#/components/schemas/AlbumItem"}},)"
              R"("artists":{"type":"array","items":{"$ref":"#/components/schemas/ArtistItem"}},)"
              R"("songs":{"type":"array","items":{"$ref":"#/components/schemas/SongItem"}}}})");
}

} // namespace
} // namespace tarnwick::openapi

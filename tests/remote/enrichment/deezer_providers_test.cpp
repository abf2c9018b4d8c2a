// The Deezer reply reader and search, the picture choice, the secure-address rule and the
// provider set built from the settings.

#include <gtest/gtest.h>

#include "remote/enrichment/deezer.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/stub_http.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick::remote::enrichment {
namespace {

using namespace std::chrono_literals;
using enrichment::PortraitLookupError;
using Kind = PortraitLookupError::Kind;

std::optional<Kind>
failure_kind(const std::variant<std::vector<DeezerArtistHit>, PortraitLookupError>& result,
             std::int64_t* code = nullptr) {
    if (const auto* error = std::get_if<PortraitLookupError>(&result)) {
        if (code) {
            *code = error->code;
        }
        return error->kind;
    }
    return std::nullopt;
}

TEST(DeezerReply, ReadsAPageOrAnErrorObjectStrictly) {
    const struct {
        std::string body;
        std::optional<Kind> failure;
        std::size_t hits = 0;
        std::int64_t code = 0;
    } cases[] = {
        {R"({"data":[],"total":0})", std::nullopt, 0},
        {R"({"data":[{"id":1,"name":"A","nb_fan":null,"extra":{"x":[1]}},{"id":2,"name":"B"}],)"
         R"("next":"https://api/x"})",
         std::nullopt, 2},
        {R"({"data":[{"id":1,"name":"A"}],"error":{"code":4}})", std::nullopt, 1},
        {R"({"error":{"type":"DataException","message":"no data","code":800}})", Kind::Refused, 0,
         800},
        {R"({"error":{}})", Kind::Refused, 0, 0},
        {R"({"data":[{"id":1}]})", Kind::Unparsable},
        {R"({"data":[{"name":"A"}]})", Kind::Unparsable},
        {R"({"data":[{"id":-1,"name":"A"}]})", Kind::Unparsable},
        {R"({"data":[{"id":1.5,"name":"A"}]})", Kind::Unparsable},
        {R"({"data":[{"id":1,"name":"A","name":"B"}]})", Kind::Unparsable},
        {R"({"data":[{"id":1,"name":"A","nb_fan":"many"}]})", Kind::Unparsable},
        {R"({"data":[],"data":[]})", Kind::Unparsable},
        {R"({"data":{}})", Kind::Unparsable},
        {R"({"error":{"code":"x"}})", Kind::Unparsable},
        {R"({})", Kind::Unparsable},
        {R"([])", Kind::Unparsable},
        {R"({"data":[]} x)", Kind::Unparsable},
        {"", Kind::Unparsable},
    };
    for (const auto& c : cases) {
        std::int64_t code = -1;
        const auto result = read_deezer_reply(c.body);
        EXPECT_EQ(failure_kind(result, &code), c.failure) << c.body;
        if (!c.failure) {
            EXPECT_EQ(std::get<std::vector<DeezerArtistHit>>(result).size(), c.hits) << c.body;
        } else if (c.failure == Kind::Refused) {
            EXPECT_EQ(code, c.code) << c.body;
        }
    }
    const auto page = read_deezer_reply(R"({"data":[{"id":7,"name":"A","nb_fan":12,"nb_album":3,)"
                                        R"("picture_big":"https://x/big"}]})");
    const auto& hit = std::get<std::vector<DeezerArtistHit>>(page).at(0);
    EXPECT_EQ(hit.id, 7);
    EXPECT_EQ(hit.name, "A");
    EXPECT_EQ(hit.nb_fan, 12);
    EXPECT_EQ(hit.nb_album, 3);
    EXPECT_EQ(hit.picture_big, "https://x/big");
}

TEST(DeezerPictures, PreviewsPreferTheBigPictureAndSkipPlaceholders) {
    const std::string empty = "https://e-cdns-images.dzcdn.net/images/artist//500x500.jpg";
    const std::string md5 =
        "https://e-cdns-images.dzcdn.net/images/artist/d41d8cd98f00b204e9800998ecf8427e/x.jpg";
    DeezerArtistHit hit;
    hit.picture_small = "https://i/small";
    hit.picture_big = "https://i/big";
    hit.picture_xl = "https://i/xl";
    EXPECT_EQ(preview_picture(hit), "https://i/big");
    EXPECT_EQ(best_picture(hit), "https://i/xl");
    hit.picture_big = empty;
    EXPECT_EQ(preview_picture(hit), "https://i/xl");
    hit.picture_xl = "/artist/d41d8cd98f00b204e9800998ecf8427e/";
    hit.picture_small = md5;
    hit.picture_medium = std::nullopt;
    EXPECT_EQ(preview_picture(hit), std::nullopt);
}

TEST(DeezerSearch, AsksOneQuestionAndClassesTheAnswer) {
    std::string reply = R"({"data":[{"id":1,"name":"A"}]})";
    int status = 200;
    test::StubHttp stub([&](const std::string&) {
        return status == 200 ? test::http_reply(200, reply) : test::http_reply(status, "{}");
    });
    config::MetadataSettings settings;
    settings.providers = {config::MetadataProvider::Deezer};
    enrichment::ProviderEndpoints endpoints = enrichment::ProviderEndpoints::builtin();
    endpoints.deezer_base = stub.origin() + "/";
    storage::testing::TempDir dir;
    const auto providers = enrichment::MetadataProviders::from_settings(
        storage::testing::migrated_database(dir.path() / "t.db", 1), settings, endpoints,
        dir.path());
    const auto& deezer = *providers->find(storage::metadata::Provider::Deezer);

    const auto found = search_deezer_artists(deezer, 5s, "Sigur Rós & co");
    ASSERT_EQ(std::get<std::vector<DeezerArtistHit>>(found).size(), 1u);
    EXPECT_TRUE(stub.requests().at(0).starts_with(
        "GET /search/artist?q=Sigur%20R%C3%B3s%20%26%20co HTTP/1.1"))
        << stub.requests().at(0);
    for (const auto& [given, kind] : std::vector<std::pair<int, Kind>>{
             {429, Kind::RateLimited}, {503, Kind::Status}, {302, Kind::Status}}) {
        status = given;
        const auto result = search_deezer_artists(deezer, 5s, "x");
        EXPECT_EQ(failure_kind(result), kind) << given;
    }
    status = 200;
    reply = R"({"data":[)" + std::string(2097152 - 11, ' ') + "]}";
    EXPECT_EQ(reply.size(), 2097152u);
    EXPECT_FALSE(failure_kind(search_deezer_artists(deezer, 5s, "x")));
    reply += " ";
    EXPECT_EQ(failure_kind(search_deezer_artists(deezer, 5s, "x")), Kind::TooLarge);
}

TEST(SecureAddress, HttpsOrLoopbackOnly) {
    const struct {
        std::string address;
        std::optional<std::string> refusal;
    } cases[] = {
        {"https://example.org/2.0/", std::nullopt},
        {"http://localhost:8080", std::nullopt},
        {"http://LocalHost", std::nullopt},
        {"http://127.9.9.9:1/", std::nullopt},
        {"http://[::1]:80/", std::nullopt},
        {"http://example.org/", "a key would travel in clear to example.org; the address must be "
                                "https"},
        {"http://10.0.0.1/", "a key would travel in clear to 10.0.0.1; the address must be https"},
        {"ftp://example.org/", "a key would travel in clear to example.org; the address must be "
                               "https"},
        {"example.org", "not an absolute URL"},
        {"", "not an absolute URL"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(require_secure_address(c.address), c.address);
            EXPECT_FALSE(c.refusal) << c.address;
        } catch (const InsecureAddress& error) {
            EXPECT_EQ(std::optional<std::string>(error.what()), c.refusal) << c.address;
        }
    }
}

class ProviderSet : public ::testing::Test {
protected:
    ProviderSet() { storage::testing::migrated_database(dir.path() / "t.db"); }

    std::shared_ptr<enrichment::MetadataProviders> build(const config::MetadataSettings& s) {
        return enrichment::metadata_providers_from_config(
            storage::testing::open_database(dir.path() / "t.db", 1), s, dir.path());
    }

    static std::vector<storage::metadata::Provider>
    order(const enrichment::MetadataProviders& set) {
        std::vector<storage::metadata::Provider> out;
        for (const auto& entry : set.providers()) {
            out.push_back(entry->provider);
        }
        return out;
    }

    std::string refusal(const config::MetadataSettings& s) {
        try {
            build(s);
        } catch (const enrichment::ProviderSetError& error) {
            return error.what();
        }
        return "";
    }

    storage::testing::TempDir dir;
};

TEST_F(ProviderSet, KeepsTheOperatorsOrderAndDropsImageProvidersWhenImagesAreOff) {
    using P = config::MetadataProvider;
    config::MetadataSettings s;
    EXPECT_EQ(build(s), nullptr);
    s.lastfm_key = "k";
    s.theaudiodb_key = "t";
    s.providers = {P::TheAudioDb, P::LastFm, P::Deezer};
    s.request_timeout = config::Duration::from_secs(10);
    s.rate_per_sec = 3;
    const auto all = build(s);
    ASSERT_TRUE(all);
    EXPECT_EQ(order(*all), (std::vector{storage::metadata::Provider::TheAudioDb,
                                        storage::metadata::Provider::LastFm,
                                        storage::metadata::Provider::Deezer}));
    EXPECT_EQ(all->connect_timeout, std::chrono::nanoseconds(3333333333));
    EXPECT_EQ(all->request_timeout, std::chrono::seconds(10));
    EXPECT_EQ(all->hit_ttl_ms, 2592000000);
    EXPECT_EQ(all->find(storage::metadata::Provider::LastFm)->gate.interval(),
              std::chrono::nanoseconds(333333333));
    EXPECT_EQ(all->find(storage::metadata::Provider::TheAudioDb)->gate.interval(),
              std::chrono::seconds(2));
    EXPECT_EQ(all->find(storage::metadata::Provider::Deezer)->image_hosts.hosts.size(), 2u);
    s.images = false;
    EXPECT_EQ(order(*build(s)), (std::vector{storage::metadata::Provider::LastFm}));
    s.providers = {P::Deezer, P::TheAudioDb};
    EXPECT_EQ(build(s), nullptr);
}

TEST_F(ProviderSet, ConfiguredAddressesMustBeSecure) {
    config::MetadataSettings s;
    s.providers = {config::MetadataProvider::LastFm};
    s.lastfm_key = "x";
    s.lastfm_url = "http://example.org/";
    EXPECT_EQ(refusal(s), "a key would travel in clear to example.org; the address must be https");
    s.lastfm_url = std::nullopt;
    s.providers = {config::MetadataProvider::TheAudioDb};
    s.theaudiodb_key = "t";
    s.theaudiodb_url = "http://example.org/api";
    EXPECT_EQ(refusal(s), "the TheAudioDB address is not https");
    s.theaudiodb_key = std::nullopt;
    s.theaudiodb_url = std::nullopt;
    EXPECT_EQ(refusal(s), "metadata provider theaudiodb is configured without a key");
    // A loopback stand-in for Deezer is its own only image origin.
    s.providers = {config::MetadataProvider::Deezer};
    s.deezer_url = "http://127.0.0.1:8123/";
    const auto set = build(s);
    const auto& hosts = set->find(storage::metadata::Provider::Deezer)->image_hosts;
    EXPECT_EQ(hosts.loopback_origin, "http://127.0.0.1:8123");
    EXPECT_TRUE(hosts.hosts.empty());
    EXPECT_EQ(set->find(storage::metadata::Provider::Deezer)->base, "http://127.0.0.1:8123");
}

} // namespace
} // namespace tarnwick::remote::enrichment

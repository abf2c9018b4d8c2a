// Fetching outside images: the address rule, the reading of an answer, the provider road against
// a stand-in image host on this machine and with a resolver stood in, and the remote road with
// its redirects.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "core/hashing.hpp"
#include "remote/http/image_fetch.hpp"
#include "remote/stub_http.hpp"
#include "state/app_state.hpp"
#include "storage/database_test_support.hpp"

namespace tarnwick::remote::http::image_fetch_test {
namespace {

using namespace std::chrono_literals;
using test::StubHttp;
using test::StubReply;
using Kind = ImageFetchError::Kind;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpeg = std::string("\xff\xd8\xff", 3) + "jpeg body";

StubReply answer(int status, const std::optional<std::string>& type, const std::string& body,
                 const std::string& extra = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (type) {
        head += "Content-Type: " + *type + "\r\n";
    }
    return {head + extra + "Content-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body};
}

IpAddress ip(const std::string& text) {
    IpAddress out;
    if (::inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) {
        return out;
    }
    out.v6 = true;
    ::inet_pton(AF_INET6, text.c_str(), out.bytes.data());
    return out;
}

// A resolver that answers every host with the given addresses and records what it was asked.
Resolver resolving_to(std::vector<std::string> addresses,
                      std::vector<std::string>* asked = nullptr) {
    return [addresses, asked](const std::string& host, std::uint16_t, Clock::time_point) {
        if (asked) {
            asked->push_back(host);
        }
        std::vector<IpAddress> out;
        for (const auto& one : addresses) {
            out.push_back(ip(one));
        }
        return std::optional(out);
    };
}

ImageFetchError error_of(const ImageResult& result) {
    const auto* error = std::get_if<ImageFetchError>(&result);
    return error ? *error : ImageFetchError{Kind::Unreached, 999};
}

TEST(FetchableAddress, OnlyGloballyRoutableAddressesPass) {
    const struct {
        const char* address;
        bool fetchable;
        bool with_loopback;
    } cases[] = {
        {"93.184.216.34", true, true},
        {"0.1.2.3", false, false},
        {"10.0.0.1", false, false},
        {"100.64.0.1", false, false},
        {"100.128.0.1", true, true},
        {"127.0.0.1", false, true},
        {"169.254.1.1", false, false},
        {"172.16.0.1", false, false},
        {"172.32.0.1", true, true},
        {"192.0.0.1", false, false},
        {"192.0.2.1", false, false},
        {"192.88.99.1", false, false},
        {"192.168.1.1", false, false},
        {"198.18.0.1", false, false},
        {"198.20.0.1", true, true},
        {"198.51.100.1", false, false},
        {"203.0.113.1", false, false},
        {"224.0.0.1", false, false},
        {"240.0.0.1", false, false},
        {"255.255.255.255", false, false},
        {"::1", false, true},
        {"::ffff:10.0.0.1", false, false},
        {"::ffff:93.184.216.34", true, true},
        {"2606:4700::1", true, true},
        {"2001::1", false, false},
        {"2001:db8::1", false, false},
        {"2002::1", false, false},
        {"fe80::1", false, false},
        {"fc00::1", false, false},
        {"::", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_is_fetchable(false, ip(c.address)), c.fetchable) << c.address;
        EXPECT_EQ(address_is_fetchable(true, ip(c.address)), c.with_loopback) << c.address;
    }
}

TEST(ImageAnswer, TypeRulesStrictAndLenient) {
    const struct {
        std::optional<std::string> type;
        std::optional<std::string> strict; // the named format, "!" for a refusal
        std::optional<std::string> lenient;
    } cases[] = {
        {"image/jpeg", "jpg", "jpg"},
        {"image/jpg", "jpg", "jpg"},
        {" IMAGE/PNG ; charset=binary", "png", "png"},
        {"image/webp", "webp", "webp"},
        {"text/html", "!", "!"},
        {"image/gif", "!", "!"},
        {std::nullopt, "!", std::nullopt},
        {"", "!", std::nullopt},
        {"application/octet-stream", "!", std::nullopt},
        {"binary/octet-stream", "!", std::nullopt},
        {"image/png\x01", "!", std::nullopt}, // not visible ASCII: as if absent
    };
    for (const auto& c : cases) {
        for (const bool lenient : {false, true}) {
            const auto expected = lenient ? c.lenient : c.strict;
            const auto got = format_of_content_type(c.type, lenient);
            if (expected == "!") {
                EXPECT_TRUE(std::holds_alternative<ImageFetchError>(got)) << c.type.value_or("-");
            } else {
                ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(got))
                    << c.type.value_or("-") << lenient;
                EXPECT_EQ(std::get<std::optional<std::string>>(got), expected);
            }
        }
    }
}

TEST(ImageAnswer, BytesMustSniffAsTheNamedType) {
    const auto read = [](std::optional<std::string> type, std::string body, bool lenient) {
        CappedBody answer;
        answer.status = 200;
        if (type) {
            answer.headers.emplace_back("content-type", *type);
        }
        answer.body = std::move(body);
        return read_image(answer, lenient);
    };
    const auto png = read("image/png; charset=binary", kPng, false);
    ASSERT_TRUE(std::holds_alternative<FetchedImage>(png));
    EXPECT_EQ(std::get<FetchedImage>(png).extension, "png");
    EXPECT_EQ(std::get<FetchedImage>(png).hash, core::extract::hash_bytes(kPng));
    EXPECT_EQ(error_of(read("image/jpeg", kPng, false)).kind, Kind::NotAnImage);
    EXPECT_EQ(error_of(read("image/jpeg", std::string("\xff\xd8", 2), false)).kind,
              Kind::NotAnImage);
    EXPECT_EQ(error_of(read(std::nullopt, kPng, false)).kind, Kind::NotAnImage);
    EXPECT_TRUE(std::holds_alternative<FetchedImage>(read(std::nullopt, kPng, true)));
    EXPECT_EQ(error_of(read(std::nullopt, "GIF89a", true)).kind, Kind::NotAnImage);
}

TEST(ImageFetchError, DisplayTexts) {
    EXPECT_EQ(ImageFetchError{Kind::DestinationRefused}.text(), "image destination not allowed");
    EXPECT_EQ(ImageFetchError{Kind::AddressRefused}.text(), "image address not allowed");
    EXPECT_EQ(ImageFetchError{Kind::NotAnImage}.text(), "answer is not an image");
    EXPECT_EQ(ImageFetchError{Kind::TooLarge}.text(), "image over the size ceiling");
    EXPECT_EQ(ImageFetchError{Kind::Unreached}.text(), "image host unreached");
    EXPECT_EQ((ImageFetchError{Kind::Status, 302}.text()), "image host answered HTTP 302");
    EXPECT_EQ(ImageFetchError{Kind::TooManyRedirects}.text(), "too many redirects for an image");
}

TEST(ProviderRoad, RefusesAddressesOutsideTheRules) {
    const ImageHosts hosts{{"img.example", "cdn.example"}, std::nullopt};
    const struct {
        std::string url;
        std::vector<std::string> resolved;
        ImageFetchError::Kind kind;
    } cases[] = {
        {"not a url", {"93.184.216.34"}, Kind::DestinationRefused},
        {"http://img.example/a.jpg", {"93.184.216.34"}, Kind::DestinationRefused},
        {"https://sub.img.example/a.jpg", {"93.184.216.34"}, Kind::DestinationRefused},
        {"https://img.example.evil/a.jpg", {"93.184.216.34"}, Kind::DestinationRefused},
        {"https://IMG.example/a.jpg", {"10.0.0.1"}, Kind::AddressRefused},
        {"https://img.example/a.jpg", {"93.184.216.34", "127.0.0.1"}, Kind::AddressRefused},
        {"https://cdn.example/a.jpg", {"::1"}, Kind::AddressRefused},
        {"https://img.example/a.jpg", {}, Kind::Unreached},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        const auto result = fetch_image(5s, c.url, hosts, resolving_to(c.resolved, &asked));
        EXPECT_EQ(error_of(result).kind, c.kind) << c.url;
        if (c.kind == Kind::DestinationRefused) {
            EXPECT_TRUE(asked.empty()) << c.url; // refused before any resolution
        }
    }
}

TEST(ProviderRoad, FetchesFromAStandInOriginUnderItsRules) {
    const std::string big(image_ceiling - kJpeg.size(), 'x');
    StubHttp stub([&](const std::string& head) {
        if (head.starts_with("GET /ok.png")) {
            return answer(200, "image/png", kPng);
        }
        if (head.starts_with("GET /moved")) {
            return answer(302, "image/png", "", "Location: /ok.png\r\n");
        }
        if (head.starts_with("GET /page")) {
            return answer(200, "text/html", kPng);
        }
        if (head.starts_with("GET /exact")) {
            return answer(200, "image/jpeg", kJpeg + big);
        }
        if (head.starts_with("GET /over")) {
            return answer(200, "image/jpeg", kJpeg + big + "x");
        }
        return answer(404, "text/plain", "no");
    });
    const ImageHosts hosts{{}, stub.origin()};
    const auto ok = fetch_image(5s, stub.origin() + "/ok.png", hosts);
    ASSERT_TRUE(std::holds_alternative<FetchedImage>(ok)) << error_of(ok).text();
    EXPECT_EQ(std::get<FetchedImage>(ok).bytes, kPng);
    EXPECT_EQ(error_of(fetch_image(5s, stub.origin() + "/moved", hosts)),
              (ImageFetchError{Kind::Status, 302}));
    EXPECT_EQ(error_of(fetch_image(5s, stub.origin() + "/page", hosts)).kind, Kind::NotAnImage);
    EXPECT_EQ(error_of(fetch_image(5s, stub.origin() + "/gone", hosts)),
              (ImageFetchError{Kind::Status, 404}));
    const auto exact = fetch_image(5s, stub.origin() + "/exact", hosts);
    ASSERT_TRUE(std::holds_alternative<FetchedImage>(exact)) << error_of(exact).text();
    EXPECT_EQ(std::get<FetchedImage>(exact).bytes.size(), image_ceiling);
    EXPECT_EQ(error_of(fetch_image(5s, stub.origin() + "/over", hosts)).kind, Kind::TooLarge);
    // Another origin than the stand-in's is not an image origin.
    EXPECT_EQ(error_of(fetch_image(5s, "http://127.0.0.1:1/ok.png", hosts)).kind,
              Kind::DestinationRefused);
    EXPECT_EQ(stub.request_count(), 6u); // the redirect was not followed
}

TEST(ProviderRoad, ASlowHostIsUnreachedWithinTheTimeOut) {
    StubHttp stub([](const std::string&) {
        return StubReply{answer(200, "image/png", kPng).bytes, 20s};
    });
    const auto result = fetch_image(300ms, stub.origin() + "/slow.png", {{}, stub.origin()});
    EXPECT_EQ(error_of(result).kind, Kind::Unreached);
}

class RemoteRoad : public ::testing::Test {
protected:
    std::variant<CappedBody, FetchFailure> fetch(const std::string& address,
                                                 bool allow_http = true) {
        return fetch_remote(config::parse_url(address), 5000ms, true, allow_http);
    }
    static FetchFailure failure_of(const std::variant<CappedBody, FetchFailure>& result) {
        const auto* failure = std::get_if<FetchFailure>(&result);
        return failure ? *failure : FetchFailure{FetchFailure::Kind::Status, 0};
    }
};

TEST_F(RemoteRoad, FollowsUpToFiveRedirectsEachCheckedAgain) {
    StubHttp stub([](const std::string& head) {
        // "/hop/N" sends to "/hop/N-1"; "/hop/0" is the image.
        const auto at = head.find("/hop/");
        const int n = at == std::string::npos ? -1 : std::atoi(head.c_str() + at + 5);
        if (n > 0) {
            return answer(301, std::nullopt, "",
                          "Location: /hop/" + std::to_string(n - 1) + "\r\n");
        }
        if (head.starts_with("GET /private")) {
            return answer(302, std::nullopt, "", "Location: http://10.0.0.1/x.png\r\n");
        }
        return answer(200, std::nullopt, kPng);
    });
    const auto five = fetch(stub.origin() + "/hop/5");
    ASSERT_TRUE(std::holds_alternative<CappedBody>(five));
    EXPECT_EQ(std::get<CappedBody>(five).body, kPng);
    EXPECT_EQ(failure_of(fetch(stub.origin() + "/hop/6")).kind,
              FetchFailure::Kind::TooManyRedirects);
    EXPECT_EQ(failure_of(fetch(stub.origin() + "/private")).kind,
              FetchFailure::Kind::AddressRefused);
    // Plain http is refused when neither permission allows it.
    EXPECT_EQ(
        failure_of(fetch_remote(config::parse_url(stub.origin() + "/hop/0"), 5000ms, false, false))
            .kind,
        FetchFailure::Kind::DestinationRefused);
    EXPECT_EQ(failure_of(fetch("http://user:pw@127.0.0.1:1/x")).kind,
              FetchFailure::Kind::DestinationRefused);
}

TEST_F(RemoteRoad, ANamedHostGoesToTheAddressThatWasChecked) {
    StubHttp stub([](const std::string& head) {
        return answer(
            200, "image/png",
            head.find("Host: img.test:") != std::string::npos ? kPng : std::string("wrong host"));
    });
    const std::string port = stub.origin().substr(stub.origin().rfind(':') + 1);
    std::vector<std::string> asked;
    RemoteFetchOptions options;
    options.resolve = resolving_to({"127.0.0.1"}, &asked);
    const auto fetched = fetch_remote(config::parse_url("http://img.test:" + port + "/a.png"),
                                      5000ms, true, true, options);
    ASSERT_TRUE(std::holds_alternative<CappedBody>(fetched));
    EXPECT_EQ(std::get<CappedBody>(fetched).body, kPng);
    EXPECT_EQ(asked, std::vector<std::string>{"img.test"});
}

TEST(RemoteArtwork, StoresWhatTheRemoteRoadFetchesAndLogsWhatItCannot) {
    StubHttp stub([](const std::string& head) {
        if (head.starts_with("GET /cover")) {
            return answer(200, "application/octet-stream", kPng);
        }
        return answer(200, "text/html", "<html>");
    });
    storage::testing::TempDir dir;
    state::AppState state;
    state.services = std::make_shared<services::DomainServices>();
    state.services->remote_artwork.allow_loopback = true;
    state.artwork_dir = dir.path() / "artwork";
    const auto stored =
        fetch_remote_artwork(state, stub.origin() + "/cover", "station image", true);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->hash, core::extract::hash_bytes(kPng));
    EXPECT_EQ(stored->format, "png");
    EXPECT_EQ(stored->byte_size, static_cast<std::int64_t>(kPng.size()));
    EXPECT_TRUE(std::filesystem::exists(state.artwork_dir / (stored->hash + ".png")));
    EXPECT_FALSE(fetch_remote_artwork(state, stub.origin() + "/page", "station image", true));
    EXPECT_FALSE(fetch_remote_artwork(state, "::", "station image", true));
    // Switched off: nothing is asked at all.
    const auto asked = stub.request_count();
    state.services->remote_artwork.enabled = false;
    EXPECT_FALSE(fetch_remote_artwork(state, stub.origin() + "/cover", "station image", true));
    EXPECT_EQ(stub.request_count(), asked);
}

} // namespace
} // namespace tarnwick::remote::http::image_fetch_test

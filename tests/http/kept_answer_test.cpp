#include "http/kept_answer.hpp"

#include <gtest/gtest.h>

#include <array>

#include "decoded_body.hpp"
#include "http/app.hpp"
#include "http/fallback.hpp"

using namespace tarnwick::http;

namespace {

std::optional<std::string> inflated(const std::string& packed, Coding coding) {
    return coding == Coding::Brotli ? tarnwick::testing::unbrotli_whole(packed)
                                    : tarnwick::testing::gunzip(packed);
}

// An answer shaped as the sync snapshot: bytes of its own, a kept answer's whole text, bytes of
// its own.
struct Snapshot {
    std::shared_ptr<const KeptAnswer> listing;
    std::shared_ptr<const KeptAnswer> joined;
    std::string plain;
};

Snapshot snapshot_of(int cursor, std::shared_ptr<const KeptAnswer> listing = nullptr) {
    if (!listing) {
        std::string text = "[";
        for (int i = 0; text.size() < 200000; ++i) {
            text += "{\"id\":" + std::to_string(i * 7919 % 100003) + ",\"name\":\"List\"},";
        }
        text += "{}]";
        listing = std::make_shared<const KeptAnswer>(std::move(text));
    }
    const std::string head = "{\"cursor\":" + std::to_string(cursor) + ",\"playlists\":";
    const std::string tail = ",\"favorites\":[],\"history\":[1,2,3]}";
    auto joined = std::make_shared<const KeptAnswer>(
        std::vector<KeptAnswer::Piece>{{std::make_shared<const std::string>(head), nullptr},
                                       {listing->text, listing->as_piece()},
                                       {std::make_shared<const std::string>(tail), nullptr}});
    return {listing, joined, head + *listing->text + tail};
}

} // namespace

// Which coding a kept answer goes out in, through the layers as the server runs them: an answer
// joined from a kept piece goes out in gzip wherever gzip is acceptable, br only to a client
// accepting br alone; an answer of one text follows the weights. Heads say what the GET says.
// Every body inflates to the plain text.
TEST(KeptAnswerCoding, NegotiationTable) {
    const Snapshot snapshot = snapshot_of(7);
    const auto whole = std::make_shared<const KeptAnswer>(snapshot.plain);
    Router router;
    RouteOptions options;
    options.compress = true;
    router.add(
        "GET", "/joined",
        [&](Request& request) { return kept_response(request, *snapshot.joined); }, options);
    router.add(
        "GET", "/whole", [&](Request& request) { return kept_response(request, *whole); }, options);
    const Application app(std::move(router), fallback_without_web_client, AppOptions{});

    const struct {
        const char* accept; // nullptr: no header
        const char* joined; // the content-encoding ("" none, "406" refused)
        const char* whole;
    } cases[] = {
        {"gzip, deflate, br, zstd", "gzip", "br"},
        {"br", "br", "br"},
        {"gzip", "gzip", "gzip"},
        {"br;q=1, gzip;q=0.5", "gzip", "br"},
        {"gzip;q=1, br;q=0.5", "gzip", "gzip"},
        {"br, gzip;q=0", "br", "br"},
        {"br;q=0, gzip", "gzip", "gzip"},
        {"*", "gzip", "br"},
        {"br, *;q=0.2", "gzip", "br"},
        {"br, gzip;q=0, *", "br", "br"},
        {"identity;q=0, br", "br", "br"},
        {"deflate, zstd", "", ""},
        {"br;q=0, gzip;q=0", "", ""},
        {"identity;q=0", "406", "406"},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            for (const bool joined : {true, false}) {
                const std::string expected = joined ? c.joined : c.whole;
                const std::string label = std::string(method) + " " +
                                          (joined ? "joined" : "whole") + " " +
                                          (c.accept ? c.accept : "(none)");
                Request request;
                request.method = method;
                request.path = joined ? "/joined" : "/whole";
                if (c.accept) {
                    request.headers.add("accept-encoding", c.accept);
                }
                const Response response = app.handle(request);
                if (expected == "406") {
                    EXPECT_EQ(response.status, 406) << label;
                    continue;
                }
                EXPECT_EQ(response.status, 200) << label;
                EXPECT_EQ(response.headers.get("content-encoding").value_or(""), expected) << label;
                EXPECT_EQ(response.headers.get_all("vary").size(), 1u) << label;
                EXPECT_EQ(response.headers.get("vary"), "accept-encoding") << label;
                EXPECT_FALSE(response.headers.contains("x-tarnwick-encoded")) << label;
                if (std::string_view(method) == "HEAD") {
                    EXPECT_EQ(response.body, "") << label;
                } else if (expected.empty()) {
                    EXPECT_EQ(response.body, snapshot.plain) << label;
                } else {
                    const Coding coding = expected == "br" ? Coding::Brotli : Coding::Gzip;
                    EXPECT_EQ(inflated(response.body, coding), snapshot.plain) << label;
                }
            }
        }
    }
}

// The kept text's compressed piece is made once and kept with it: the next answer holding the
// same text (a snapshot after a star) carries the very bytes in its gzip form, and each answer's
// form inflates to its own text. The I/O side answers a form only once it is made, a head at
// once.
TEST(KeptAnswerCoding, TheKeptPieceIsMadeOnceAndReused) {
    const Snapshot first = snapshot_of(1);
    const auto piece = first.listing->as_piece();
    ASSERT_TRUE(piece);
    EXPECT_EQ(first.listing->as_piece(), piece);
    EXPECT_FALSE(piece->deflated_made());

    Request request;
    request.method = "GET";
    request.headers.add("accept-encoding", "gzip, deflate, br, zstd");
    EXPECT_FALSE(kept_response_at_once(request, *first.joined));
    const auto gzip = first.joined->make_form(Coding::Gzip);
    ASSERT_TRUE(piece->deflated_made());
    const auto deflated = piece->deflated();
    EXPECT_EQ(inflated(*gzip, Coding::Gzip), first.plain);
    EXPECT_NE(gzip->find(deflated->bytes), std::string::npos);
    const auto at_once = kept_response_at_once(request, *first.joined);
    ASSERT_TRUE(at_once);
    EXPECT_EQ(at_once->shared_body, gzip);

    const Snapshot second = snapshot_of(2, first.listing);
    const auto again = second.joined->make_form(Coding::Gzip);
    EXPECT_EQ(piece->deflated(), deflated); // not made again
    EXPECT_NE(again->find(deflated->bytes), std::string::npos);
    EXPECT_EQ(inflated(*again, Coding::Gzip), second.plain);
    // br of the whole, for a client that accepts br alone.
    EXPECT_EQ(inflated(*second.joined->make_form(Coding::Brotli), Coding::Brotli), second.plain);

    Request head = request;
    head.method = "HEAD";
    const Snapshot third = snapshot_of(3, first.listing);
    const auto head_answer = kept_response_at_once(head, *third.joined);
    ASSERT_TRUE(head_answer);
    EXPECT_FALSE(third.joined->form(Coding::Gzip)); // a head makes no form

    // A piece that is not the kept text's own is refused.
    EXPECT_THROW(KeptAnswer(std::vector<KeptAnswer::Piece>{
                     {std::make_shared<const std::string>("x"), piece}}),
                 std::invalid_argument);
}

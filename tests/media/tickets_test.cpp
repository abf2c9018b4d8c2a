#include "media/tickets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "util/base64url.hpp"

namespace tarnwick::media {
namespace {

auth::InstanceKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, auth::InstanceKey::size> bytes{};
    bytes.fill(fill);
    return auth::InstanceKey(bytes);
}

const util::Uuid account = *util::Uuid::parse("00000000-0000-4000-8000-000000000001");
const util::Uuid track = *util::Uuid::parse("11111111-2222-4333-8444-555555555555");
constexpr std::int64_t expiry = 1'800'000'000'000;

// A sealed payload of any plaintext, as a ticket text.
std::string sealed_text(const auth::InstanceKey& key, std::span<const std::uint8_t> plain) {
    const auto sealed = auth::seal_secret(key, plain);
    std::vector<std::uint8_t> bytes(sealed.nonce.begin(), sealed.nonce.end());
    bytes.insert(bytes.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return util::base64url_encode(bytes);
}

TEST(MediaTickets, MintedTicketsAreFreshAndOpenToTheirContent) {
    const auto key = key_of(7);
    const auto one = mint_ticket(key, TicketKind::Clip, account, track, expiry);
    const auto two = mint_ticket(key, TicketKind::Clip, account, track, expiry);
    ASSERT_EQ(one.size(), ticket_text_length);
    EXPECT_EQ(
        one.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_NE(one, two);
    const MediaTicket expected{TicketKind::Clip, account, track};
    EXPECT_EQ(open_ticket(key, one, expiry - 1), expected);
    EXPECT_EQ(open_ticket(key, two, expiry - 1), expected);
    // The kind's code is its position plus one, so every kind round-trips.
    for (const auto kind : {TicketKind::Stream, TicketKind::Canvas, TicketKind::ShareVisit}) {
        EXPECT_EQ(open_ticket(key, mint_ticket(key, kind, track, account, expiry), 0)->kind, kind);
    }
}

TEST(MediaTickets, ExpiryIsStrict) {
    const auto key = key_of(7);
    const auto text = mint_ticket(key, TicketKind::Stream, account, track, expiry);
    EXPECT_TRUE(open_ticket(key, text, expiry - 1));
    EXPECT_FALSE(open_ticket(key, text, expiry));
    EXPECT_FALSE(open_ticket(key, text, expiry + 1));
    // A share visit lives twelve hours from the visit.
    const std::int64_t visit = 1'700'000'000'000;
    const auto share =
        mint_ticket(key, TicketKind::ShareVisit, account, track, visit + share_visit_ticket_ms);
    EXPECT_TRUE(open_ticket(key, share, visit + 43'199'999));
    EXPECT_FALSE(open_ticket(key, share, visit + 43'200'000));
}

TEST(MediaTickets, AnyAlterationOrForeignKeyFails) {
    const auto key = key_of(7);
    const auto text = mint_ticket(key, TicketKind::Stream, account, track, expiry);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string changed = text;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(open_ticket(key, changed, 0)) << "position " << i;
    }
    EXPECT_FALSE(open_ticket(key, text + "=", 0));
    EXPECT_FALSE(open_ticket(key, text + "A", 0));
    EXPECT_FALSE(open_ticket(key, text.substr(0, 91), 0));
    EXPECT_FALSE(open_ticket(key, "", 0));
    EXPECT_FALSE(open_ticket(key_of(8), text, 0));
    // Twelve bytes or fewer hold no ciphertext at all.
    const std::vector<std::uint8_t> twelve(12, 1);
    EXPECT_FALSE(open_ticket(key, util::base64url_encode(twelve), 0));
}

TEST(MediaTickets, ARememberedOpeningHoldsOnlyForItsOwnKeyObject) {
    // A key made where an earlier one was, with other bytes, must not find what the earlier one
    // opened; nor the same bytes in another object, which opens it afresh.
    std::optional<auth::InstanceKey> key;
    key.emplace(key_of(7).bytes());
    const auto text = mint_ticket(*key, TicketKind::Stream, account, track, expiry);
    const MediaTicket expected{TicketKind::Stream, account, track};
    ASSERT_EQ(open_ticket(*key, text, 0), expected);
    ASSERT_EQ(open_ticket(*key, text, 0), expected); // now from what was remembered
    key.reset();
    key.emplace(key_of(8).bytes());
    EXPECT_FALSE(open_ticket(*key, text, 0));
    key.reset();
    key.emplace(key_of(7).bytes());
    EXPECT_EQ(open_ticket(*key, text, 0), expected);
    // More tickets than are remembered, each still opening to its own content.
    for (int i = 0; i < 40; ++i) {
        util::Uuid other = track;
        other.bytes[15] = static_cast<std::uint8_t>(i);
        const auto minted = mint_ticket(*key, TicketKind::Canvas, account, other, expiry);
        EXPECT_EQ(open_ticket(*key, minted, 0), (MediaTicket{TicketKind::Canvas, account, other}));
        EXPECT_EQ(open_ticket(*key, text, 0), expected) << i;
    }
}

TEST(MediaTickets, AuthenticPayloadsOfTheWrongShapeFail) {
    const auto key = key_of(7);
    std::array<std::uint8_t, 41> plain{};
    plain[0] = 1;
    std::memcpy(plain.data() + 1, account.bytes.data(), 16);
    std::memcpy(plain.data() + 17, track.bytes.data(), 16);
    plain[33] = 0x7F; // a far future expiry
    ASSERT_TRUE(open_ticket(key, sealed_text(key, plain), 0));
    for (const std::uint8_t code : {0, 5}) {
        auto bad = plain;
        bad[0] = code;
        EXPECT_FALSE(open_ticket(key, sealed_text(key, bad), 0)) << int(code);
    }
    EXPECT_FALSE(open_ticket(key, sealed_text(key, std::span(plain).first(40)), 0));
    std::vector<std::uint8_t> longer(plain.begin(), plain.end());
    longer.push_back(0);
    EXPECT_FALSE(open_ticket(key, sealed_text(key, longer), 0));
}

} // namespace
} // namespace tarnwick::media

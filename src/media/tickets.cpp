#include "media/tickets.hpp"

#include <array>
#include <cstring>

#include "auth/security.hpp"
#include "util/base64url.hpp"

namespace tarnwick::media {

namespace {

constexpr std::size_t plaintext_size = 41;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t kind_count = 4;

} // namespace

std::string mint_ticket(const auth::InstanceKey& key, TicketKind kind, const util::Uuid& a,
                        const util::Uuid& b, std::int64_t expires_at_ms) {
    std::array<std::uint8_t, plaintext_size> plain{};
    plain[0] = static_cast<std::uint8_t>(static_cast<unsigned>(kind) + 1);
    std::memcpy(plain.data() + 1, a.bytes.data(), 16);
    std::memcpy(plain.data() + 17, b.bytes.data(), 16);
    const auto expiry = static_cast<std::uint64_t>(expires_at_ms);
    for (int i = 0; i < 8; ++i) {
        plain[33 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(expiry >> (56 - 8 * i));
    }
    const auto sealed =
        auth::seal_secret(key, plain, auth::seal_context(auth::stream_ticket_purpose));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(sealed.nonce.size() + sealed.ciphertext.size());
    bytes.insert(bytes.end(), sealed.nonce.begin(), sealed.nonce.end());
    bytes.insert(bytes.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return util::base64url_encode(bytes);
}

namespace {

// What the most recent tickets a thread opened opened to. A player asks with one ticket many
// times in a row (every range of a track), and opening is a pure function of the text and the
// key: a kept ticket is what opening it again would give, its expiry still checked on each use.
// Only good tickets are kept, so a bad one still costs its decode and cipher check.
struct OpenedTicket {
    std::uint64_t key = 0; // the key object's serial; 0: an empty place
    std::string text;
    MediaTicket ticket;
    std::int64_t expires_ms = 0;
};

constexpr std::size_t kept_tickets = 8;

struct RecentTickets {
    std::array<OpenedTicket, kept_tickets> places;
    std::size_t next = 0;
};

RecentTickets& recent_tickets() {
    thread_local RecentTickets recent;
    return recent;
}

} // namespace

std::optional<MediaTicket> open_ticket(const auth::InstanceKey& key, std::string_view text,
                                       std::int64_t now_ms) noexcept {
    auto& recent = recent_tickets();
    for (const auto& place : recent.places) {
        if (place.key == key.serial() && place.text == text) {
            if (place.expires_ms <= now_ms) {
                return std::nullopt;
            }
            return place.ticket;
        }
    }
    try {
        const auto bytes = util::base64url_decode(text);
        if (!bytes || bytes->size() <= nonce_size) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> all(*bytes);
        // Tickets minted before they were bound to their purpose stay good until they expire.
        const auto plain =
            auth::open_bound_secret(key, all.first(nonce_size), all.subspan(nonce_size),
                                    auth::seal_context(auth::stream_ticket_purpose));
        if (plain.size() != plaintext_size || plain[0] < 1 || plain[0] > kind_count) {
            return std::nullopt;
        }
        std::uint64_t expiry = 0;
        for (std::size_t i = 33; i < plaintext_size; ++i) {
            expiry = (expiry << 8) | plain[i];
        }
        if (static_cast<std::int64_t>(expiry) <= now_ms) {
            return std::nullopt;
        }
        MediaTicket ticket;
        ticket.kind = static_cast<TicketKind>(plain[0] - 1);
        std::memcpy(ticket.a.bytes.data(), plain.data() + 1, 16);
        std::memcpy(ticket.b.bytes.data(), plain.data() + 17, 16);
        auto& place = recent.places[recent.next];
        recent.next = (recent.next + 1) % kept_tickets;
        // The place names its key last, so a text that failed to be copied never stands for
        // another key's ticket.
        place.key = 0;
        place.text.assign(text);
        place.ticket = ticket;
        place.expires_ms = static_cast<std::int64_t>(expiry);
        place.key = key.serial();
        return ticket;
    } catch (...) {
        // A tag that does not verify, or no memory: either way there is no ticket.
        return std::nullopt;
    }
}

} // namespace tarnwick::media

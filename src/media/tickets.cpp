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

std::string mint_ticket(const security::InstanceKey& key, TicketKind kind, const util::Uuid& a,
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
        security::seal_secret(key, plain, security::seal_context(security::stream_ticket_purpose));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(sealed.nonce.size() + sealed.ciphertext.size());
    bytes.insert(bytes.end(), sealed.nonce.begin(), sealed.nonce.end());
    bytes.insert(bytes.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return base64url::encode(bytes);
}

std::optional<MediaTicket> open_ticket(const security::InstanceKey& key, std::string_view text,
                                       std::int64_t now_ms) noexcept {
    try {
        const auto bytes = base64url::decode(text);
        if (!bytes || bytes->size() <= nonce_size) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> all(*bytes);
        // Tickets minted before they were bound to their purpose stay good until they expire.
        const auto plain =
            security::open_bound_secret(key, all.first(nonce_size), all.subspan(nonce_size),
                                        security::seal_context(security::stream_ticket_purpose));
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
        return ticket;
    } catch (...) {
        // A tag that does not verify, or no memory: either way there is no ticket.
        return std::nullopt;
    }
}

} // namespace tarnwick::media

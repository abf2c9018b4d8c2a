#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/instance_key.hpp"
#include "util/uuid.hpp"

// Media tickets: a sealed, self-contained capability for one media object that a player can
// carry in a URL instead of a bearer token. Nothing is stored: the kind, two identifiers and the
// expiry are sealed with the instance key, so a client can neither read nor alter them, and a
// new instance key voids every outstanding ticket.
namespace tarnwick::media {

// The codes in the ticket are the position plus one; never reorder.
enum class TicketKind : std::uint8_t { Stream, Canvas, ShareVisit, Clip };

struct MediaTicket {
    TicketKind kind = TicketKind::Stream;
    util::Uuid a; // the account (or share) the ticket speaks for
    util::Uuid b; // the track (or episode)
    friend bool operator==(const MediaTicket&, const MediaTicket&) = default;
};

// A share-visit ticket lives this long from the visit, whatever the stream ticket lifetime.
inline constexpr std::int64_t share_visit_ticket_ms = 43'200'000;
// The length of every ticket text.
inline constexpr std::size_t ticket_text_length = 92;

// The ticket text (92 base64url characters). Throws SecurityError (`Random`, `Encrypt`).
std::string mint_ticket(const auth::InstanceKey& key, TicketKind kind, const util::Uuid& a,
                        const util::Uuid& b, std::int64_t expires_at_ms);

// The ticket, or nothing for anything malformed, tampered, sealed under another key, expired
// (an expiry equal to `now_ms` is past) or of an unknown kind. Never says why, never throws, and
// reads nothing but the key: a bad ticket costs one decode and one cipher check. The thread's
// last few good tickets are remembered, so asking again with one costs a comparison.
std::optional<MediaTicket> open_ticket(const auth::InstanceKey& key, std::string_view text,
                                       std::int64_t now_ms) noexcept;

} // namespace tarnwick::media

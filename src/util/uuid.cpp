#include "util/uuid.hpp"

#include "core/ascii.hpp"
#include "util/text.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tarnwick::util {

namespace {

// Every request gets a fresh id, so the kernel is asked for random bytes in batches: one
// getrandom call per 32 ids instead of a library round trip (and a getpid) per id.
// A forked child must not hand out the ids its parent's buffer still holds: the fork
// generation moves on in the child and a buffer from an older generation is thrown away.
std::atomic<std::uint64_t> fork_generation{0};

void note_fork_in_child() noexcept {
    fork_generation.fetch_add(1, std::memory_order_relaxed);
}

struct RandomBatch {
    std::array<std::uint8_t, 512> bytes{};
    std::size_t used = bytes.size();
    std::uint64_t generation = 0;
};

void refill(RandomBatch& batch, std::uint64_t generation) {
    std::size_t filled = 0;
    while (filled < batch.bytes.size()) {
        const auto got = ::getrandom(batch.bytes.data() + filled, batch.bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("random number generator failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    batch.used = 0;
    batch.generation = generation;
}

void random_fill(std::uint8_t* out, std::size_t size) {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, note_fork_in_child); });
    thread_local RandomBatch batch;
    const auto generation = fork_generation.load(std::memory_order_relaxed);
    if (batch.generation != generation || batch.bytes.size() - batch.used < size) {
        refill(batch, generation);
    }
    std::memcpy(out, batch.bytes.data() + batch.used, size);
    // Bytes handed out are not kept where a later reader of this memory could find them.
    std::memset(batch.bytes.data() + batch.used, 0, size);
    batch.used += size;
}

} // namespace

Uuid Uuid::v4() {
    Uuid id;
    random_fill(id.bytes.data(), id.bytes.size());
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

Uuid Uuid::v7() {
    Uuid id;
    random_fill(id.bytes.data(), id.bytes.size());
    const auto ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    for (int i = 0; i < 6; ++i) {
        id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x70);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    return parse_any(text);
}

namespace {

constexpr std::size_t group_sizes[] = {8, 4, 4, 4, 12};
constexpr std::size_t group_ends[] = {8, 12, 16, 20, 32};

std::string char_reason(std::string_view text, std::size_t pos) {
    // The offending character whole, even when it takes several bytes.
    std::size_t len = 1;
    while (pos + len < text.size() &&
           (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) {
        ++len;
    }
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
           "[0-9a-fA-F-], found `" +
           std::string(text.substr(pos, len)) + "` at " + std::to_string(pos + 1);
}

std::string group_reason(std::size_t group, std::size_t found) {
    return "invalid group length in group " + std::to_string(group) + ": expected " +
           std::to_string(group_sizes[group]) + ", found " + std::to_string(found);
}

} // namespace

namespace {

// The hyphenated form, which every id in a path, a row or a cache key is: read straight, as
// several ids are on every request. Anything else (or a fault in it) takes the general reading,
// which also says what is wrong.
std::optional<Uuid> parse_canonical(std::string_view text) noexcept {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    Uuid id;
    std::size_t at = 0;
    int bad = 0;
    for (std::size_t byte = 0; byte < 16; ++byte) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            ++at;
        }
        const int high = hex_value(text[at]);
        const int low = hex_value(text[at + 1]);
        bad |= high | low;
        id.bytes[byte] = static_cast<std::uint8_t>((static_cast<unsigned>(high) << 4) |
                                                   (static_cast<unsigned>(low) & 0x0fu));
        at += 2;
    }
    if (bad < 0) {
        return std::nullopt;
    }
    return id;
}

} // namespace

std::optional<Uuid> Uuid::parse_any(std::string_view text, std::string* reason) {
    if (auto id = parse_canonical(text)) {
        return id;
    }
    auto fail = [&](std::string why) -> std::optional<Uuid> {
        if (reason) {
            *reason = std::move(why);
        }
        return std::nullopt;
    };
    std::string_view body = text;
    std::size_t offset = 0;
    bool hyphenated = true;
    switch (text.size()) {
    case 32:
        hyphenated = false;
        break;
    case 36:
        break;
    case 38:
        if (text.front() != '{') {
            return fail(char_reason(text, 0));
        }
        if (text.back() != '}') {
            return fail(char_reason(text, 37));
        }
        body = text.substr(1, 36);
        offset = 1;
        break;
    case 45: {
        constexpr std::string_view prefix = "urn:uuid:";
        if (!equals_ascii_ci(text.substr(0, prefix.size()), prefix)) {
            std::size_t at = 0;
            while (at < prefix.size() &&
                   equals_ascii_ci(text.substr(at, 1), prefix.substr(at, 1))) {
                ++at;
            }
            return fail(char_reason(text, at));
        }
        body = text.substr(prefix.size());
        offset = prefix.size();
        break;
    }
    default:
        return fail("invalid length: expected length 32 for simple format, found " +
                    std::to_string(text.size()));
    }
    Uuid id;
    std::size_t digit = 0;
    std::size_t group = 0;
    std::size_t group_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '-' && hyphenated) {
            if (digit != group_ends[group]) {
                return fail(group_reason(group, digit - group_start));
            }
            ++group;
            group_start = digit;
            if (group > 4) {
                return fail(char_reason(text, offset + i));
            }
            continue;
        }
        const int v = hex_value(c);
        if (v < 0 || digit >= 32 || (hyphenated && digit >= group_ends[group])) {
            return fail(char_reason(text, offset + i));
        }
        if (digit % 2 == 0) {
            id.bytes[digit / 2] = static_cast<std::uint8_t>(v << 4);
        } else {
            id.bytes[digit / 2] |= static_cast<std::uint8_t>(v);
        }
        ++digit;
    }
    if (digit != 32 || (hyphenated && group != 4)) {
        return fail(group_reason(group, digit - group_start));
    }
    return id;
}

void Uuid::append_to(std::string& out) const {
    // Groups of 4, 2, 2, 2 and 6 bytes, joined by hyphens.
    char text[36];
    const std::span<const std::uint8_t> all(bytes);
    char* end = core::ascii::write_hex_lower(all.first(4), text);
    for (const std::size_t from : std::array<std::size_t, 3>{4, 6, 8}) {
        *end++ = '-';
        end = core::ascii::write_hex_lower(all.subspan(from, 2), end);
    }
    *end++ = '-';
    core::ascii::write_hex_lower(all.subspan(10), end);
    out.append(text, sizeof text);
}

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    append_to(out);
    return out;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        high = (high << 8) | id.bytes[i];
        low = (low << 8) | id.bytes[i + 8];
    }
    return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
}

std::string new_uuid_v4() {
    return Uuid::v4().to_string();
}

// At most 2^31 slices, so that a slice's bounds, shifted by 32 bits, stay within 64.
AscendingUuids::AscendingUuids(std::size_t expected)
    : slices_(std::clamp<std::uint64_t>((expected + per_slice - 1) / per_slice, 1,
                                        std::uint64_t{1} << 31)) {}

Uuid AscendingUuids::next() {
    if (taken_ == drawn_.size()) {
        // The slice's first 32 bits run from `low` up to, not including, the next slice's.
        const std::uint64_t low = (slice_ << 32) / slices_;
        const std::uint64_t width = ((slice_ + 1) << 32) / slices_ - low;
        drawn_.resize(per_slice);
        for (auto& id : drawn_) {
            id = Uuid::v4();
            std::array<std::uint8_t, 8> bytes{};
            random_fill(bytes.data(), bytes.size());
            std::uint64_t spread = 0;
            std::memcpy(&spread, bytes.data(), sizeof spread);
            const std::uint64_t top = low + spread % width;
            for (std::size_t i = 0; i < 4; ++i) {
                id.bytes[i] = static_cast<std::uint8_t>(top >> (24 - 8 * i));
            }
        }
        // Bytes compare as the text does: lower-case hexadecimal digits, most significant first.
        std::sort(drawn_.begin(), drawn_.end(),
                  [](const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; });
        taken_ = 0;
        slice_ = (slice_ + 1) % slices_;
    }
    return drawn_[taken_++];
}

} // namespace tarnwick::util

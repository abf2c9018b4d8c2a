#include "util/uuid.hpp"

#include "util/text.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace tarnwick::util {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_dash_position(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

Uuid Uuid::v4() {
    Uuid id;
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) {
        throw std::runtime_error("random number generator failed");
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (is_dash_position(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = text::hex_value(text[i]);
        const int low = text::hex_value(text[i + 1]);
        if (high < 0 || low < 0 || is_dash_position(i + 1)) {
            return std::nullopt;
        }
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

void Uuid::append_to(std::string& out) const {
    char text[36];
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[pos++] = '-';
        }
        text[pos++] = hex_digits[bytes[i] >> 4];
        text[pos++] = hex_digits[bytes[i] & 0x0f];
    }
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

} // namespace tarnwick::util

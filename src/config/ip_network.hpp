#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A header of its own so that the modules needing only this type do not rebuild with every
// change of the configuration record.
namespace tarnwick::config {

// An IP network: an address and a prefix length (32 or 128 for a single address).
struct IpNetwork {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t prefix = 0;

    // "10.0.0.0/8", "fd00::/8", or a single address.
    static std::optional<IpNetwork> parse(std::string_view text);
    // True when the address (4 or 16 bytes, by `v6`) lies inside the network. An IPv4-mapped
    // IPv6 address is not unwrapped here; callers decide.
    bool contains(bool v6, const std::array<std::uint8_t, 16>& address) const noexcept;
    std::string to_string() const;
    friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

// Whether 16 address bytes are an IPv4-mapped IPv6 address (::ffff:a.b.c.d), whose IPv4 address
// is the last four bytes.
bool is_v4_mapped(const std::array<std::uint8_t, 16>& bytes) noexcept;

} // namespace tarnwick::config

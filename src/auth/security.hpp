#pragma once

#include "config/ip_network.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The helpers every credential of the server is built from: random tokens, their digests,
// constant-time comparison, Argon2id password hashes, secret files and the client address key.
// Plain functions without state; none of them logs.
namespace tarnwick::auth {

// The error of these helpers, of the instance key and of sealed secrets. `what()` is the display
// text; `debug()` the variant name (with the I/O error's text for `Io`).
class SecurityError : public std::runtime_error {
public:
    enum class Kind {
        PasswordHash,
        PasswordVerify,
        InvalidInstanceKey,
        InstanceKeyExists,
        Random,
        Encrypt,
        Decrypt,
        Io,
    };

    explicit SecurityError(Kind kind);
    // An `Io` error carrying the operating system's text.
    static SecurityError io(std::string text);

    Kind kind() const noexcept { return kind_; }
    std::string debug() const;

private:
    SecurityError(Kind kind, std::string text);
    Kind kind_;
};

using Digest = std::array<std::uint8_t, 32>;

// Fills the buffer from the operating system's CSPRNG; false when it does not answer.
bool fill_random(std::span<std::uint8_t> out) noexcept;

// 32 random bytes as 43 base64url characters. Throws std::runtime_error("the system CSPRNG must
// answer") when the system generator fails: no credential is ever made from other randomness.
std::string random_secret();

// The prefix followed by `random_secret()`.
std::string random_token(std::string_view prefix);

// SHA-256 of the bytes.
Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);
// A digest as 64 lower-case hexadecimal digits.
std::string hex_digest(const Digest& digest);
// MD5 of the parts one after the other, as 32 lower-case hexadecimal digits: what a Subsonic
// token and a Last.fm signature are (both protocols fix MD5). Nothing else uses it. Throws
// ServiceError::security when the library offers no MD5.
std::string md5_hex(std::initializer_list<std::string_view> parts);

// True when the SHA-256 of the token text equals the stored 32-byte digest (compared in constant
// time); a stored digest of another length never matches.
bool token_hash_matches(std::string_view token, std::span<const std::uint8_t> stored);

// Overwrites the bytes in a way the optimiser keeps, then empties the container: what a clear
// secret held is gone once its one use is over.
void wipe(std::string& text) noexcept;
void wipe(std::vector<std::uint8_t>& bytes) noexcept;

// A clear secret held for one use, on the heap (a move hands over the buffer, no copy stays
// behind); its bytes are wiped when it goes.
class WipedText {
public:
    WipedText() = default;
    // Copies the bytes; the caller wipes its own copy.
    explicit WipedText(std::string_view text) : bytes_(text.begin(), text.end()) {}
    explicit WipedText(std::vector<std::uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
    ~WipedText() { wipe(bytes_); }
    WipedText(WipedText&&) noexcept = default;
    WipedText& operator=(WipedText&& other) noexcept {
        if (this != &other) {
            wipe(bytes_);
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Byte strings of different lengths are unequal at once; of equal length every byte pair is
// examined without early exit.
bool constant_time_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;
bool constant_time_eq(std::string_view a, std::string_view b) noexcept;

// The shortest password `hash_password` accepts, in bytes.
inline constexpr std::size_t min_password_bytes = 12;

// The cost of the hashes `hash_password` makes. `Production` is the default and what every
// deployment runs. `Cheap` (m=64 KiB, t=1) is for test runs, which create and sign in thousands
// of accounts: the TARNWICK_TEST_CHEAP_PASSWORD_HASHES setting chooses it for a process, and
// test binaries choose it at start-up. Verification always takes the cost the stored string
// names, so hashes of either cost verify in any process. Set before threads hash.
enum class PasswordCost : std::uint8_t { Production, Cheap };
void set_password_cost(PasswordCost cost) noexcept;
PasswordCost password_cost() noexcept;

// Argon2id (v=19, m=19456, t=2, p=1, 16-byte salt, 32-byte hash; m=64, t=1 at the cheap cost)
// as a PHC string: "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>". Passwords under 12 bytes are
// refused with `PasswordHash` before any randomness is drawn; a failing generator gives `Random`.
std::string hash_password(std::string_view password);

// Checks a password against a stored PHC string. A text that is not a PHC string throws
// `PasswordVerify`; a PHC string of another algorithm, an unsupported version or invalid cost
// parameters answers false. Hashes of argon2i, argon2d and version 16 keep verifying.
bool verify_password(std::string_view password, std::string_view stored);

// An IPv4 or IPv6 address. IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) are held as IPv4.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first four

    // Dotted IPv4, else IPv6 text (no brackets, ports or zone); nothing when neither.
    static std::optional<IpAddress> parse(std::string_view text);
    std::string to_string() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// What the throttling key of a request is worked out from.
struct ClientAddressInput {
    bool via_ingress = false;                    // accepted by the ingress listener
    std::optional<IpAddress> peer;               // the connection's peer address
    std::vector<std::string_view> forwarded_for; // every "x-forwarded-for" line, in order
};

// The text on which sign-in attempts are throttled: dotted IPv4, the /64 prefix of an IPv6
// address ("2001:db8:0:0::/64"), or "unknown".
// Trusted networks compare like with like: an IPv4 address only with IPv4 networks.
std::string client_address(const ClientAddressInput& input,
                           std::span<const config::IpNetwork> trusted_proxies);

// Creates a secret file: missing parent folders are made (mode 0700); the bytes are written
// whole to a temporary 0600 file beside it and flushed, which is then linked to the name only if
// nothing is there, and the folder is flushed. A failure leaves no file (never a short one).
// Answers true when it created the file and false when one already existed there (left
// untouched). Other failures throw SecurityError `Io`.
bool create_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool create_file_synced(const std::filesystem::path& path, std::string_view bytes);

} // namespace tarnwick::auth

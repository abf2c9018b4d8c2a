#pragma once

#include "auth/security.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The instance key (32 random bytes in `instance.key` beside the database) and the secrets
// sealed with it: ChaCha20-Poly1305 with a fresh 12-byte nonce, bound to its purpose and owner.
namespace tarnwick::auth {

class InstanceKey {
public:
    static constexpr std::size_t size = 32;

    explicit InstanceKey(std::span<const std::uint8_t, size> bytes);
    ~InstanceKey();
    InstanceKey(const InstanceKey&) = delete;
    InstanceKey& operator=(const InstanceKey&) = delete;

    // The key bytes: the cipher key of sealing and the key of keyed hashes alike.
    std::span<const std::uint8_t, size> bytes() const noexcept { return bytes_; }
    // A number no other key object of this process has had, even one made where this one was:
    // what is remembered of an opening names its key by it, never by the key's bytes.
    std::uint64_t serial() const noexcept { return serial_; }

private:
    std::array<std::uint8_t, size> bytes_;
    std::uint64_t serial_;
};

// Shared read-only for the life of the process.
using SharedInstanceKey = std::shared_ptr<const InstanceKey>;

// Reads the key file; a missing file is created with 32 fresh random bytes (0600, create-new,
// flushed) and read back, so that a concurrent creator's key wins. A file of any other length is
// `InvalidInstanceKey` and is left as it is; other read failures are `Io`; a silent generator is
// `Random`.
SharedInstanceKey load_or_create_instance_key(const std::filesystem::path& path);

struct SealedSecret {
    std::array<std::uint8_t, 12> nonce{};
    std::vector<std::uint8_t> ciphertext; // encrypted bytes followed by the 16-byte tag
};

// What a sealed value is for and, for a stored one, the id of the row that owns it, bound to it
// as associated data: a value moved to another row or purpose no longer opens.
std::string seal_context(std::string_view purpose, std::string_view owner = {});
inline constexpr std::string_view stream_ticket_purpose = "stream-ticket";
inline constexpr std::string_view subsonic_password_purpose = "subsonic-password";
inline constexpr std::string_view scrobble_credential_purpose = "scrobble-credential";

// Seals the plaintext under a fresh nonce, bound to the associated data (none when empty).
// `Random` when the generator fails, `Encrypt` for a plaintext at or beyond the cipher's limit of
// 2^38 - 64 bytes.
SealedSecret seal_secret(const InstanceKey& key, std::span<const std::uint8_t> plaintext,
                         std::string_view associated = {});

// Opens a sealed value bound to the associated data (none when empty). The nonce must be 12 bytes
// and the sealed bytes hold at least the tag; nothing is handed out before the tag has verified.
// Every failure is `Decrypt`.
std::vector<std::uint8_t> open_secret(const InstanceKey& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> sealed,
                                      std::string_view associated = {});

// Opens a stored value bound to its context, or one sealed before values were bound to any (those
// are sealed again with their context the next time their row is written).
std::vector<std::uint8_t> open_bound_secret(const InstanceKey& key,
                                            std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> sealed,
                                            std::string_view associated);

} // namespace tarnwick::auth

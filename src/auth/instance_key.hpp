#pragma once

#include "auth/security.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// The instance key (32 random bytes in `instance.key` beside the database) and the secrets
// sealed with it: ChaCha20-Poly1305 with a fresh 12-byte nonce and no associated data.
namespace tarnwick::security {

class InstanceKey {
public:
    static constexpr std::size_t size = 32;

    explicit InstanceKey(std::span<const std::uint8_t, size> bytes);
    ~InstanceKey();
    InstanceKey(const InstanceKey&) = delete;
    InstanceKey& operator=(const InstanceKey&) = delete;

    // The key bytes: the cipher key of sealing and the key of keyed hashes alike.
    std::span<const std::uint8_t, size> bytes() const noexcept { return bytes_; }

private:
    std::array<std::uint8_t, size> bytes_;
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

// Seals the plaintext under a fresh nonce. `Random` when the generator fails, `Encrypt` for a
// plaintext at or beyond the cipher's limit of 2^38 - 64 bytes.
SealedSecret seal_secret(const InstanceKey& key, std::span<const std::uint8_t> plaintext);

// Opens a sealed value. The nonce must be 12 bytes and the sealed bytes hold at least the tag;
// nothing is handed out before the tag has verified. Every failure is `Decrypt`.
std::vector<std::uint8_t> open_secret(const InstanceKey& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> sealed);

} // namespace tarnwick::security

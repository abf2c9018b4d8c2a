#include "auth/instance_key.hpp"

#include "util/os_error.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::auth {

namespace {

constexpr std::size_t tag_size = 16;
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 38) - 64;

// The whole file, or the errno of the failure.
struct ReadResult {
    std::vector<std::uint8_t> bytes;
    int error = 0;
};

ReadResult read_whole(const std::filesystem::path& path) {
    ReadResult result;
    try {
        // A key file is 32 bytes; anything much larger is refused by its length anyway.
        std::string bytes = core::read_whole_file(path, 4096);
        result.bytes.assign(bytes.begin(), bytes.end());
        OPENSSL_cleanse(bytes.data(), bytes.size());
    } catch (const core::IoError& error) {
        if (error.code() == EFBIG) {
            result.bytes.assign(4097, 0); // refused by length below
        } else {
            result.error = error.code() != 0 ? error.code() : EIO;
        }
    }
    return result;
}

// The cipher, fetched from the providers once. `EVP_chacha20_poly1305()` leaves that fetch (a
// lock and a search of the providers' tables) to every initialisation, where it cost more than
// opening the short secret itself, which every use of a stream ticket does. Never freed: it is
// held for as long as the process uses the library. Its nonce is the 12 bytes of its default
// length, so one initialisation sets the cipher, the key and the nonce together.
const EVP_CIPHER* aead() {
    static const EVP_CIPHER* const fetched =
        EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched != nullptr ? fetched : EVP_chacha20_poly1305();
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ready = false; // the cipher and the direction are set
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// A context per thread and direction, its cipher set once: every stream ticket is opened here,
// and a fresh context each time cost an allocation, a wipe and a reference taken on the shared
// cipher (a counter every I/O thread writes). Each use sets its own key and nonce, which starts
// the cipher and its tag afresh, whatever the last use ended in.
EVP_CIPHER_CTX* begin(bool encrypt, const InstanceKey& key, const std::uint8_t* nonce) {
    thread_local CipherContext sealing;
    thread_local CipherContext opening;
    auto& c = encrypt ? sealing : opening;
    if (c.ctx == nullptr || EVP_CipherInit_ex(c.ctx, c.ready ? nullptr : aead(), nullptr,
                                              key.bytes().data(), nonce, encrypt ? 1 : 0) != 1) {
        return nullptr;
    }
    c.ready = true;
    return c.ctx;
}

} // namespace

InstanceKey::InstanceKey(std::span<const std::uint8_t, size> bytes) {
    static std::atomic<std::uint64_t> made{0};
    serial_ = made.fetch_add(1, std::memory_order_relaxed) + 1;
    std::memcpy(bytes_.data(), bytes.data(), size);
}

InstanceKey::~InstanceKey() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

SharedInstanceKey load_or_create_instance_key(const std::filesystem::path& path) {
    auto read = read_whole(path);
    if (read.error == ENOENT) {
        std::array<std::uint8_t, InstanceKey::size> fresh{};
        if (!fill_random(fresh)) {
            throw SecurityError(SecurityError::Kind::Random);
        }
        create_file_synced(path, fresh);
        OPENSSL_cleanse(fresh.data(), fresh.size());
        // Created now or by a concurrent creator: what the file holds is the key.
        read = read_whole(path);
    }
    if (read.error != 0) {
        throw SecurityError::io(util::os_error_text(read.error));
    }
    if (read.bytes.size() != InstanceKey::size) {
        OPENSSL_cleanse(read.bytes.data(), read.bytes.size());
        throw SecurityError(SecurityError::Kind::InvalidInstanceKey);
    }
    auto key = std::make_shared<const InstanceKey>(
        std::span<const std::uint8_t, InstanceKey::size>(read.bytes.data(), InstanceKey::size));
    OPENSSL_cleanse(read.bytes.data(), read.bytes.size());
    return key;
}

std::string seal_context(std::string_view purpose, std::string_view owner) {
    std::string out(purpose);
    if (!owner.empty()) {
        out += ':';
        out += owner;
    }
    return out;
}

SealedSecret seal_secret(const InstanceKey& key, std::span<const std::uint8_t> plaintext,
                         std::string_view associated) {
    if (plaintext.size() >= max_plaintext) {
        throw SecurityError(SecurityError::Kind::Encrypt);
    }
    SealedSecret sealed;
    if (!fill_random(sealed.nonce)) {
        throw SecurityError(SecurityError::Kind::Random);
    }
    sealed.ciphertext.resize(plaintext.size() + tag_size);
    EVP_CIPHER_CTX* const ctx = begin(true, key, sealed.nonce.data());
    int len = 0;
    bool ok = ctx != nullptr &&
              (associated.empty() ||
               EVP_EncryptUpdate(ctx, nullptr, &len,
                                 reinterpret_cast<const unsigned char*>(associated.data()),
                                 static_cast<int>(associated.size())) == 1);
    // EVP takes int lengths: feed large plaintexts in pieces.
    std::size_t offset = 0;
    while (ok && offset < plaintext.size()) {
        const std::size_t piece = std::min<std::size_t>(plaintext.size() - offset, 1 << 30);
        ok = EVP_EncryptUpdate(ctx, sealed.ciphertext.data() + offset, &len,
                               plaintext.data() + offset, static_cast<int>(piece)) == 1;
        offset += piece;
    }
    std::array<std::uint8_t, 64> final_block{};
    ok = ok && EVP_EncryptFinal_ex(ctx, final_block.data(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tag_size,
                             sealed.ciphertext.data() + plaintext.size()) == 1;
    if (!ok) {
        throw SecurityError(SecurityError::Kind::Encrypt);
    }
    return sealed;
}

std::vector<std::uint8_t> open_secret(const InstanceKey& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> sealed,
                                      std::string_view associated) {
    if (nonce.size() != 12 || sealed.size() < tag_size ||
        sealed.size() - tag_size >= max_plaintext) {
        throw SecurityError(SecurityError::Kind::Decrypt);
    }
    const std::size_t body = sealed.size() - tag_size;
    // The plaintext lands in a scratch buffer that is handed out only once the tag has checked;
    // on any failure it is wiped.
    std::vector<std::uint8_t> scratch(body);
    EVP_CIPHER_CTX* const ctx = begin(false, key, nonce.data());
    int len = 0;
    bool ok = ctx != nullptr &&
              (associated.empty() ||
               EVP_DecryptUpdate(ctx, nullptr, &len,
                                 reinterpret_cast<const unsigned char*>(associated.data()),
                                 static_cast<int>(associated.size())) == 1);
    std::size_t offset = 0;
    while (ok && offset < body) {
        const std::size_t piece = std::min<std::size_t>(body - offset, 1 << 30);
        ok = EVP_DecryptUpdate(ctx, scratch.data() + offset, &len, sealed.data() + offset,
                               static_cast<int>(piece)) == 1;
        offset += piece;
    }
    std::array<std::uint8_t, tag_size> tag{};
    std::array<std::uint8_t, 64> final_block{};
    std::memcpy(tag.data(), sealed.data() + body, tag_size);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, tag_size, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, final_block.data(), &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(scratch.data(), scratch.size());
        throw SecurityError(SecurityError::Kind::Decrypt);
    }
    return scratch;
}

std::vector<std::uint8_t> open_bound_secret(const InstanceKey& key,
                                            std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> sealed,
                                            std::string_view associated) {
    try {
        return open_secret(key, nonce, sealed, associated);
    } catch (const SecurityError&) {
        return open_secret(key, nonce, sealed);
    }
}

} // namespace tarnwick::auth

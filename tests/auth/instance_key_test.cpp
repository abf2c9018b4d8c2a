#include "auth/instance_key.hpp"

#include "full_disk.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tarnwick::auth {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/tw-key-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr && ::pclose(pipe) != 0) {
        out += "<failed>";
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(InstanceKey, CreatedOnceWithPrivateModeThenReadBack) {
    TempDir dir;
    const auto path = dir.path / "data" / "instance.key";
    const auto key = load_or_create_instance_key(path);
    const auto stored = file_bytes(path);
    ASSERT_EQ(stored.size(), 32u);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), key->bytes().begin()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto again = load_or_create_instance_key(path);
    EXPECT_TRUE(std::equal(again->bytes().begin(), again->bytes().end(), key->bytes().begin()));
}

TEST(InstanceKey, WrongLengthsAreRefusedAndLeftAlone) {
    TempDir dir;
    for (const std::size_t length : {0u, 31u, 33u}) {
        const auto path = dir.path / ("key" + std::to_string(length));
        std::ofstream(path, std::ios::binary) << std::string(length, 'k');
        try {
            load_or_create_instance_key(path);
            FAIL() << length;
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.kind(), SecurityError::Kind::InvalidInstanceKey);
            EXPECT_STREQ(e.what(), "instance key must contain exactly 32 bytes");
        }
        EXPECT_EQ(file_bytes(path).size(), length);
    }
    // A directory at the path is an I/O failure and nothing is created.
    std::filesystem::create_directory(dir.path / "dir.key");
    try {
        load_or_create_instance_key(dir.path / "dir.key");
        FAIL();
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.kind(), SecurityError::Kind::Io);
    }
}

// A first start on a full disk used to leave a 0-byte key that failed every later start.
TEST(InstanceKey, FullDiskLeavesNoKeyAndTheNextStartCreatesIt) {
    TempDir dir;
    const auto path = dir.path / "instance.key";
    {
        test::FullDisk full(0);
        EXPECT_THROW(load_or_create_instance_key(path), SecurityError);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              0);
    const auto key = load_or_create_instance_key(path);
    EXPECT_EQ(std::filesystem::file_size(path), InstanceKey::size);
    EXPECT_EQ(hex(load_or_create_instance_key(path)->bytes()), hex(key->bytes()));
}

TEST(SealedSecret, RoundTripsWithFreshNonces) {
    std::array<std::uint8_t, 32> raw{};
    raw.fill(7);
    const InstanceKey key(raw);
    const auto plain = bytes_of("a subsonic password");
    const auto a = seal_secret(key, plain);
    const auto b = seal_secret(key, plain);
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_EQ(a.ciphertext.size(), plain.size() + 16);
    EXPECT_EQ(open_secret(key, a.nonce, a.ciphertext), plain);
    EXPECT_EQ(open_secret(key, b.nonce, b.ciphertext), plain);

    const auto empty = seal_secret(key, {});
    EXPECT_EQ(empty.ciphertext.size(), 16u);
    EXPECT_TRUE(open_secret(key, empty.nonce, empty.ciphertext).empty());
}

TEST(SealedSecret, EveryTamperingIsADecryptError) {
    std::array<std::uint8_t, 32> raw{};
    raw.fill(9);
    const InstanceKey key(raw);
    std::array<std::uint8_t, 32> other_raw{};
    other_raw.fill(10);
    const InstanceKey other(other_raw);
    const auto sealed = seal_secret(key, bytes_of("credential"));
    auto flip = [](std::vector<std::uint8_t> v, std::size_t i) {
        v[i] ^= 1;
        return v;
    };
    std::vector<std::uint8_t> nonce(sealed.nonce.begin(), sealed.nonce.end());
    struct Case {
        const char* what;
        const InstanceKey* key;
        std::vector<std::uint8_t> nonce;
        std::vector<std::uint8_t> body;
    };
    auto nonce11 = nonce;
    nonce11.pop_back();
    auto nonce13 = nonce;
    nonce13.push_back(0);
    auto altered_nonce = nonce;
    altered_nonce[0] ^= 0x80;
    const Case cases[] = {
        {"11-byte nonce", &key, nonce11, sealed.ciphertext},
        {"13-byte nonce", &key, nonce13, sealed.ciphertext},
        {"15 bytes", &key, nonce, std::vector<std::uint8_t>(15, 0)},
        {"empty", &key, nonce, {}},
        {"ciphertext bit", &key, nonce, flip(sealed.ciphertext, 0)},
        {"tag bit", &key, nonce, flip(sealed.ciphertext, sealed.ciphertext.size() - 1)},
        {"altered nonce", &key, altered_nonce, sealed.ciphertext},
        {"other key", &other, nonce, sealed.ciphertext},
    };
    for (const auto& c : cases) {
        try {
            open_secret(*c.key, c.nonce, c.body);
            ADD_FAILURE() << c.what;
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.kind(), SecurityError::Kind::Decrypt) << c.what;
            EXPECT_STREQ(e.what(), "secret decryption failed");
        }
    }
    // No refusal leaves anything behind for the next opening on this thread.
    EXPECT_EQ(open_secret(key, sealed.nonce, sealed.ciphertext), bytes_of("credential"));
}

TEST(SealedSecret, ABoundValueOpensOnlyInItsOwnContext) {
    std::array<std::uint8_t, 32> raw{};
    raw.fill(11);
    const InstanceKey key(raw);
    const std::string alice = seal_context(subsonic_password_purpose, "alice-id");
    EXPECT_EQ(alice, "subsonic-password:alice-id");
    EXPECT_EQ(seal_context(stream_ticket_purpose), "stream-ticket");
    const auto plain = bytes_of("a subsonic password");
    const auto bound = seal_secret(key, plain, alice);
    EXPECT_EQ(open_secret(key, bound.nonce, bound.ciphertext, alice), plain);
    EXPECT_EQ(open_bound_secret(key, bound.nonce, bound.ciphertext, alice), plain);
    // Moved to another row, another purpose, or read as if it were bound to nothing: refused.
    const std::string elsewhere[] = {
        seal_context(subsonic_password_purpose, "bob-id"),
        seal_context(scrobble_credential_purpose, "alice-id"),
        "",
    };
    for (const auto& context : elsewhere) {
        EXPECT_THROW(open_secret(key, bound.nonce, bound.ciphertext, context), SecurityError)
            << context;
        if (!context.empty()) {
            EXPECT_THROW(open_bound_secret(key, bound.nonce, bound.ciphertext, context),
                         SecurityError)
                << context;
        }
    }
    // A value sealed before contexts were bound still opens where it is read.
    const auto unbound = seal_secret(key, plain);
    EXPECT_EQ(open_bound_secret(key, unbound.nonce, unbound.ciphertext, alice), plain);
}

// Sealed values interoperate with an independent RFC 8439 implementation both ways.
TEST(SealedSecret, InteroperatesWithPythonCryptography) {
    std::array<std::uint8_t, 32> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    const InstanceKey key(raw);
    const auto sealed = seal_secret(key, bytes_of("opened elsewhere"));
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
        "k, n, c = (bytes.fromhex(a) for a in sys.argv[1:4])\n"
        "a = ChaCha20Poly1305(k)\n"
        "print(a.decrypt(n, c, None).decode())\n"
        "print((b'\\x01' * 12 + a.encrypt(b'\\x01' * 12, b'sealed elsewhere', None)).hex())\n";
    ::setenv("TW_SCRIPT", script.c_str(), 1);
    const auto out = run("/usr/bin/python3 -c \"$TW_SCRIPT\" " + hex(raw) + " " +
                         hex(sealed.nonce) + " " + hex(sealed.ciphertext));
    ASSERT_TRUE(out.starts_with("opened elsewhere\n")) << out;
    const auto their = out.substr(17, out.size() - 18);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < their.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(their.substr(i, 2), nullptr, 16)));
    }
    ASSERT_GT(bytes.size(), 12u);
    const auto plain = open_secret(key, std::span(bytes).first(12), std::span(bytes).subspan(12));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "sealed elsewhere");
}

} // namespace
} // namespace tarnwick::auth

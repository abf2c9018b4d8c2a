#include "auth/security.hpp"
#include "util/base64url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::auth {
namespace {

std::string run_shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int status = ::pclose(pipe);
    if (status != 0) {
        out += "<exit " + std::to_string(status) + ">";
    }
    return out;
}

struct SecurityTempDir {
    std::filesystem::path path;
    SecurityTempDir() {
        char pattern[] = "/tmp/tw-auth-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~SecurityTempDir() { std::filesystem::remove_all(path); }
};

TEST(RandomToken, HasPrefixAndBase64urlBody) {
    const auto bare = random_secret();
    EXPECT_EQ(bare.size(), 43u);
    const auto token = random_token("twa_");
    ASSERT_EQ(token.size(), 47u);
    EXPECT_TRUE(token.starts_with("twa_"));
    EXPECT_NE(random_token("twa_"), token);
    for (int i = 0; i < 50; ++i) {
        const auto t = random_token("");
        EXPECT_EQ(t.find_first_of("=+/"), std::string::npos);
        const auto decoded = util::base64url_decode(t);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), 32u);
    }
}

TEST(Base64url, RoundTripsAndRefusesMalformedText) {
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        const auto text = util::base64url_encode(bytes);
        EXPECT_EQ(util::base64url_decode(text), bytes);
    }
    EXPECT_EQ(util::base64url_encode(std::string_view("\xfb\xff")), "-_8");
    EXPECT_FALSE(util::base64url_decode("abc="));
    EXPECT_FALSE(util::base64url_decode("a"));
    EXPECT_FALSE(util::base64url_decode("ab+c"));
    EXPECT_FALSE(util::base64url_decode("-_9")); // non-zero trailing bits
    // The standard alphabet of PHC salts and hashes, by the same rules.
    const std::vector<std::uint8_t> high = {0xfb, 0xff};
    EXPECT_EQ(util::base64_encode(high), "+/8");
    EXPECT_EQ(util::base64_decode("+/8"), high);
    EXPECT_FALSE(util::base64_decode("-_8"));
    EXPECT_FALSE(util::base64_decode("+/9"));
}

TEST(TokenDigest, MatchesOnlyThirtyTwoByteDigestOfTheWholeText) {
    const std::string token = "twr_abc";
    const auto digest = sha256(token);
    EXPECT_TRUE(token_hash_matches(token, digest));
    EXPECT_FALSE(token_hash_matches("twr_abd", digest));
    EXPECT_FALSE(token_hash_matches("abc", digest)); // the prefix is part of the digest
    std::vector<std::uint8_t> longer(digest.begin(), digest.end());
    longer.push_back(0);
    EXPECT_FALSE(token_hash_matches(token, longer));
    EXPECT_FALSE(token_hash_matches(token, std::span(digest).first(31)));
}

TEST(TokenDigest, IsTheStandardSha256OnEveryThreadAndForEveryLength) {
    // Digests already stored in a database must keep matching: known answers, and the same
    // answers from threads that each hash with their own context.
    const struct {
        std::string text, hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    const auto check = [&] {
        for (int round = 0; round < 50; ++round) {
            for (const auto& c : cases) {
                EXPECT_EQ(hex_digest(sha256(c.text)), c.hex) << c.text.size();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(check);
    }
    check();
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(ConstantTimeEq, ComparesLengthsAndBytes) {
    EXPECT_TRUE(constant_time_eq(std::string_view(""), std::string_view("")));
    EXPECT_FALSE(constant_time_eq(std::string_view("abc"), std::string_view("abcd")));
    EXPECT_FALSE(constant_time_eq(std::string_view("abc"), std::string_view("abd")));
    EXPECT_TRUE(constant_time_eq(std::string_view("abc"), std::string_view("abc")));
}

// The cost the test binary chose, put back when the test ends (test binaries hash cheaply).
class ChosenCost {
public:
    explicit ChosenCost(PasswordCost cost) : before_(password_cost()) { set_password_cost(cost); }
    ~ChosenCost() { set_password_cost(before_); }
    ChosenCost(const ChosenCost&) = delete;
    ChosenCost& operator=(const ChosenCost&) = delete;

private:
    PasswordCost before_;
};

TEST(PasswordHash, HasTheExactPhcShapeAndVerifies) {
    const struct {
        PasswordCost cost;
        const char* prefix;
    } cases[] = {
        {PasswordCost::Production, "$argon2id$v=19$m=19456,t=2,p=1$"},
        {PasswordCost::Cheap, "$argon2id$v=19$m=64,t=1,p=1$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::string hash;
        {
            const ChosenCost chosen(c.cost);
            hash = hash_password("correct horse battery");
        }
        ASSERT_TRUE(hash.starts_with(c.prefix)) << hash;
        const auto rest = hash.substr(std::string(c.prefix).size());
        const auto dollar = rest.find('$');
        ASSERT_NE(dollar, std::string::npos);
        EXPECT_EQ(dollar, 22u);                                  // 16-byte salt, unpadded base64
        EXPECT_EQ(rest.size() - dollar - 1, 43u);                // 32-byte hash
        EXPECT_EQ(std::count(hash.begin(), hash.end(), '='), 4); // v, m, t, p: no padding
        // Verified under the other cost: the stored string's cost is the one used.
        const ChosenCost other(c.cost == PasswordCost::Cheap ? PasswordCost::Production
                                                             : PasswordCost::Cheap);
        EXPECT_TRUE(verify_password("correct horse battery", hash));
        EXPECT_FALSE(verify_password("correct horse batterY", hash));
        const auto again = hash_password("correct horse battery");
        EXPECT_NE(again, hash);
        EXPECT_TRUE(verify_password("correct horse battery", again));
    }
}

TEST(PasswordHash, RefusesPasswordsUnderTwelveBytes) {
    try {
        hash_password("elevenbytes");
        FAIL() << "an 11-byte password was hashed";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.kind(), SecurityError::Kind::PasswordHash);
        EXPECT_STREQ(e.what(), "password hashing failed");
    }
    EXPECT_NO_THROW(hash_password("twelve bytes"));
    EXPECT_NO_THROW(hash_password("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")); // 6 x é
}

// Hashes made elsewhere with other algorithms, versions and parameters keep verifying; the
// version-less form is version 19.
TEST(PasswordVerify, AcceptsForeignArgon2Variants) {
    struct Case {
        const char* type;
        const char* version; // argon2 CLI -v
        bool strip_version;
    };
    const Case cases[] = {
        {"-id", "13", false}, {"-i", "13", false}, {"-d", "13", false},
        {"-i", "10", false},  {"-id", "13", true},
    };
    for (const auto& c : cases) {
        const std::string command = std::string("printf 'the password!' | argon2 somesaltvalue ") +
                                    c.type + " -v " + c.version + " -m 10 -t 3 -p 2 -e";
        auto encoded = run_shell(command);
        while (!encoded.empty() && (encoded.back() == '\n')) {
            encoded.pop_back();
        }
        ASSERT_TRUE(encoded.starts_with("$argon2")) << command << " -> " << encoded;
        if (c.strip_version) {
            const auto pos = encoded.find("$v=19");
            ASSERT_NE(pos, std::string::npos);
            encoded.erase(pos, 5);
        }
        EXPECT_TRUE(verify_password("the password!", encoded)) << encoded;
        EXPECT_FALSE(verify_password("the password?", encoded)) << encoded;
    }
}

TEST(PasswordVerify, NonPhcTextIsAnErrorOtherAlgorithmsAreFalse) {
    for (const char* text : {"", "not a hash", "argon2id$v=19", "$", "$argon2id$v=x$m=1",
                             "$Argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA"}) {
        try {
            verify_password("whatever password", text);
            FAIL() << "accepted as PHC: " << text;
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.kind(), SecurityError::Kind::PasswordVerify) << text;
        }
    }
    const char* plain_false[] = {
        "$scrypt$ln=16,r=8,p=1$aM15713r3Xsvxbi31lqr1Q$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+iCs5E",
        "$argon2id$v=18$m=19456,t=2,p=1$c29tZXNhbHR2YWx1ZQ$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+"
        "iCs5E",
        "$argon2id$v=19$m=4,t=2,p=1$c29tZXNhbHR2YWx1ZQ$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+iCs5E",
        "$argon2id$v=19$m=19456,t=2,p=1",
    };
    for (const char* text : plain_false) {
        EXPECT_FALSE(verify_password("whatever password", text)) << text;
    }
}

// Our hashes verify with an independent implementation.
TEST(PasswordHash, VerifiesWithPythonArgon2) {
    for (const auto cost : {PasswordCost::Production, PasswordCost::Cheap}) {
        const ChosenCost chosen(cost);
        const auto hash = hash_password("interop password");
        const auto out = run_shell(
            "/usr/bin/python3 -c 'import sys, argon2; "
            "print(argon2.PasswordHasher().verify(sys.argv[1], \"interop password\"))' '" +
            hash + "'");
        EXPECT_EQ(out, "True\n") << hash;
    }
}

TEST(ClientAddress, FollowsTrustedProxiesAndIngress) {
    const std::vector<config::IpNetwork> ten = {*config::IpNetwork::parse("10.0.0.0/8")};
    const std::vector<config::IpNetwork> none;
    struct Case {
        bool ingress;
        const char* peer;
        std::vector<std::string_view> xff;
        const std::vector<config::IpNetwork>* trusted;
        const char* want;
    };
    const Case cases[] = {
        {false, "10.0.0.1", {"203.0.113.9, 10.0.0.2"}, &ten, "203.0.113.9"},
        {false, "10.0.0.1", {"junk, 10.0.0.2"}, &ten, "10.0.0.2"},
        {false, "10.0.0.1", {"junk"}, &ten, "10.0.0.1"},
        {false, "10.0.0.1", {"10.0.0.3", "10.0.0.2"}, &ten, "10.0.0.1"},
        {false, "10.0.0.1", {}, &ten, "10.0.0.1"},
        {false, "198.51.100.7", {"1.2.3.4"}, &ten, "198.51.100.7"},
        {false, "::ffff:192.0.2.1", {}, &none, "192.0.2.1"},
        {false, "2001:db8:1:2:3:4:5:6", {}, &none, "2001:db8:1:2::/64"},
        {false, "2001:db8::1", {}, &none, "2001:db8:0:0::/64"},
        {false, nullptr, {"1.2.3.4"}, &none, "unknown"},
        {true, "10.9.9.9", {"198.51.100.20, 172.30.32.1"}, &none, "198.51.100.20"},
        {true, "10.9.9.9", {"172.30.32.1"}, &none, "10.9.9.9"},
        {true, "10.9.9.9", {"  198.51.100.21 "}, &ten, "198.51.100.21"},
        {true, "10.9.9.9", {"198.51.100.22, 10.1.1.1, 172.30.32.1"}, &ten, "198.51.100.22"},
        {true, "10.9.9.9", {"198.51.100.22:80"}, &none, "10.9.9.9"},
    };
    for (const auto& c : cases) {
        ClientAddressInput input;
        input.via_ingress = c.ingress;
        if (c.peer != nullptr) {
            input.peer = IpAddress::parse(c.peer);
        }
        input.forwarded_for = c.xff;
        EXPECT_EQ(client_address(input, *c.trusted), c.want) << (c.peer ? c.peer : "no peer");
    }
}

TEST(CreateFileSynced, CreatesOnceWithPrivateModes) {
    SecurityTempDir dir;
    const auto path = dir.path / "a" / "b" / "secret";
    EXPECT_TRUE(create_file_synced(path, std::string_view("first")));
    EXPECT_FALSE(create_file_synced(path, std::string_view("second")));
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(create_file_synced(dir.path / "nope" / "x", std::string_view("x")));

    // Permissions do not hold back root (CI runs as root), so the refused creation runs in a
    // child that is nobody then; it reports by its exit status.
    std::filesystem::permissions(
        dir.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                      std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                      std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        try {
            create_file_synced(dir.path / "blocked" / "x", std::string_view("x"));
            ::_exit(1); // created under a read-only folder
        } catch (const SecurityError& e) {
            const bool io = e.kind() == SecurityError::Kind::Io &&
                            std::string(e.what()).find("os error") != std::string::npos;
            ::_exit(io ? 0 : 2);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: created under a read-only folder, 2: another failure, 3: could not become nobody";
    EXPECT_FALSE(std::filesystem::exists(dir.path / "blocked"));
}

} // namespace
} // namespace tarnwick::auth

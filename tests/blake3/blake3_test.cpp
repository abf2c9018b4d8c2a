#include <blake3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string hex_digest(const std::vector<unsigned char>& input) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input.data(), input.size());
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
    std::string hex;
    char buf[3];
    for (unsigned char byte : out) {
        std::snprintf(buf, sizeof buf, "%02x", byte);
        hex += buf;
    }
    return hex;
}

// The published test vectors use the input bytes i % 251.
std::vector<unsigned char> vector_input(size_t length) {
    std::vector<unsigned char> input(length);
    for (size_t i = 0; i < length; ++i) {
        input[i] = static_cast<unsigned char>(i % 251);
    }
    return input;
}

TEST(Blake3, PublishedVectors) {
    struct Case {
        size_t length;
        const char* hash;
    };
    const Case cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_digest(vector_input(c.length)), c.hash) << c.length;
    }
}

// Large inputs take the SIMD paths; b3sum (installed by scripts/install-deps) is the reference.
// A missing b3sum fails the test: a skipped check would catch nothing.
TEST(Blake3, MatchesB3sumOnLargeInput) {
    ASSERT_EQ(std::system("command -v b3sum >/dev/null 2>&1"), 0)
        << "b3sum is missing; run scripts/install-deps";
    const auto input = vector_input(1 << 20);
    char path[] = "/tmp/tw-blake3-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string command = std::string("b3sum --no-names ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[128] = {};
    ASSERT_NE(fgets(out, sizeof out, pipe), nullptr);
    pclose(pipe);
    std::remove(path);
    EXPECT_EQ(std::string(out, 64), hex_digest(input));
}

} // namespace

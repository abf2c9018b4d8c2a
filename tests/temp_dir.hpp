#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh folder under /tmp for one test, removed with everything in it when the test ends.
namespace tarnwick::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/tw-test-XXXXXX";
        path = std::filesystem::canonical(::mkdtemp(pattern));
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

} // namespace tarnwick::testing

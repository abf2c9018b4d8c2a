#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// The readers under test take a path: each input is written to one file of a private folder
// (named with the extension the reader decides by) before the call.
namespace tarnwick::fuzz {

class InputPath {
public:
    explicit InputPath(const std::string& name) {
        dir_ = std::filesystem::temp_directory_path() /
               ("tw-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / name;
    }
    ~InputPath() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path_;
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

} // namespace tarnwick::fuzz

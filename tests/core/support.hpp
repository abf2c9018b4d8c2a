#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// Small helpers shared by the core library's tests: a temporary folder per test, files written
// from bytes, and real tools run through the shell.
namespace tarnwick::test {

class TempDir {
public:
    TempDir() {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() /
                ("tw-core-" + std::to_string(device()) + "-" + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Runs a shell command quietly; true when it exits with status 0.
inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes `target` as the shell command `make` writes the file it names "{out}", run once for
// every test process of the machine: its file is kept under the system's temporary folder,
// named by the command's text (which names the file's every input), and each caller gets a
// copy with a modification time of its own. An FFmpeg run is mostly the loading of its
// libraries, a tenth of a CPU second, and the scan tests make a hundred files alike. The command
// writes to a name of this process's own, renamed into place whole, so that a reader only ever
// finds a whole file. False when the command failed.
inline bool run_kept(const std::string& make, const std::filesystem::path& target) {
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(make));
    const auto kept = std::filesystem::temp_directory_path() /
                      ("tw-kept-" + std::string(key) + target.extension().string());
    std::error_code error;
    if (!std::filesystem::exists(kept, error)) {
        static std::atomic<int> made{0};
        const auto temporary = std::filesystem::temp_directory_path() /
                               ("tw-kept-" + std::string(key) + "-" + std::to_string(::getpid()) +
                                "-" + std::to_string(made++) + target.extension().string());
        std::string command = make;
        for (auto at = command.find("{out}"); at != std::string::npos;
             at = command.find("{out}", at)) {
            command.replace(at, 5, quote(temporary));
        }
        if (!run(command)) {
            std::filesystem::remove(temporary, error);
            return false;
        }
        std::filesystem::rename(temporary, kept, error);
        if (error) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::create_directories(target.parent_path(), error);
    return std::filesystem::copy_file(kept, target,
                                      std::filesystem::copy_options::overwrite_existing, error) &&
           !error;
}

// Output of a shell command.
inline std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    ::pclose(pipe);
    return out;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

} // namespace tarnwick::test

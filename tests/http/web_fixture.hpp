#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "util/embedded_file.hpp"

// The fixture web client of tests/fixtures/web as a file table, the way the build embeds one.
namespace tarnwick::http::testing {

struct FileTable {
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<std::string>> bytes;
    std::vector<util::EmbeddedFile> files;

    void add(std::string name, std::string content, const char* media_type) {
        names.push_back(std::make_unique<std::string>(std::move(name)));
        bytes.push_back(std::make_unique<std::string>(std::move(content)));
        files.push_back({names.back()->c_str(),
                         reinterpret_cast<const unsigned char*>(bytes.back()->data()),
                         bytes.back()->size(), media_type});
    }
    void sort() {
        std::sort(files.begin(), files.end(),
                  [](const util::EmbeddedFile& a, const util::EmbeddedFile& b) {
                      return std::string_view(a.name) < std::string_view(b.name);
                  });
    }
};

inline const char* fixture_media_type(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    if (extension == ".html")
        return "text/html";
    if (extension == ".js")
        return "text/javascript";
    if (extension == ".css")
        return "text/css";
    if (extension == ".svg")
        return "image/svg+xml";
    if (extension == ".png")
        return "image/png";
    if (extension == ".webmanifest")
        return "application/manifest+json";
    return "application/octet-stream";
}

inline FileTable& fixture_web_files() {
    static FileTable table = [] {
        FileTable t;
        const std::filesystem::path root = std::filesystem::path(TARNWICK_TEST_FIXTURES) / "web";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), {});
            t.add(entry.path().lexically_relative(root).generic_string(), std::move(content),
                  fixture_media_type(entry.path()));
        }
        t.sort();
        return t;
    }();
    return table;
}

} // namespace tarnwick::http::testing

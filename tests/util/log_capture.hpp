#pragma once

#include "util/logging.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {

// Log lines of one test, in plain form.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        util::logging::install(util::logging::Settings{"debug", false, false}, &LogCapture::sink);
    }
    ~LogCapture() {
        util::logging::install(util::logging::Settings{"off", false, false}, &LogCapture::sink);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::size_t count(std::string_view text) const {
        return static_cast<std::size_t>(
            std::count_if(lines().begin(), lines().end(), [text](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
    }
    const std::vector<std::string>& all() const { return lines(); }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void sink(std::string_view line, void*) { lines().emplace_back(line); }
};

} // namespace tarnwick::test

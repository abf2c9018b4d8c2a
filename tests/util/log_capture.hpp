#pragma once

#include "util/logging.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {

// Log lines of one test, in plain form. Lines may come from any thread (a background task's)
// while the test reads them: both go through one mutex.
class LogCapture {
public:
    LogCapture() {
        {
            const std::lock_guard lock(mutex());
            lines().clear();
        }
        util::install_logging(util::LogSettings{"debug", false, false}, &LogCapture::sink);
    }
    ~LogCapture() {
        util::install_logging(util::LogSettings{"off", false, false}, &LogCapture::sink);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::size_t count(std::string_view text) const {
        const std::lock_guard lock(mutex());
        return static_cast<std::size_t>(
            std::count_if(lines().begin(), lines().end(), [text](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
    }
    // A copy of the lines so far.
    std::vector<std::string> all() const {
        const std::lock_guard lock(mutex());
        return lines();
    }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static std::mutex& mutex() {
        static std::mutex guard;
        return guard;
    }
    static void sink(std::string_view line, void*) {
        const std::lock_guard lock(mutex());
        lines().emplace_back(line);
    }
};

} // namespace tarnwick::test

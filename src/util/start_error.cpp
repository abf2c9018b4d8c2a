#include "util/start_error.hpp"

#include <cstdio>

namespace tarnwick::util {
namespace {

// Appends the texts of exceptions nested inside `error` (std::throw_with_nested) to `causes`.
void collect_nested(const std::exception& error, std::vector<std::string>& causes) {
    try {
        std::rethrow_if_nested(error);
    } catch (const StartError& inner) {
        causes.push_back(inner.message());
        causes.insert(causes.end(), inner.causes().begin(), inner.causes().end());
    } catch (const std::exception& inner) {
        causes.emplace_back(inner.what());
        collect_nested(inner, causes);
    } catch (...) {
        // A cause that is no standard exception has no text; it is still named as a cause.
        causes.emplace_back("unknown error");
    }
}

} // namespace

StartError::StartError(std::string message, std::vector<std::string> causes)
    : std::runtime_error(message), message_(std::move(message)), causes_(std::move(causes)) {}

StartError StartError::wrap(const std::exception& error) {
    if (const auto* start = dynamic_cast<const StartError*>(&error)) {
        return *start;
    }
    std::vector<std::string> causes;
    collect_nested(error, causes);
    return StartError(error.what(), std::move(causes));
}

StartError StartError::with_context(std::string message, const std::exception& cause) {
    StartError inner = wrap(cause);
    std::vector<std::string> causes;
    causes.push_back(inner.message());
    causes.insert(causes.end(), inner.causes().begin(), inner.causes().end());
    return StartError(std::move(message), std::move(causes));
}

std::string StartError::report() const {
    std::string out = "Error: " + message_ + "\n";
    if (causes_.empty()) {
        return out;
    }
    out += "\nCaused by:\n";
    if (causes_.size() == 1) {
        out += "    " + causes_.front() + "\n";
        return out;
    }
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%5zu: ", i);
        out += index + causes_[i] + "\n";
    }
    return out;
}

} // namespace tarnwick::util

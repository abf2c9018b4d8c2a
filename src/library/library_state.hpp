#pragma once

#include "library/scan/scanner.hpp"
#include "services/service_state.hpp"

#include <memory>

namespace tarnwick::library {

// What the library's functions reach: the services' state and the scanner, which boot starts
// and serve stops. The quality analysis reads the scanner's in-flight counts through it too.
// A function that does not touch the scanner takes services::ServiceState instead.
struct LibraryState : services::ServiceState {
    // None outside a booted server or command (a test's state without a scanner).
    std::shared_ptr<scan::ScannerHandle> scanner;
};

} // namespace tarnwick::library

// Linked into every test binary that can hash a password: the tests create and sign in accounts
// by the thousand, and each hash at the production cost takes tens of milliseconds of a core.
// Hashes of either cost verify anywhere; the tests of the production cost itself choose it back
// (tests/auth/security_test.cpp, tests/services/service_state_test.cpp).
#include "auth/security.hpp"

namespace {

const bool cheap_hashes_chosen = [] {
    tarnwick::auth::set_password_cost(tarnwick::auth::PasswordCost::Cheap);
    return true;
}();

} // namespace

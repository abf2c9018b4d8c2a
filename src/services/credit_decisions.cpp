#include "services/credit_decisions.hpp"

#include "services/folder_store.hpp"
#include "util/service_error.hpp"

namespace tarnwick::credit_decisions {

void member_role(database::Connection& conn, const util::Uuid& account, const util::Uuid& library) {
    switch (library_folders::member_role(conn, account, library)) {
    case LibraryRole::Owner:
    case LibraryRole::Manager:
        return;
    case LibraryRole::Listener:
        break;
    }
    throw ServiceError::forbidden();
}

} // namespace tarnwick::credit_decisions

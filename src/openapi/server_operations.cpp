#include "openapi/server_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

OpenApiOperation get_server_update_path_item() {
    OpenApiOperation operation;
    operation.summary = "The policy, the stored answer, the running version and the newest one\n"
                        "known, while the check is on.";
    operation.add_response("200", json_response("UpdateStatus"));
    add_error_responses(operation, {"401", "403"});
    return operation;
}

OpenApiOperation put_server_update_path_item() {
    OpenApiOperation operation;
    operation.summary = "Records whether the server may check, under `TARNWICK_UPDATE_CHECK=ask`;\n"
                        "`409` when the environment has decided. A yes checks at once, in the\n"
                        "background: the answer is the state before that check ends.";
    operation.set_request_body(json_request_body("UpdateCheckRequest"));
    operation.add_response("200", json_response("UpdateStatus"));
    add_error_responses(operation, {"401", "403", "409"});
    return operation;
}

} // namespace tarnwick::openapi

#pragma once

#include "openapi/model.hpp"

// The attention lists and the credit decisions of a library.
namespace tarnwick::openapi {

namespace attention_summary {
OpenApiOperation path_item();
}
namespace attention_credits {
OpenApiOperation path_item();
}
namespace attention_tracks {
OpenApiOperation path_item();
}
namespace list_credit_decisions {
OpenApiOperation path_item();
}
namespace create_credit_decision {
OpenApiOperation path_item();
}
namespace delete_credit_decision {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi

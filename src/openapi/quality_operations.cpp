#include "openapi/quality_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace request_quality_analysis {
OpenApiOperation path_item() {
    auto operation = named_operation("request_quality_analysis");
    operation.summary = "Deletes the library's measurements and queues its files. Owners and\n"
                        "managers only.";
    operation.add_parameter(path_parameter(
        "library_id", OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid)));
    operation.add_response("202", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}
} // namespace request_quality_analysis

} // namespace tarnwick::openapi

#pragma once

#include <span>
#include <string_view>

#include "openapi/model.hpp"
#include "openapi/types.hpp"

// The assembly of the document: info, paths from the operations' rows, component schemas,
// tags, the per-operation schema references and the two modifiers, in that order.
namespace tarnwick::openapi {

// One operation's row, made from its descriptor (src/api's `operations`): where the operation
// goes and under which tag.
// The builder decides everything inside the operation; it returns it without tags.
struct OperationRow {
    std::string_view method; // "get", "put", "post", "delete" or "patch"
    std::string_view path;
    std::string_view operation_id;
    std::string_view tag;
    OpenApiOperation (*path_item)();
};

// A change made to the assembled document.
class OpenApiModifier {
public:
    virtual ~OpenApiModifier() = default;
    virtual void modify(OpenApiDocument& document) const = 0;
};

// Declares bearer authentication, exempts the public operations, and documents the 403 of
// credentialed writes and the idempotency headers and 409 of user-data writes.
class BearerAuthAddon final : public OpenApiModifier {
public:
    void modify(OpenApiDocument& document) const override;
};

// Points the licence and the top-level externalDocs at the source of this very version.
class SourceOfferAddon final : public OpenApiModifier {
public:
    void modify(OpenApiDocument& document) const override;
};

// The (path, method) pairs that need no credential.
struct PublicOperation {
    std::string_view path;
    std::string_view method;
};
std::span<const PublicOperation> public_operations();

// The document's tag list, in its written order.
std::vector<OpenApiTag> document_tags();

// The `ErrorResponse` answer of a credential whose scopes do not admit the operation, with the
// description the bearer modifier gives every write operation.
OpenApiResponse forbidden_response();

// The info every document carries: title, version, description, licence name, contact.
OpenApiInfo document_info();

// Where the source of this build is offered, and its licence file.
std::string source_link();
std::string licence_link();

// What the assembly is made of: the operations' rows, the body descriptions, and the
// components registered by name (each after the components it nests).
struct Catalogue {
    std::span<const OperationRow> operations;
    const TypeTable* types = nullptr;
    std::span<const std::string_view> components;
};

// Runs the assembly over a catalogue. A reference to a component without a description throws
// std::logic_error.
OpenApiDocument assemble(const Catalogue& catalogue);

// Registers the components into `components`: for each name, its nested components, then
// itself.
void register_components(const TypeTable& types, std::span<const std::string_view> names,
                         OpenApiComponents& components);

// Puts an operation under its path and method, giving it the row's tag and, when its builder
// names none, the row's operation id. Throws std::logic_error when the builder names another.
void register_operation(OpenApiPaths& paths, const OperationRow& row, OpenApiOperation operation);

} // namespace tarnwick::openapi

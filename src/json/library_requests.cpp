#include "json/library_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;
using json::Value;

namespace {

constexpr Member library_update_members[] = {
    json::member("name", Kind::String).optional(),
    json::member("path", Kind::String).optional(),
    json::member("follow_links", Kind::Bool).optional(),
    json::member("watch", Kind::Bool).optional(),
    json::member("accepts_uploads", Kind::Bool).optional(),
};

constexpr Member delete_library_members[] = {
    json::member("confirm", Kind::String),
};

constexpr Member event_ack_members[] = {
    json::member("device_id", Kind::Uuid),
    json::member("cursor", Kind::I64),
};

constexpr std::string_view member_roles[] = {"owner", "manager", "listener"};

constexpr Member set_member_members[] = {
    json::enum_member("role", member_roles),
};

constexpr Member scan_request_members[] = {
    json::member("full", Kind::Bool).optional(),
};

constexpr Member disk_tree_members[] = {
    json::member("path", Kind::String).optional(),
    json::member("offset", Kind::I64).optional(),
    json::member("limit", Kind::I64).optional(),
};

} // namespace

const RecordDecl DiskTreeQuery::declaration{"DiskTreeQuery", disk_tree_members};
const RecordDecl ScanRequestQuery::declaration{"ScanRequestQuery", scan_request_members};
const RecordDecl LibraryUpdate::declaration{"LibraryUpdate", library_update_members};
const RecordDecl DeleteLibraryRequest::declaration{"DeleteLibraryRequest", delete_library_members};
const RecordDecl LibraryEventAckRequest::declaration{"LibraryEventAckRequest", event_ack_members};
const RecordDecl SetLibraryMemberRequest::declaration{"SetLibraryMemberRequest",
                                                      set_member_members};

LibraryUpdate LibraryUpdate::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {optional_text(v[0]), optional_text(v[1]), opt_flag(v[2]), opt_flag(v[3]),
            opt_flag(v[4])};
}

DeleteLibraryRequest DeleteLibraryRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

LibraryEventAckRequest LibraryEventAckRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {v[0].uuid, v[1].integer};
}

DiskTreeQuery DiskTreeQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {optional_text(v[0]), opt_integer(v[1]), opt_integer(v[2])};
}

ScanRequestQuery ScanRequestQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    ScanRequestQuery out;
    if (v[0].set()) {
        out.full = v[0].flag;
    }
    return out;
}

SetLibraryMemberRequest SetLibraryMemberRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::string(member_roles[v[0].variant])};
}

} // namespace tarnwick::json

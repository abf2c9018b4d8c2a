#include <gtest/gtest.h>

#include <set>

#include "subsonic/dispatch.hpp"
#include "subsonic/errors.hpp"

namespace tarnwick::subsonic {
namespace {

SubsonicError dispatch_error(std::string_view name, std::string_view query = "") {
    state::AppState state;
    SubsonicPrincipal caller{"alice", util::Uuid::v4(), storage::rows::AccountRole::User};
    SubsonicParams params;
    params.append(parse_params(query));
    try {
        dispatch(state, caller, name, params);
    } catch (const SubsonicError& e) {
        return e;
    }
    ADD_FAILURE() << name << " answered";
    return {-1, ""};
}

TEST(SubsonicDispatch, TableHoldsEveryNameOnceAndNoMediaMethod) {
    const auto table = method_table();
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_EQ(find_method(entry.name), &entry);
    }
    EXPECT_EQ(names.size(), 69u);
    for (const char* media : {"stream", "download", "getCoverArt"}) {
        EXPECT_EQ(find_method(media), nullptr) << media;
    }
}

TEST(SubsonicDispatch, NamesMatchExactly) {
    for (const char* name :
         {"Ping", "PING", "ping ", "ping.view", "getUser.view", "", "stream", "getuser", "nope"}) {
        const auto error = dispatch_error(name, "id=bad&size=-1");
        EXPECT_EQ(error.code(), 0) << name;
        EXPECT_EQ(error.message(), "Requested method is not implemented") << name;
    }
}

TEST(SubsonicDispatch, SystemMethodsWithoutServices) {
    state::AppState state;
    SubsonicPrincipal caller{"alice", util::Uuid::v4(), storage::rows::AccountRole::User};
    SubsonicParams params;
    EXPECT_EQ(dispatch(state, caller, "ping", params).name(), "ping");
    const auto license = dispatch(state, caller, "getLicense", params);
    EXPECT_EQ(license.attribute("licenseExpires")->text, "2099-12-31T23:59:59Z");
    EXPECT_TRUE(license.attribute("valid")->flag);
    EXPECT_EQ(dispatch(state, caller, "tokenInfo", params).attribute("username")->text, "alice");
    EXPECT_EQ(dispatch(state, caller, "getOpenSubsonicExtensions", params).children().size(), 5u);
    EXPECT_EQ(dispatch_error("getAvatar", "id=x"), SubsonicError::not_found());
}

} // namespace
} // namespace tarnwick::subsonic

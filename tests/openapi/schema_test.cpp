// The six schema forms, their keyword order and omission rules, numbers and the builder.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "openapi/schema.hpp"

namespace tarnwick::openapi {
namespace {

std::string written(const OpenApiSchema& schema) {
    std::string out;
    schema.to_json(out);
    return out;
}

std::string number(OpenApiNumber value) {
    std::string out;
    write_number(out, value);
    return out;
}

TEST(OpenApiSchemaForms, NumbersAreIntegersWhenWhole) {
    struct Case {
        OpenApiNumber value;
        const char* expected;
    };
    const Case cases[] = {
        {OpenApiNumber(0.0), "0"},
        {OpenApiNumber(5.0), "5"},
        {OpenApiNumber(-2.0), "-2"},
        {OpenApiNumber(0.5), "0.5"},
        {OpenApiNumber(-3), "-3"},
        {OpenApiNumber(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {OpenApiNumber(9223372036854775808.0), "9223372036854775807"},
        {OpenApiNumber(1e300), "1e300"},
        {OpenApiNumber(std::numeric_limits<double>::infinity()), "null"},
        {OpenApiNumber(std::nan("")), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number(c.value), c.expected);
    }
}

TEST(OpenApiSchemaForms, ObjectFormWritesEveryKeywordInItsOrder) {
    OpenApiObjectSchema schema = OpenApiObjectSchema::of(OpenApiType::String);
    schema.title = "T";
    schema.format = KnownFormat::DateTime;
    schema.description = "D";
    schema.default_value = JsonValue::string("x");
    schema.enum_values = std::vector<JsonValue>{JsonValue::string("a")};
    schema.required = {"r"};
    schema.properties.emplace("p", Box<OpenApiSchema>(OpenApiObjectSchema::of(OpenApiType::Null)));
    schema.additional_properties = false;
    schema.property_names = Box<OpenApiSchema>(OpenApiObjectSchema::of(OpenApiType::String));
    schema.deprecated = false;
    schema.example = JsonValue::integer(1);
    schema.examples = {JsonValue::null()};
    schema.write_only = true;
    schema.read_only = false;
    schema.xml = OpenApiXml{};
    schema.multiple_of = OpenApiNumber(2);
    schema.maximum = OpenApiNumber(9.5);
    schema.minimum = OpenApiNumber(0.0);
    schema.exclusive_maximum = OpenApiNumber(10);
    schema.exclusive_minimum = OpenApiNumber(-1);
    schema.max_length = 4;
    schema.min_length = 1;
    schema.pattern = "^a$";
    schema.max_properties = 3;
    schema.min_properties = 0;
    schema.extensions.insert("x-k", JsonValue::boolean(true));
    schema.content_encoding = "base64";
    schema.content_media_type = "image/png";
    schema.content_schema = Box<OpenApiSchema>(OpenApiObjectSchema::of(OpenApiType::String));
    EXPECT_EQ(written(schema),
              R"({"type":"string","title":"T","format":"date-time","description":"D",)"
              R"("default":"x","enum":["a"],"required":["r"],"properties":{"p":{"type":"null"}},)"
              R"("additionalProperties":false,"propertyNames":{"type":"string"},)"
              R"("deprecated":false,"example":1,"examples":[null],"writeOnly":true,)"
              R"("readOnly":false,"xml":{},"multipleOf":2,"maximum":9.5,"minimum":0,)"
              R"("exclusiveMaximum":10,"exclusiveMinimum":-1,"maxLength":4,"minLength":1,)"
              R"("pattern":"^a$","maxProperties":3,"minProperties":0,"x-k":true,)"
              R"("contentEncoding":"base64","contentMediaType":"image/png",)"
              R"("contentSchema":{"type":"string"}})");
}

TEST(OpenApiSchemaForms, TypeListsAnyValueAndFormats) {
    EXPECT_EQ(
        written(OpenApiObjectSchema::of(
            std::vector<OpenApiType>{OpenApiType::Integer, OpenApiType::Null}, KnownFormat::Int64)),
        R"({"type":["integer","null"],"format":"int64"})");
    EXPECT_EQ(written(OpenApiObjectSchema::of(OpenApiSchemaType::any())), "{}");
    // A custom format is written verbatim, even when it spells a known one.
    EXPECT_EQ(written(OpenApiObjectSchema::of(OpenApiType::String,
                                              OpenApiSchemaFormat(std::string("uuid")))),
              R"({"type":"string","format":"uuid"})");
}

TEST(OpenApiSchemaForms, ArrayFormWritesItemsAlwaysAndUniqueItemsOnlyWhenSet) {
    OpenApiArraySchema no_items;
    EXPECT_EQ(written(no_items), R"({"type":"array","items":false})");

    OpenApiArraySchema array = OpenApiSchema::array_of(OpenApiSchemaRef::component("SongItem"));
    array.type = std::vector<OpenApiType>{OpenApiType::Array, OpenApiType::Null};
    array.description = "D";
    array.min_items = 1;
    array.unique_items = true;
    array.prefix_items.emplace_back(OpenApiObjectSchema::of(OpenApiType::String));
    EXPECT_EQ(written(array), R"({"type":["array","null"],)"
                              R"("items":{"$ref":"#/components/schemas/SongItem"},)"
                              R"("prefixItems":[{"type":"string"}],"description":"D",)"
                              R"("minItems":1,"uniqueItems":true})");

    OpenApiArraySchema any_type;
    any_type.type = OpenApiSchemaType::any();
    EXPECT_EQ(written(any_type), R"({"type":null,"items":false})");
}

TEST(OpenApiSchemaForms, ComposedFormsDifferInTitleAndFlags) {
    OpenApiOneOf one_of;
    EXPECT_EQ(written(one_of), R"({"oneOf":[]})");

    auto fill = [](OpenApiComposed& c) {
        c.members.emplace_back(OpenApiSchemaRef::component("A"));
        c.title = "T";
        c.description = "D";
        c.read_only = true;
        c.write_only = false;
        c.discriminator = OpenApiDiscriminator{"kind", {}, {}};
    };
    fill(one_of);
    OpenApiAllOf all_of;
    fill(all_of);
    OpenApiAnyOf any_of;
    fill(any_of);
    EXPECT_EQ(written(one_of), R"({"oneOf":[{"$ref":"#/components/schemas/A"}],"title":"T",)"
                               R"("description":"D","discriminator":{"propertyName":"kind"},)"
                               R"("readOnly":true,"writeOnly":false})");
    EXPECT_EQ(written(all_of), R"({"allOf":[{"$ref":"#/components/schemas/A"}],"title":"T",)"
                               R"("description":"D","discriminator":{"propertyName":"kind"}})");
    EXPECT_EQ(written(any_of), R"({"anyOf":[{"$ref":"#/components/schemas/A"}],)"
                               R"("description":"D","discriminator":{"propertyName":"kind"}})");
}

TEST(OpenApiSchemaForms, DiscriminatorMappingAndXmlMembers) {
    OpenApiOneOf one_of;
    one_of.discriminator = OpenApiDiscriminator{"k", {{"b", "#/B"}, {"a", "#/A"}}, {}};
    EXPECT_EQ(
        written(one_of),
        R"({"oneOf":[],"discriminator":{"propertyName":"k","mapping":{"a":"#/A","b":"#/B"}}})");

    OpenApiObjectSchema schema = OpenApiObjectSchema::of(OpenApiType::Object);
    schema.xml = OpenApiXml{"n", "urn:x", "p", "element", true, false};
    EXPECT_EQ(written(schema), R"({"type":"object","xml":{"name":"n","namespace":"urn:x",)"
                               R"("prefix":"p","nodeType":"element","attribute":true,)"
                               R"("wrapped":false}})");
}

TEST(OpenApiSchemaForms, BuilderOrdersPropertiesByNameAndKeepsRequiredCallOrder) {
    OpenApiObjectSchema schema =
        ObjectBuilder()
            .property("message", OpenApiObjectSchema::of(OpenApiType::String))
            .required("message")
            .property("code", OpenApiObjectSchema::of(OpenApiType::Integer))
            .required("code")
            .required("code")
            .property("album_count", OpenApiObjectSchema::of(OpenApiType::Integer))
            .property("albums", OpenApiObjectSchema::of(OpenApiType::Integer))
            .property("Zed", OpenApiObjectSchema::of(OpenApiType::Integer))
            // A second insert under one name keeps one entry with the second schema.
            .property("code", OpenApiObjectSchema::of(OpenApiType::String))
            .build();
    EXPECT_EQ(written(schema), R"({"type":"object","required":["message","code","code"],)"
                               R"("properties":{"Zed":{"type":"integer"},)"
                               R"("album_count":{"type":"integer"},"albums":{"type":"integer"},)"
                               R"("code":{"type":"string"},"message":{"type":"string"}}})");
}

TEST(OpenApiSchemaForms, EnumValuesCanBeEmptyOrCleared) {
    EXPECT_EQ(written(ObjectBuilder(OpenApiType::String)
                          .enum_values(std::vector<std::string>{"admin", "user"})
                          .build()),
              R"({"type":"string","enum":["admin","user"]})");
    EXPECT_EQ(
        written(ObjectBuilder(OpenApiType::String).enum_values(std::vector<std::string>{}).build()),
        R"({"type":"string","enum":[]})");
    EXPECT_EQ(written(ObjectBuilder(OpenApiType::String)
                          .enum_values(std::vector<std::string>{"a"})
                          .enum_values(std::nullopt)
                          .build()),
              R"({"type":"string"})");
}

TEST(OpenApiSchemaForms, CopiesAreDeep) {
    OpenApiObjectSchema original =
        ObjectBuilder().property("a", OpenApiObjectSchema::of(OpenApiType::String)).build();
    OpenApiObjectSchema copy = original;
    std::get<OpenApiObjectSchema>(copy.properties.at("a")->form).description = "changed";
    EXPECT_EQ(written(original), R"({"type":"object","properties":{"a":{"type":"string"}}})");
}

} // namespace
} // namespace tarnwick::openapi

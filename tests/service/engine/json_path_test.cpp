// The reader of the lookup step's JSON answers: one value by a simple path, strict and bounded,
// never a value of another record than the one the path names.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/engine/json_path.h"

namespace zorvic {
namespace {

struct JsonCase {
    const char* name;
    std::string json;
    const char* path;
    std::optional<std::string> value;  // nothing: no value may be read
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Nested(std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

const JsonCase kCases[] = {
    {"CloudflareList",
     R"({"result":[{"id":"372e","name":"home.example.com","type":"A"}],"success":true})",
     "result[*].id", "372e"},
    {"BlanksAndOtherMembersFirst",
     " {\n \"success\" : true ,\"result\" :\t[ {\"type\":\"A\",\"id\" : \"9a\"} ] } ",
     "result[*].id", "9a"},
    {"NoRecord", R"({"result":[],"success":true})", "result[*].id", std::nullopt},
    {"TwoRecords", R"({"result":[{"id":"a"},{"id":"b"}]})", "result[*].id", std::nullopt},
    {"TwoRecordsOfOneId", R"({"result":[{"id":"a"},{"id":"a"}]})", "result[*].id", std::nullopt},
    {"MemberNamedTwice", R"({"result":[{"id":"a","id":"b"}]})", "result[*].id", std::nullopt},
    {"ListNamedTwice", R"({"result":[{"id":"a"}],"result":[{"id":"b"}]})", "result[*].id",
     std::nullopt},
    {"KeyInsideAStringIsNoKey", R"({"result":[{"name":"\"id\":\"evil\"","ID":"x"}]})",
     "result[*].id", std::nullopt},
    {"KeyInsideAStringBeforeTheRealOne",
     R"({"note":"{\"result\":[{\"id\":\"evil\"}]}","result":[{"id":"good"}]})", "result[*].id",
     "good"},
    {"IdOfAnotherObjectIsNotTaken", R"({"result":[{"meta":{"id":"inner"}}],"id":"outer"})",
     "result[*].id", std::nullopt},
    {"EscapesDecoded", R"({"id":"a\"b\\c\/d\u00e9\ud83d\ude00\n"})", "id",
     "a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80\n"},
    {"LoneSurrogate", R"({"id":"\ud83d"})", "id", std::nullopt},
    {"RawControlCharacter", "{\"id\":\"a\x01\"}", "id", std::nullopt},
    {"NumberAsWritten", R"({"domain_record":{"id":3352896}})", "domain_record.id", "3352896"},
    {"BadNumber", R"({"id":01})", "id", std::nullopt},
    {"BooleanIsNoValue", R"({"id":true})", "id", std::nullopt},
    {"NullIsNoValue", R"({"id":null})", "id", std::nullopt},
    {"EmptyString", R"({"id":""})", "id", std::nullopt},
    {"ObjectIsNoValue", R"({"id":{}})", "id", std::nullopt},
    {"NotClosed", R"({"result":[{"id":"a"}])", "result[*].id", std::nullopt},
    {"TrailingText", R"({"id":"a"} {"id":"b"})", "id", std::nullopt},
    {"TrailingComma", R"({"id":"a",})", "id", std::nullopt},
    {"BrokenAfterTheValue", R"({"id":"a","x":})", "id", std::nullopt},
    {"DeepButWithin", "{\"x\":" + Nested(30, "1") + ",\"id\":\"ok\"}", "id", "ok"},
    {"TooDeep", "{\"x\":" + Nested(40, "1") + ",\"id\":\"ok\"}", "id", std::nullopt},
    {"HugeNesting", Nested(100000, ""), "id", std::nullopt},
    {"StringTooLong", "{\"x\":\"" + std::string(kJsonStringLimit + 1, 'a') + "\",\"id\":\"ok\"}",
     "id", std::nullopt},
    {"ValueTooLong", "{\"id\":\"" + std::string(kJsonValueLimit + 1, 'a') + "\"}", "id",
     std::nullopt},
    {"ValueAtTheLimit", "{\"id\":\"" + std::string(kJsonValueLimit, 'a') + "\"}", "id",
     std::string(kJsonValueLimit, 'a')},
    {"InputTooLong", "{\"id\":\"ok\",\"pad\":\"" + std::string(kJsonInputLimit, ' ') + "\"}", "id",
     std::nullopt},
    {"PathIntoAPlainValue", R"({"result":"x"})", "result.id", std::nullopt},
    {"PathIntoAnArrayWithoutStar", R"({"result":[{"id":"a"}]})", "result.id", std::nullopt},
    {"StarOnAnObject", R"({"result":{"id":"a"}})", "result[*].id", std::nullopt},
    {"MalformedPath", R"({"id":"a"})", "id.", std::nullopt},
    {"PathWithQuote", R"({"id":"a"})", "i\"d", std::nullopt},
};

class JsonPathTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonPathTest, ReadsOnlyTheValueThePathNamesWithoutDoubt) {
    const JsonCase& c = GetParam();
    std::string why;
    const std::optional<std::string> value = ReadJsonPath(c.json, c.path, why);
    EXPECT_EQ(value, c.value) << why;
    EXPECT_EQ(why.empty(), c.value.has_value()) << why;
}

INSTANTIATE_TEST_SUITE_P(Answers, JsonPathTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonPathTest, TellsWhyARecordCountIsRefused) {
    std::string why;
    EXPECT_FALSE(ReadJsonPath(R"({"result":[{"id":"a"},{"id":"b"}]})", "result[*].id", why));
    EXPECT_EQ(why, "\"result\" holds 2 elements, not one");
}

}  // namespace
}  // namespace zorvic

// The server's request bodies: the forms each record accepts and the exact text and position of
// every way a body can be refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/requests.hpp"

namespace trelvik {
namespace {

// One table entry: a request body and the single string that outcome() must make of it.
struct Row {
    std::string body;
    std::string expected;  // "ok <object form>" or "err <read error text>"
};

// Reads a body as Record and turns the result into one string. An accepted record is written back
// with to_json, so array input, shuffled keys and skipped fields all show up in the same object
// form, and a value put into the wrong field would be visible.
template <class Record>
std::string outcome(std::string_view body) {
    const auto result = Record::deserialize(body);
    if (!result) return "err " + result.error().text();
    return "ok " + to_json(result.value());
}

// Uses EXPECT so that one failing row does not hide the rest; the body is printed to tell which
// row it was.
template <class Record>
void expect_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows)
        EXPECT_EQ(outcome<Record>(row.body), row.expected) << row.body;
}

TEST(GetUpdatesReading, AcceptedForms) {
    expect_rows<GetUpdates>({
        {R"({"tick":5})", R"(ok {"tick":5})"},
        {"[5]", R"(ok {"tick":5})"},
        {R"({"other":[1,{"a":null}],"tick":5})", R"(ok {"tick":5})"},
        {" \r\n\t{ \n\"tick\"\r\n :\t5 \n} \n", R"(ok {"tick":5})"},
        {R"({"tick":18446744073709551615})", R"(ok {"tick":18446744073709551615})"},
        {R"({"t\u0069ck":7})", R"(ok {"tick":7})"},
        {R"({"Tick":1,"tick":2,"Tick":3})", R"(ok {"tick":2})"},
    });
}

TEST(GetUpdatesReading, RefusedBodies) {
    expect_rows<GetUpdates>({
        {"{}", "err missing field `tick` at line 1 column 2"},
        {R"({"tick":1,"tick":2})", "err duplicate field `tick` at line 1 column 16"},
        {"{\"tick\":1,\"tick\"  :2}", "err duplicate field `tick` at line 1 column 18"},
        {"[]",
         "err invalid length 0, expected struct GetUpdates with 1 element at line 1 column 2"},
        {"[5,6]", "err trailing characters at line 1 column 4"},
        {"[5,]", "err trailing comma at line 1 column 4"},
        {"[5,", "err trailing characters at line 1 column 3"},
        {"[5", "err EOF while parsing a list at line 1 column 2"},
        {R"({"tick":5,})", "err trailing comma at line 1 column 11"},
        {R"({"tick":-1})", "err invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {R"({"tick":1.5})",
         "err invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
        {R"({"tick":1.0})",
         "err invalid type: floating point `1`, expected u64 at line 1 column 11"},
        {R"({"tick":null})", "err invalid type: null, expected u64 at line 1 column 12"},
        {R"({"tick":"5"})", "err invalid type: string \"5\", expected u64 at line 1 column 11"},
        {R"({"tick":true})", "err invalid type: boolean `true`, expected u64 at line 1 column 12"},
        {R"({"tick":{}})", "err invalid type: map, expected u64 at line 1 column 8"},
        {R"({"tick":18446744073709551616})",
         "err invalid type: floating point `18446744073709552000`, expected u64 at line 1 column "
         "28"},
        {"", "err EOF while parsing a value at line 1 column 0"},
        {"  \n ", "err EOF while parsing a value at line 2 column 1"},
        {R"({"tick":5} x)", "err trailing characters at line 1 column 12"},
        {R"("abc")",
         "err invalid type: string \"abc\", expected struct GetUpdates at line 1 column 5"},
        {R"({"tick":null,"tick":1})", "err invalid type: null, expected u64 at line 1 column 12"},
        {R"({"extra":[1,2]})", "err missing field `tick` at line 1 column 15"},
    });
}

// The request and the position inside it choose their form independently, which gives the four
// combinations that share one expected text. The last row takes x and y to the two ends of i32.
TEST(GetWorldReading, AcceptedForms) {
    const std::string expected = R"(ok {"position":{"x":1,"y":2,"z":3}})";
    expect_rows<GetWorld>({
        {R"({"position":[1,2,3]})", expected},
        {"[[1,2,3]]", expected},
        {R"({"position":{"z":3,"y":2,"x":1}})", expected},
        {R"([{"x":1,"y":2,"z":3}])", expected},
        {R"({"position":{"x":-2147483648,"y":2147483647,"z":0}})",
         R"(ok {"position":{"x":-2147483648,"y":2147483647,"z":0}})"},
    });
}

// The i32 limits are tested one step outside on both sides. A position with two elements is a
// length error at its closing bracket, column 17, but one with four fails as trailing characters
// at the fourth, column 20. The missing `z` is reported at the inner closing brace, column 25,
// before the outer object ends.
TEST(GetWorldReading, RefusedBodies) {
    expect_rows<GetWorld>({
        {R"({"position":{"x":1,"y":2}})", "err missing field `z` at line 1 column 25"},
        {R"({"position":{"x":2147483648,"y":2,"z":3}})",
         "err invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
        {R"({"position":{"x":-2147483649,"y":2,"z":3}})",
         "err invalid value: integer `-2147483649`, expected i32 at line 1 column 28"},
        {R"({"position":{"x":-0,"y":2,"z":3}})",
         "err invalid type: floating point `-0`, expected i32 at line 1 column 19"},
        {R"({"position":{"x":1,"y":2,"x":3,"z":4}})",
         "err duplicate field `x` at line 1 column 28"},
        {"5", "err invalid type: integer `5`, expected struct GetWorld at line 1 column 1"},
        {R"({"position":[1,2]})",
         "err invalid length 2, expected struct Position with 3 elements at line 1 column 17"},
        {R"({"position":[1,2,3,4]})", "err trailing characters at line 1 column 20"},
        {R"({"position":null})",
         "err invalid type: null, expected struct Position at line 1 column 16"},
    });
}

// In array form the block comes first and the position second; in object form the keys may come in
// either order. Block ids are unsigned, so 4294967295 is accepted although it would not fit a
// coordinate.
TEST(PostBlockReading, AcceptedForms) {
    expect_rows<PostBlock>({
        {"[[4,[[1]]],[12,-3,5]]",
         R"(ok {"block":{"id":4,"effects":[{"id":1}]},"position":{"x":12,"y":-3,"z":5}})"},
        // Equal ids collapse, order is not kept, and an effect may use either form.
        {R"({"block":{"id":1,"effects":[{"id":2},{"id":2},[2],[1]]},"position":[0,0,0]})",
         R"(ok {"block":{"id":1,"effects":[{"id":1},{"id":2}]},"position":{"x":0,"y":0,"z":0}})"},
        {R"({"position":[0,0,0],"block":{"effects":[],"id":4294967295}})",
         R"(ok {"block":{"id":4294967295,"effects":[]},"position":{"x":0,"y":0,"z":0}})"},
    });
}

// A number of the wrong type is consumed before it is refused, so the effect 5 reports its own
// column, 29. A wrong map is refused ahead of its brace, so `effects` given as {} reports column
// 27, the colon. The second "block" fails at its key, column 57, before its unsuitable value 1 is
// looked at.
TEST(PostBlockReading, RefusedBodies) {
    expect_rows<PostBlock>({
        {"{}", "err missing field `block` at line 1 column 2"},
        {R"({"block":{"id":3},"position":{"x":0,"y":0,"z":0}})",
         "err missing field `effects` at line 1 column 17"},
        {R"({"block":{"id":3,"effects":{}},"position":[0,0,0]})",
         "err invalid type: map, expected a sequence at line 1 column 27"},
        {R"({"block":{"id":4294967296,"effects":[]},"position":[0,0,0]})",
         "err invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
        {R"({"block":{"id":1,"effects":[5]},"position":[0,0,0]})",
         "err invalid type: integer `5`, expected struct Effect at line 1 column 29"},
        {R"({"block":{"id":1,"effects":[{"id":-1}]},"position":[0,0,0]})",
         "err invalid value: integer `-1`, expected u32 at line 1 column 36"},
        {R"({"block":{"id":1,"effects":[]},"position":[0,0,0],"block":1})",
         "err duplicate field `block` at line 1 column 57"},
        {"[[1,[]]]",
         "err invalid length 1, expected struct PostBlock with 2 elements at line 1 column 8"},
    });
}

// Pins the text a client sends: no spaces, fields in a fixed order and the object form throughout,
// although the reader would take arrays as well.
TEST(RequestWriting, ClientBodiesAreCompactObjects) {
    EXPECT_EQ(to_json(GetWorld{Position{12, -3, 5}}), R"({"position":{"x":12,"y":-3,"z":5}})");
    EXPECT_EQ(to_json(GetUpdates{1234}), R"({"tick":1234})");
    EXPECT_EQ(to_json(PostBlock{Block{4, {Effect{1}}}, Position{12, -3, 5}}),
              R"({"block":{"id":4,"effects":[{"id":1}]},"position":{"x":12,"y":-3,"z":5}})");
}

}  // namespace
}  // namespace trelvik

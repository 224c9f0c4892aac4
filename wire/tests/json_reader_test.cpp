// The reading rules every record shares: JSON-text faults, value descriptions, numbers, error
// points, skipping, defaulted fields and tagged values.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "wire/json_reader.hpp"
#include "wire/requests.hpp"

namespace trelvik {
namespace {

// One table row. In some tables `body` is a whole document and `expected` the whole outcome; in
// the value description tables both are fragments, and the test builds the document and the
// message around them.
struct Row {
    std::string body;
    std::string expected;
};

// GetUpdates has a single u64 field, which makes it a small carrier for rules that are not its
// own. The error text includes line and column, so comparing it checks the message and the point
// together.
std::string get_updates(std::string_view body) {
    const auto result = GetUpdates::deserialize(body);
    if (!result) return "err " + result.error().text();
    return "ok " + std::to_string(result->tick);
}

// The body is printed on a mismatch because the rows share one source line, and the loop goes on
// to the rows after it.
void expect_get_updates(const std::vector<Row>& rows) {
    for (const Row& row : rows)
        EXPECT_EQ(get_updates(row.body), row.expected) << row.body;
}

// When a body ends too soon, the column is its length in bytes: `{"tick":` gives 8. An unexpected
// byte is mostly reported at its own column, counted from 1: the x in `{"tick":x}` gives 9, and a
// trailing comma is reported at the bracket that follows it.
TEST(JsonTextFaults, EachMessageAtItsPoint) {
    expect_get_updates({
        {"", "err EOF while parsing a value at line 1 column 0"},
        {R"({"tick":)", "err EOF while parsing a value at line 1 column 8"},
        {R"({"tick":5,)", "err EOF while parsing a value at line 1 column 10"},
        {R"({"zz":[1,)", "err EOF while parsing a value at line 1 column 9"},
        {R"({"tick":5)", "err EOF while parsing an object at line 1 column 9"},
        {R"({"tick")", "err EOF while parsing an object at line 1 column 7"},
        {R"({"zz":{"a":1,)", "err EOF while parsing an object at line 1 column 13"},
        {"[5", "err EOF while parsing a list at line 1 column 2"},
        {R"({"zz":[1)", "err EOF while parsing a list at line 1 column 8"},
        {R"({"ti)", "err EOF while parsing a string at line 1 column 4"},
        {R"({"tick":"5)", "err EOF while parsing a string at line 1 column 10"},
        {R"({"tick" 5})", "err expected `:` at line 1 column 9"},
        {R"({"tick":5 "x":1})", "err expected `,` or `}` at line 1 column 11"},
        {R"({"zz":[1 2],"tick":5})", "err expected `,` or `]` at line 1 column 10"},
        {R"({5:1})", "err key must be a string at line 1 column 2"},
        {R"({,"tick":5})", "err key must be a string at line 1 column 2"},
        {R"({"zz":{"a":1,2:3}})", "err key must be a string at line 1 column 14"},
        {R"({"tick":5,})", "err trailing comma at line 1 column 11"},
        {R"({"zz":[1,],"tick":5})", "err trailing comma at line 1 column 10"},
        {R"({"zz":{"a":1,},"tick":5})", "err trailing comma at line 1 column 14"},
        {R"({"tick":x})", "err expected value at line 1 column 9"},
        {R"({"zz":+1,"tick":5})", "err expected value at line 1 column 7"},
        {R"({"zz":[,1],"tick":5})", "err expected value at line 1 column 8"},
        {R"({"tick":nul})", "err expected ident at line 1 column 12"},
        {R"({"zz":tru,"tick":5})", "err expected ident at line 1 column 10"},
        {R"({"tick":nul)", "err EOF while parsing a value at line 1 column 11"},
        // The end of the body inside a number read for a field is the end of a value; inside a
        // skipped number it makes the number malformed.
        {R"({"tick":-)", "err EOF while parsing a value at line 1 column 9"},
        {R"({"tick":1.)", "err EOF while parsing a value at line 1 column 10"},
        {R"({"tick":1e+)", "err EOF while parsing a value at line 1 column 11"},
        {R"({"tick":5,"zz":1.)", "err invalid number at line 1 column 17"},
        {R"({"tick":01})", "err invalid number at line 1 column 10"},
        {R"({"tick":-x})", "err invalid number at line 1 column 10"},
        {R"({"tick":1.e5})", "err invalid number at line 1 column 11"},
        {R"({"tick":1e})", "err invalid number at line 1 column 11"},
        {R"({"zz":1.,"tick":5})", "err invalid number at line 1 column 9"},
        {R"({"zz":-,"tick":5})", "err invalid number at line 1 column 8"},
        {R"({"zz":1e+,"tick":5})", "err invalid number at line 1 column 10"},
        {R"({"tick":1e309})", "err number out of range at line 1 column 13"},
        {R"({"tick":-1.5e400})", "err number out of range at line 1 column 16"},
        {"{\"tick\":1" + std::string(400, '0') + "}",
         "err number out of range at line 1 column 409"},
        {R"({"tick":"\x"})", "err invalid escape at line 1 column 11"},
        {R"({"tick":"\u12G4"})", "err invalid escape at line 1 column 14"},
        {R"({"zz":"\q","tick":5})", "err invalid escape at line 1 column 9"},
        {"{\"ti\xffk\":5}", "err invalid unicode code point at line 1 column 7"},
        {"{\"tick\":\"\xc3\"}", "err invalid unicode code point at line 1 column 11"},
        {"{\"tick\":\"\xed\xa0\x80\"}", "err invalid unicode code point at line 1 column 13"},
        {R"({"\udc00":5})", "err lone leading surrogate in hex escape at line 1 column 8"},
        {R"({"\ud800\u0041":5})", "err lone leading surrogate in hex escape at line 1 column 14"},
        {R"({"\ud800":5})", "err unexpected end of hex escape at line 1 column 9"},
        {R"({"\ud800\n":5})", "err unexpected end of hex escape at line 1 column 10"},
        {"{\"ti\tck\":5}",
         "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
        {"{\"tick\":5,\"x\":\"\n\"}",
         "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
         "15"},
        {R"({"tick":5} x)", "err trailing characters at line 1 column 12"},
        {R"({"tick":5}{})", "err trailing characters at line 1 column 11"},
    });
}

// The reader has no field `zz`, so its value is skipped. The same bytes in a key or in the value
// of tick are errors in the test above. Reading the 5 afterwards shows that the skip stopped at
// the right byte.
TEST(JsonTextFaults, SkippedValuesAreScannedNotJudged) {
    // A skipped string's UTF-8 and surrogate pairing are not looked at; its escapes still must be
    // well-formed, and a skipped number need not fit a double.
    expect_get_updates({
        {"{\"zz\":\"a\xff\xed\xa0\x80\",\"tick\":5}", "ok 5"},
        {R"({"zz":"\udc00\ud800","tick":5})", "ok 5"},
        {R"({"zz":1e999999,"tick":5})", "ok 5"},
        {R"({"zz":{"k\u00e9":[true,false,null,-0.5e-3,"\"\\\/\b\f\n\r\t"]},"tick":5})", "ok 5"},
    });
}

// A line feed starts a new line at column 0, and a carriage return is an ordinary byte. Column 0
// therefore means that nothing on the line has been consumed, as with the sequence refused before
// its `[`. Each é takes two bytes, so the string in `{"tick":"éé"` ends at column 9 + 4 + 1 = 14.
TEST(ErrorPoint, LinesCountLineFeedsAndColumnsCountBytes) {
    expect_get_updates({
        {"\n\n  {\"tick\":-1}",
         "err invalid value: integer `-1`, expected u64 at line 3 column 12"},
        {"{\n\"tick\":\n[1]}", "err invalid type: sequence, expected u64 at line 3 column 0"},
        {"{\"tick\":5}\n", "ok 5"},
        {"{\"tick\":5}\n\nx", "err trailing characters at line 3 column 1"},
        {"{\"tick\":\"\xc3\xa9\xc3\xa9\"\n}",
         "err invalid type: string \"éé\", expected u64 at line 1 column 14"},
        {"{\r\n\"tick\":1,\r\n\"tick\"\r\n:2}", "err duplicate field `tick` at line 4 column 0"},
    });
}

TEST(ValueDescriptions, FloatsInShortestPlainDecimal) {
    // Integer literals too large for 64 bits are described as floats, as is `-0`, whose sign an
    // integer would lose. `-9223372036854775809` is one below the smallest signed 64-bit value.
    // `1e-400` underflows to zero without an error, while `1e309` above is out of range.
    const Row rows[] = {
        {"1.5", "1.5"},
        {"1.0", "1"},
        {"1e3", "1000"},
        {"-0", "-0"},
        {"-0.0", "-0"},
        {"0.1", "0.1"},
        {"1E-7", "0.0000001"},
        {"-2.5e+2", "-250"},
        {"1.25e21", "1250000000000000000000"},
        {"123456789012345678901234567890", "123456789012345680000000000000"},
        {"-9223372036854775809", "-9223372036854776000"},
        {"1e-400", "0"},
        {"-1e-400", "-0"},
        {"5e-324", "0." + std::string(323, '0') + "5"},
        {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0')},
    };
    for (const Row& row : rows) {
        // The prefix `{"tick":` is 8 bytes long, so adding the literal's length gives the column
        // of its last byte.
        EXPECT_EQ(get_updates("{\"tick\":" + row.body + "}"),
                  "err invalid type: floating point `" + row.expected +
                      "`, expected u64 at line 1 column " + std::to_string(8 + row.body.size()))
            << row.body;
    }
}

TEST(ValueDescriptions, StringsEscapeQuotesBackslashesAndInvisibleCharacters) {
    const Row rows[] = {
        {R"(plain é 中 😀)", R"(plain é 中 😀)"},
        {R"(q\"b\\s\/)", R"(q\"b\\s/)"},
        {R"(\t\n\r\u0000)", R"(\t\n\r\0)"},
        {R"(\b\f\u001b\u007f\u0085)", R"(\u{8}\u{c}\u{1b}\u{7f}\u{85})"},
        {R"(a\u200bb\u2028\ufeff\u00ad)", R"(a\u{200b}b\u{2028}\u{feff}\u{ad})"},
        {R"(\ue000\udbff\udfff)", R"(\u{e000}\u{10ffff})"},
        {R"(\ud83d\ude00)", "😀"},
    };
    for (const Row& row : rows) {
        const std::string body = "{\"tick\":\"" + row.body + "\"}";
        // The type error comes after the whole string has been read, so its point is the closing
        // quote, one byte before the final brace. The size counts bytes, which matters for the
        // rows with é, 中 and the emoji.
        EXPECT_EQ(get_updates(body), "err invalid type: string \"" + row.expected +
                                         "\", expected u64 at line 1 column " +
                                         std::to_string(body.size() - 1))
            << row.body;
    }
}

TEST(Skipping, NestingOfAnyDepthWithoutRecursion) {
    // Half of the levels are arrays and half are objects, 100000 of each, so both kinds of closing
    // bracket are matched. A reader that made one nested call per level would be likely to exhaust
    // the stack here.
    const std::size_t depth = 200000;
    std::string nested;
    for (std::size_t i = 0; i < depth / 2; ++i)
        nested += "[";
    for (std::size_t i = 0; i < depth / 2; ++i)
        nested += "{\"k\":";
    nested += "1";
    for (std::size_t i = 0; i < depth / 2; ++i)
        nested += "}";
    for (std::size_t i = 0; i < depth / 2; ++i)
        nested += "]";
    EXPECT_EQ(get_updates("{\"zz\":" + nested + ",\"tick\":5}"), "ok 5");

    // Dropping the last `]` leaves the outermost array open. The comma and `"tick"` then pass as
    // one more element, and the first fault is the colon, third byte from the end, hence the size
    // minus 2.
    const std::string unbalanced =
        "{\"zz\":" + nested.substr(0, nested.size() - 1) + ",\"tick\":5}";
    EXPECT_EQ(get_updates(unbalanced),
              "err expected `,` or `]` at line 1 column " + std::to_string(unbalanced.size() - 2));
    // Ending right after `[` counts as the end of a list, whereas ending after a comma, as in
    // `{"zz":[1,`, counts as the end of a value.
    const std::string cut = "{\"zz\":" + std::string(depth, '[');
    EXPECT_EQ(get_updates(cut),
              "err EOF while parsing a list at line 1 column " + std::to_string(cut.size()));
}

// A record with a defaulted last field, as the configuration records have.
struct Sample {
    std::uint32_t a = 0;
    std::string b;
    // No row below sends 7 for c, so a 7 in the outcome shows that this initial value was kept.
    std::int32_t c = 7;
};

constexpr std::string_view kSampleFields[] = {"a", "b", "c"};
// The last argument is a bit mask by field index: 0b100 sets bit 2, which is c. It has to follow
// the order of the names, as do the index tests in read_sample.
constexpr RecordShape kSampleShape{"struct Sample", "struct Sample with 3 elements", kSampleFields,
                                   0b100};

// Gives the three fields separated by spaces, so `[1,"x"]` becomes `ok 1 x 7`, with c taken from
// Sample.
std::string read_sample(std::string_view body) {
    const auto result = read_body(body, [](JsonReader& in) {
        Sample sample;
        read_record(in, kSampleShape, [&](JsonReader& r, std::size_t field) {
            if (field == 0)
                sample.a = r.read_u32();
            else if (field == 1)
                sample.b = r.read_string();
            else
                sample.c = r.read_i32();
        });
        return sample;
    });
    if (!result) return "err " + result.error().text();
    return "ok " + std::to_string(result->a) + " " + result->b + " " + std::to_string(result->c);
}

TEST(Records, DefaultedFieldsMayBeAbsentOrLeftOut) {
    // A record may be an object with keys in any order or an array read by position, where c can
    // be left off the end. Too few elements give an invalid length, reported at the closing
    // bracket; a fourth element counts as trailing characters. An explicit null is not the same as
    // an absent field, so it is refused for c as well.
    const Row rows[] = {
        {R"({"a":1,"b":"x"})", "ok 1 x 7"},
        {R"({"c":-2,"b":"x","a":1})", "ok 1 x -2"},
        {R"([1,"x"])", "ok 1 x 7"},
        {R"([1,"x",3])", "ok 1 x 3"},
        {R"([1])",
         "err invalid length 1, expected struct Sample with 3 elements at line 1 column 3"},
        {R"([1,"x",3,4])", "err trailing characters at line 1 column 10"},
        {R"([1,"x",])", "err trailing comma at line 1 column 8"},
        {R"({"a":1})", "err missing field `b` at line 1 column 7"},
        {R"({"b":"x","c":1})", "err missing field `a` at line 1 column 15"},
        {R"({"a":1,"b":"x","c":null})", "err invalid type: null, expected i32 at line 1 column 23"},
        {R"({"a":1,"b":5})",
         "err invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"a":1,"b":"x","c":1,"c":2})", "err duplicate field `c` at line 1 column 24"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(read_sample(row.body), row.expected) << row.body;
}

// A Unit case is written as bare text or as an object whose value is null; a Newtype case needs
// the object form with its payload. The order matters, since read_variant returns an index into
// this table and errors list the names in the same order.
constexpr VariantCase kMotion[] = {
    {"Still", VariantKind::Unit}, {"Moving", VariantKind::Newtype}, {"Turning", VariantKind::Unit}};

// Reads a list of tagged values; a newtype payload is a u32.
std::string read_motions(std::string_view body, std::span<const VariantCase> cases = kMotion) {
    const auto result = read_body(body, [&](JsonReader& in) {
        std::string seen;
        read_sequence(in, [&](JsonReader& r) {
            // Declared per element, so a payload cannot carry over from one tagged value to the
            // next.
            std::uint32_t payload = 0;
            const std::size_t index =
                read_variant(r, cases, [&](JsonReader& p, std::size_t) { payload = p.read_u32(); });
            seen.append(" ").append(cases[index].name);
            // A Unit case has no payload to show, so the number is printed for Newtype alone.
            if (cases[index].kind == VariantKind::Newtype)
                seen.append("(").append(std::to_string(payload)).append(")");
        });
        return seen;
    });
    // Each entry in the text starts with its own space, so `ok` is joined without a separator, and
    // a result with no entries is just `ok`.
    return result ? "ok" + *result : "err " + result.error().text();
}

TEST(TaggedValues, TextOrSingleKeyObject) {
    // An unknown name is reported at its closing quote, but a bare `"Moving"` further on: in
    // `["Moving", "Still"]` the name ends at column 9 and the error is at 11, past the comma and
    // the space. A tagged object holds exactly one key, so an empty one fails at its brace and a
    // second key at the comma before it.
    const Row rows[] = {
        {R"(["Still",{"Turning":null},{ "Moving" : 5 }])", "ok Still Turning Moving(5)"},
        {R"(["Moving"])",
         "err invalid type: unit variant, expected newtype variant at line 1 column 10"},
        {R"(["Moving", "Still"])",
         "err invalid type: unit variant, expected newtype variant at line 1 column 11"},
        {R"({"x":["Moving"]})", "err invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"Jumping":null}])",
         "err unknown variant `Jumping`, expected one of `Still`, `Moving`, `Turning` at line 1 "
         "column 11"},
        {R"(["still"])",
         "err unknown variant `still`, expected one of `Still`, `Moving`, `Turning` at line 1 "
         "column 8"},
        {R"([{}])", "err expected value at line 1 column 3"},
        {R"([5])", "err expected value at line 1 column 2"},
        {R"([null])", "err expected value at line 1 column 2"},
        {R"([{5:null}])",
         "err invalid type: integer `5`, expected variant identifier at line 1 column 3"},
        {R"([{"Still":{}}])", "err invalid type: map, expected unit at line 1 column 10"},
        {R"([{"Still":null,"Turning":null}])", "err expected value at line 1 column 15"},
        {R"([{"Still":null)", "err EOF while parsing an object at line 1 column 14"},
        {R"([{"Still")", "err EOF while parsing an object at line 1 column 9"},
        {R"([{"Moving":"5"}])", "err invalid type: string \"5\", expected u32 at line 1 column 14"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(read_motions(row.body), row.expected) << row.body;
    // The spans keep the first one or two cases. A single name stands alone, two are joined by
    // `or`, and the full table of three gives the `one of` form in the rows above.
    EXPECT_EQ(read_motions(R"(["Jumping"])", std::span(kMotion, 1)),
              "err unknown variant `Jumping`, expected `Still` at line 1 column 10");
    EXPECT_EQ(read_motions(R"(["Jumping"])", std::span(kMotion, 2)),
              "err unknown variant `Jumping`, expected `Still` or `Moving` at line 1 column 10");
}

}  // namespace
}  // namespace trelvik

// Loading the three files: what each one yields, and the messages of the files that cannot be
// loaded.
#include <gtest/gtest.h>

#include <string>

#include "block/block_information.hpp"
#include "conf_record_json.hpp"
#include "effect/effect_information.hpp"
#include "temp_tree.hpp"
#include "template/template.hpp"

namespace trelvik {
namespace {

using testing::TempTree;

// The text of the ConfigError thrown by `load`, or "(loaded)" if it returns. That marker matches
// none of the expected messages, so a load that wrongly succeeds shows up as a plain text
// mismatch. An exception of another type is not caught and fails the test by itself.
template <class Load>
std::string load_error(Load load) {
    try {
        load();
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(loaded)";
}

// Records come in two forms: an object with its keys in any order, or an array whose places stand
// for the fields. So [4,"W"] is id 4 and symbol "W" with an empty component list, and Growing
// [5,2,10] sets max_height 5, leaf_range 2 and leaf_block 10. The last block carries the largest
// 32-bit id and an empty symbol, and both are accepted.
TEST(LoadBlockInformation, ReadsEveryFormAndSkipsUnknownKeys) {
    TempTree tree;
    tree.write("conf/block_information.json",
               "\r\n{\"blocks\":[\n"
               "  [4,\"W\"],\n"
               "  {\"symbol\":\"T\",\"extra\":{\"deep\":[[{\"x\":null}],1.5e3,\"s\"]},\"id\":9},\n"
               "  [5,\"G\",[\"Grass\",{\"Fire\":null},{\"Growing\":[5,2,10]}]],\n"
               "  {\"id\":4294967295,\"symbol\":\"\",\"components\":[{\"Spreading\":"
               "{\"block_ids\":[9,10],\"effect_id\":1,\"range\":-1}}]}\n"
               "]}\t \n");
    // "sub" has no conf of its own, so the load also has to climb one folder.
    tree.enter("sub");
    EXPECT_EQ(testing::conf_json(load_block_information()),
              "{\"blocks\":["
              "{\"id\":4,\"symbol\":\"W\",\"components\":[]},"
              "{\"id\":9,\"symbol\":\"T\",\"components\":[]},"
              "{\"id\":5,\"symbol\":\"G\",\"components\":[\"Grass\",\"Fire\","
              "{\"Growing\":{\"max_height\":5,\"leaf_range\":2,\"leaf_block\":10}}]},"
              "{\"id\":4294967295,\"symbol\":\"\",\"components\":[{\"Spreading\":"
              "{\"range\":-1,\"effect_id\":1,\"block_ids\":[9,10]}}]}]}");
}

// The messages are compared whole, position included. Columns count from one: in {"blocks":[]} x
// the object takes columns 1 to 13 and the space column 14, so the stray character is reported at
// 15.
TEST(LoadBlockInformation, FaultsOfTheTextAreUnparsable) {
    struct Case {
        const char* file;
        const char* read_error;
    };
    // A rejected number is reported at its last character: -1 fills columns 18 and 19 and gives
    // 19, while 4294967296, one past the largest u32, fills 18 to 27 and gives 27. A duplicate key
    // is reported at its closing quote, before its value is read. A byte-order mark passes the
    // UTF-8 check but is not JSON whitespace, so it is a parse error, as is a form feed after the
    // object.
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"blocks\":[]}", "expected value at line 1 column 1"},
        {"{\"blocks\":[]} x", "trailing characters at line 1 column 15"},
        {"{\"blocks\":[]}\f", "trailing characters at line 1 column 14"},
        {"{\"blocks\":[]}{}", "trailing characters at line 1 column 14"},
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"symbol\":\"b\"}]}",
         "duplicate field `symbol` at line 1 column 40"},
        {"{\"blocks\":[],\"blocks\":[]}", "duplicate field `blocks` at line 1 column 21"},
        {"{\"blocks\":[{\"id\":-1,\"symbol\":\"a\"}]}",
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {"{\"blocks\":[{\"id\":4294967296,\"symbol\":\"a\"}]}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {"{\"blocks\":[{\"id\":1.0,\"symbol\":\"a\"}]}",
         "invalid type: floating point `1`, expected u32 at line 1 column 20"},
        {"{\"blocks\":[{\"symbol\":\"a\"}]}", "missing field `id` at line 1 column 25"},
        {"{\"blocks\":[[1]]}",
         "invalid length 1, expected struct BlockType with 3 elements at line 1 column 14"},
        {"{\"blocks\":[[1,\"a\",[],2]]}", "trailing characters at line 1 column 22"},
        {"{}", "missing field `blocks` at line 1 column 2"},
        // Components: a record variant needs its record, a unit variant takes only null, and
        // the object holds exactly one known variant.
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"components\":[\"Growing\"]}]}",
         "invalid type: unit variant, expected newtype variant at line 1 column 56"},
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"components\":[{\"Fire\":{}}]}]}",
         "invalid type: map, expected unit at line 1 column 54"},
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"components\":[{\"Smoke\":null}]}]}",
         "unknown variant `Smoke`, expected one of `Flowing`, `Growing`, `Fire`, `Spreading`, "
         "`Burning`, `Grass` at line 1 column 54"},
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"components\":[{\"Fire\":null,\"Grass\":null}]}]"
         "}",
         "expected value at line 1 column 59"},
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"components\":[{}]}]}",
         "expected value at line 1 column 48"},
        {"{\"blocks\":[{\"id\":1,\"symbol\":\"a\",\"components\":[{\"Growing\":{\"max_height\":1,"
         "\"leaf_range\":1}}]}]}",
         "missing field `leaf_block` at line 1 column 88"},
    };
    TempTree tree;
    tree.enter();
    // One path is rewritten for each case. This works because load_block_information reads the
    // file again on each call, unlike the process-wide values, which keep their first result.
    for (const Case& c : cases) {
        tree.write("conf/block_information.json", c.file);
        EXPECT_EQ(load_error(load_block_information),
                  std::string("Can't parse conf/block_information.json: ") + c.read_error)
            << c.file;
    }
}

TEST(LoadBlockInformation, InvalidUtf8IsMissingEvenWhereTheReaderWouldSkipIt) {
    // The bad bytes sit in the value of an unknown key, which the parser would pass over. The
    // UTF-8 check covers the whole text before parsing, so the message begins "Missing" and not
    // "Can't parse". Offsets count from zero: {"skipped":" is 12 bytes long, so the first bad byte
    // is at 12.
    TempTree tree;
    tree.write("conf/block_information.json", "{\"skipped\":\"\xC0\xAF\",\"blocks\":[]}");
    tree.enter();
    EXPECT_EQ(load_error(load_block_information),
              "Missing conf/block_information.json: not valid UTF-8 (byte offset 12)");
}

// The first effect is in object form and the second in array form without components, which must
// give an empty list.
TEST(LoadEffectInformation, ReadsTheEffectTypes) {
    TempTree tree;
    tree.write(
        "conf/effect_information.json",
        "{\"effects\":[{\"id\":1,\"symbol\":\"b\",\"components\":[\"Burning\",{\"Spreading\":"
        "{\"range\":1,\"effect_id\":1,\"block_ids\":[9,10]}}]},[2,\"c\"]]}");
    tree.enter();
    const EffectInformation information = load_effect_information();
    // An assertion that stops the test, because the lines below index both elements.
    ASSERT_EQ(information.effects.size(), 2u);
    EXPECT_EQ(information.effects[0], (EffectType{1, "b", {Burning{}, Spreading{1, 1, {9, 10}}}}));
    EXPECT_EQ(information.effects[1], (EffectType{2, "c", {}}));
}

TEST(LoadEffectInformation, MessagesNameTheEffectFile) {
    TempTree tree;
    tree.enter();
    // The empty conf folder ends the search here, so the fault is the absent file and not a failed
    // search.
    tree.make_folder("conf");
    EXPECT_EQ(load_error(load_effect_information),
              "Missing conf/effect_information.json: No such file or directory");
    tree.write("conf/effect_information.json", "{\"effects\":[[1]]}");
    EXPECT_EQ(load_error(load_effect_information),
              "Can't parse conf/effect_information.json: invalid length 1, expected struct "
              "EffectType with 3 elements at line 1 column 15");
    // The top-level record may be an array too, and then needs one element for its one field. An
    // empty array is therefore a wrong length, not a wrong type.
    tree.write("conf/effect_information.json", "[]");
    EXPECT_EQ(load_error(load_effect_information),
              "Can't parse conf/effect_information.json: invalid length 0, expected struct "
              "EffectInformation with 1 element at line 1 column 2");
}

// The third entry replaces the first as a whole; nothing is merged. The held "hut" has z_offset 0,
// the default for the place its array form leaves out, and not the -1 of the earlier "hut". Three
// entries thus give a map of two.
TEST(LoadTemplates, LaterTemplateOfTheSameNameIsHeld) {
    TempTree tree;
    tree.write("conf/templates.json",
               "{\"templates\":["
               "{\"name\":\"hut\",\"z_offset\":-1,\"layers\":[[\"WW\",\"WW\"],[\"T \",\" T\"]]},"
               "{\"name\":\"pool\",\"layers\":[]},"
               "[\"hut\",[[\"X\"]]]]}");
    tree.enter("a/b");
    const TemplateMap templates = load_templates();
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates.at("hut"), (Template{"hut", {{"X"}}, 0}));
    EXPECT_EQ(templates.at("pool"), (Template{"pool", {}, 0}));
}

TEST(LoadTemplates, MessagesNameTheTemplatesFile) {
    TempTree tree;
    tree.enter();
    // 2147483648 is one more than the largest i32. Its ten digits fill columns 55 to 64, and the
    // error names the last of them.
    tree.write("conf/templates.json",
               "{\"templates\":[{\"name\":\"t\",\"layers\":[[\"a\"]],"
               "\"z_offset\":2147483648}]}");
    EXPECT_EQ(load_error(load_templates),
              "Can't parse conf/templates.json: invalid value: integer `2147483648`, expected "
              "i32 at line 1 column 64");
    // The 0xff byte is the 40th of the file, which is offset 39. No z_offset is given this time,
    // so the encoding is the one fault left to report.
    tree.write("conf/templates.json",
               "{\"templates\":[{\"name\":\"t\",\"layers\":[[\"a\xff\"]]}]}");
    EXPECT_EQ(load_error(load_templates),
              "Missing conf/templates.json: not valid UTF-8 (byte offset 39)");
}

}  // namespace
}  // namespace trelvik

// Reading a configuration file's text: everything that must give the "Missing" message.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "conf/conf_file.hpp"
#include "conf/once_value.hpp"
#include "temp_tree.hpp"

namespace trelvik {
namespace {

using testing::TempTree;

std::string read_error(std::string_view file_name) {
    try {
        read_conf_text(file_name);
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(read)";
}

TEST(ReadConfText, ReadsTheWholeFileFromTheFoundFolder) {
    TempTree tree;
    std::string text = "{\"templates\":[]}\n";
    text += std::string(200000, ' ');  // more than one read's worth
    tree.write("conf/templates.json", text);
    tree.enter("deeper");
    EXPECT_EQ(read_conf_text("templates.json"), text);
}

// The nearer conf is used even when a farther one has the file.
TEST(ReadConfText, NearerConfLackingTheFileIsMissing) {
    TempTree tree;
    tree.write("conf/templates.json", "{\"templates\":[]}");
    tree.make_folder("a/conf");
    tree.enter("a");
    EXPECT_EQ(read_error("templates.json"),
              "Missing conf/templates.json: No such file or directory");
}

TEST(ReadConfText, PlainFileNamedConfIsMissing) {
    TempTree tree;
    tree.write("conf/templates.json", "{\"templates\":[]}");
    tree.write("a/conf", "{\"templates\":[]}");
    tree.enter("a");
    EXPECT_EQ(read_error("templates.json"), "Missing conf/templates.json: Not a directory");
}

TEST(ReadConfText, FolderInPlaceOfTheFileIsMissing) {
    TempTree tree;
    tree.make_folder("conf/effect_information.json");
    tree.enter();
    EXPECT_EQ(read_error("effect_information.json"),
              "Missing conf/effect_information.json: Is a directory");
}

TEST(ReadConfText, InvalidUtf8IsMissingNotUnparsable) {
    TempTree tree;
    tree.write("conf/block_information.json", "{\"blocks\":[{\"id\":1,\"symbol\":\"\xff\"}]}");
    tree.enter();
    EXPECT_EQ(read_error("block_information.json"),
              "Missing conf/block_information.json: not valid UTF-8 (byte offset 29)");
}

TEST(ReadConfText, SearchFailureKeepsItsOwnMessage) {
    TempTree tree;
    if (tree.conf_above()) GTEST_SKIP() << "a folder above the temporary tree holds conf";
    tree.enter();
    EXPECT_EQ(read_error("templates.json"), "Unable to find conf file templates.json");
}

TEST(FirstInvalidUtf8, FindsTheFirstByteOutsideWellFormedUtf8) {
    struct Case {
        std::string text;
        std::optional<std::size_t> offset;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"plain {\"a\":1}\t\r\n", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},                        // a byte-order mark is UTF-8
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", std::nullopt},  // 2, 3 and 4 byte forms
        {"\xF4\x8F\xBF\xBF", std::nullopt},                      // U+10FFFF
        {"ab\xFF", 2},
        {"a\x80", 1},             // continuation byte without a lead
        {"\xC0\xAF", 0},          // overlong '/'
        {"xx\xE0\x80\xAF", 2},    // overlong in three bytes
        {"\xED\xA0\x80", 0},      // surrogate U+D800
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"ok\xE2\x82", 2},        // cut short at the end
        {"\xE2\x82"
         "b",
         0},  // cut short by an ASCII byte
        {std::string("a\0\xC3", 3), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_invalid_utf8(c.text), c.offset) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace trelvik

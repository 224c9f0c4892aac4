// The configuration files kept in the repository, found from the tests folder by the same upward
// search the server makes; so no folder on the way up from there may be named conf.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "block/block_information.hpp"
#include "effect/effect_information.hpp"
#include "template/template.hpp"

namespace trelvik {
namespace {

// The UTF-8 characters of a row, each as its own text.
std::vector<std::string> characters_of(const std::string& row) {
    std::vector<std::string> characters;
    for (unsigned char byte : row) {
        if ((byte & 0xC0) != 0x80 || characters.empty()) characters.emplace_back();
        characters.back().push_back(static_cast<char>(byte));
    }
    return characters;
}

TEST(RepositoryConf, EveryValueBuilds) {
    ASSERT_NO_THROW(TEMPLATES.get());
    ASSERT_NO_THROW(BLOCK_IDS_BY_SYMBOL.get());
    ASSERT_NO_THROW(BLOCK_COMPONENTS.get());
    ASSERT_NO_THROW(EFFECT_COMPONENTS.get());
    EXPECT_FALSE(TEMPLATES.get().empty());
    EXPECT_EQ(BLOCK_COMPONENTS.get().size(),
              std::size_t{std::max_element(
                              BLOCK_INFORMATION.get().blocks.begin(),
                              BLOCK_INFORMATION.get().blocks.end(),
                              [](const BlockType& a, const BlockType& b) { return a.id < b.id; })
                              ->id} +
                  1);
    // Generation stops on a template character without a block type.
    for (const auto& [name, stamp] : TEMPLATES.get()) {
        for (const auto& layer : stamp.layers) {
            for (const auto& row : layer) {
                for (const std::string& symbol : characters_of(row)) {
                    if (symbol == " ") continue;
                    EXPECT_TRUE(BLOCK_IDS_BY_SYMBOL.get().contains(symbol))
                        << name << " uses " << symbol;
                }
            }
        }
    }
}

}  // namespace
}  // namespace trelvik

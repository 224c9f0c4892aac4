/*
 * Loads the block types from their JSON file and derives two lookups from them: components by id
 * and id by symbol. Each of the three values is a OnceValue whose builder runs on the first get().
 * Both table builders call BLOCK_INFORMATION.get(), so asking for either table loads the file if
 * that has not happened yet, and a failed load reaches their callers as a ConfigError with the
 * same message.
 */
#include "block/block_information.hpp"

#include "conf/component_json.hpp"
#include "conf/component_table.hpp"
#include "conf/conf_file.hpp"

namespace trelvik {

namespace {

constexpr std::string_view kBlockInformationFields[] = {"blocks"};
constexpr RecordShape kBlockInformationShape{
    "struct BlockInformation", "struct BlockInformation with 1 element", kBlockInformationFields};

}  // namespace

BlockType read_block_type(JsonReader& in) {
    return read_configured_type<BlockType>(in, "struct BlockType",
                                           "struct BlockType with 3 elements");
}

BlockInformation read_block_information(JsonReader& in) {
    BlockInformation information;
    // The shape has one field, so the field index carries no information and is ignored.
    read_record(in, kBlockInformationShape, [&information](JsonReader& in, std::size_t) {
        read_sequence(in, [&information](JsonReader& in) {
            information.blocks.push_back(read_block_type(in));
        });
    });
    return information;
}

ReadResult<BlockInformation> parse_block_information(std::string_view text) {
    return read_body(text, read_block_information);
}

BlockInformation load_block_information() {
    return load_conf_file("block_information.json", parse_block_information);
}

ComponentTable build_block_components_by_id() {
    return components_by_id(BLOCK_INFORMATION.get().blocks, "block");
}

BlockIdsBySymbol build_block_symbol_to_id() {
    BlockIdsBySymbol ids;
    // When two types share a symbol, the later one in the file wins, because the assignment
    // overwrites the earlier id.
    for (const BlockType& type : BLOCK_INFORMATION.get().blocks)
        ids[type.symbol] = type.id;
    return ids;
}

const OnceValue<BlockInformation> BLOCK_INFORMATION(load_block_information);
const OnceValue<ComponentTable> BLOCK_COMPONENTS(build_block_components_by_id);
const OnceValue<BlockIdsBySymbol> BLOCK_IDS_BY_SYMBOL(build_block_symbol_to_id);

}  // namespace trelvik

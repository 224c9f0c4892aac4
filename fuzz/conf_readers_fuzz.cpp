// The readers of the three configuration files, driven as pure text-to-record functions. A text
// that reads must read again, unchanged, from the compact object form of its record.
#include "../trelvik/tests/configuration/conf_record_json.hpp"
#include "block/block_information.hpp"
#include "effect/effect_information.hpp"
#include "fuzz_entry.hpp"
#include "template/template.hpp"

namespace trelvik::fuzz {
namespace {

template <auto Parse>
void read_conf(std::string_view text) {
    const auto result = Parse(text);
    if (!result) {
        require_sound_error(text, result.error());
        return;
    }
    const std::string written = testing::conf_json(result.value());
    const auto again = Parse(written);
    require(again.has_value() && again.value() == result.value());
}

const FuzzRegistration block_information('b', read_conf<parse_block_information>);
const FuzzRegistration effect_information('e', read_conf<parse_effect_information>);
const FuzzRegistration templates('t', read_conf<parse_templates>);

}  // namespace
}  // namespace trelvik::fuzz

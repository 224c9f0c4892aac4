// Every reference vector of the configuration records, read through the same parse functions as
// the loaders use.
#include <gtest/gtest.h>

#include "block/block_information.hpp"
#include "conf_record_json.hpp"
#include "conformance.hpp"
#include "template/template.hpp"

namespace trelvik {
namespace {

template <class Record>
std::string outcome(const ReadResult<Record>& result) {
    if (!result) return "err " + result.error().text();
    return "ok " + testing::conf_json(result.value());
}

TEST(ConfConformance, BlockInformation) {
    conformance::expect_all_vectors("BlockInformation", [](std::string_view body) {
        return outcome(parse_block_information(body));
    });
}

TEST(ConfConformance, Templates) {
    conformance::expect_all_vectors(
        "Templates", [](std::string_view body) { return outcome(parse_templates(body)); });
}

}  // namespace
}  // namespace trelvik

// Every reference vector of the request and reply bodies goes through our readers.
#include <gtest/gtest.h>

#include "conformance.hpp"
#include "wire/replies.hpp"
#include "wire/requests.hpp"

namespace trelvik {
namespace {

// The comma goes before each entry but the first, so an empty vector gives `[]`.
void write_json(JsonWriter& out, const std::vector<ColumnEntry>& entries) {
    out.raw('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out.raw(',');
        write_json(out, entries[i]);
    }
    out.raw(']');
}

// Writes an array rather than an object, tick first: tick 7 without updates gives `[7,[]]`.
void write_json(JsonWriter& out, const UpdatesReply& reply) {
    out.raw('[');
    out.integer(reply.tick);
    out.raw(",[");
    for (std::size_t i = 0; i < reply.updates.size(); ++i) {
        if (i != 0) out.raw(',');
        write_json(out, reply.updates[i]);
    }
    out.raw("]]");
}

// The two overloads above must be declared before this template. They sit in an unnamed namespace,
// which argument-dependent lookup does not search, so they are found from the place of definition;
// the request overloads are found through their trelvik arguments.
template <class T>
std::string outcome_of(const ReadResult<T>& result) {
    if (!result) return "err " + result.error().text();
    JsonWriter out;
    write_json(out, result.value());
    return "ok " + out.take();
}

// The name passed here selects the files: GetUpdates.jsonl and GetUpdates.hex, each with its
// `.expected` partner.
TEST(Conformance, GetUpdates) {
    conformance::expect_all_vectors("GetUpdates", [](std::string_view body) {
        return outcome_of(GetUpdates::deserialize(body));
    });
}

TEST(Conformance, GetWorld) {
    conformance::expect_all_vectors(
        "GetWorld", [](std::string_view body) { return outcome_of(GetWorld::deserialize(body)); });
}

TEST(Conformance, PostBlock) {
    conformance::expect_all_vectors("PostBlock", [](std::string_view body) {
        return outcome_of(PostBlock::deserialize(body));
    });
}

TEST(Conformance, WorldReply) {
    conformance::expect_all_vectors(
        "WorldReply", [](std::string_view body) { return outcome_of(read_world_reply(body)); });
}

TEST(Conformance, UpdatesReply) {
    conformance::expect_all_vectors(
        "UpdatesReply", [](std::string_view body) { return outcome_of(read_updates_reply(body)); });
}

}  // namespace
}  // namespace trelvik

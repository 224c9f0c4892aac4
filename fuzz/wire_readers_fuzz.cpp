// The request and reply readers. A body that reads must read again, unchanged, from the compact
// object form the value writes.
#include "fuzz_entry.hpp"
#include "wire/replies.hpp"
#include "wire/requests.hpp"

namespace trelvik::fuzz {
namespace {

// `Record` needs a static `deserialize`, a `to_json` overload and equality. Comparing values
// rather than texts lets the input differ from the written form in spacing, for example.
template <class Record>
void read_request(std::string_view body) {
    const auto result = Record::deserialize(body);
    if (!result) {
        // A refused body is a normal outcome; only its error position is checked.
        require_sound_error(body, result.error());
        return;
    }
    const std::string written = to_json(result.value());
    const auto again = Record::deserialize(written);
    // `has_value` is tested first, so a failed second read stops the run through `require` before
    // `value` is touched.
    require(again.has_value() && again.value() == result.value());
}

void read_world(std::string_view body) {
    const auto result = read_world_reply(body);
    if (!result) {
        require_sound_error(body, result.error());
        return;
    }
    // The array is put together here around `write_json` for each element: two elements give [a,b]
    // and none gives [].
    JsonWriter out;
    out.raw('[');
    for (std::size_t i = 0; i < result->size(); ++i) {
        if (i != 0) out.raw(',');
        write_json(out, (*result)[i]);
    }
    out.raw(']');
    const auto again = read_world_reply(out.text());
    require(again.has_value() && again.value() == result.value());
}

void read_updates(std::string_view body) {
    const auto result = read_updates_reply(body);
    if (!result) {
        require_sound_error(body, result.error());
        return;
    }
    // The reply is a pair of the tick and the list of updates, so tick 5 without updates is
    // written as [5,[]].
    JsonWriter out;
    out.raw('[');
    out.integer(result->tick);
    out.raw(",[");
    for (std::size_t i = 0; i < result->updates.size(); ++i) {
        if (i != 0) out.raw(',');
        write_json(out, result->updates[i]);
    }
    out.raw("]]");
    const auto again = read_updates_reply(out.text());
    require(again.has_value() && again.value() == result.value());
}

// Skipping alone: any well-formed value of any depth.
void skip_any(std::string_view body) {
    // Skipping yields no value to write back, so the callback returns true merely to give a
    // successful read a result.
    const auto result = read_body(body, [](JsonReader& in) {
        in.skip_value();
        return true;
    });
    if (!result) require_sound_error(body, result.error());
}

// Selectors are case-sensitive and shared with the other fuzz sources, since registering a
// duplicate aborts at start-up. The input W[] therefore calls `read_world` with the body [], while
// a leading w picks the `GetWorld` request.
const FuzzRegistration get_updates('u', read_request<GetUpdates>);
const FuzzRegistration get_world('w', read_request<GetWorld>);
const FuzzRegistration post_block('p', read_request<PostBlock>);
const FuzzRegistration world_reply('W', read_world);
const FuzzRegistration updates_reply('U', read_updates);
const FuzzRegistration skip('s', skip_any);

}  // namespace
}  // namespace trelvik::fuzz

// The network steps against a scripted loopback server: request bodies, the skip rule, how
// replies land in the state, the connection message, and the replies that end the thread.
#include "terrain/network.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "stub_server.hpp"
#include "test_pauses.hpp"
#include "terrain/http_client.hpp"
#include "terrain/visible_blocks.hpp"
#include "wire/block_line_update.hpp"

namespace trelvik::client {
namespace {

using testing::StubReply;
using testing::StubRequest;
using testing::StubServer;
using testing::TestPauses;
using testing::kEventLimit;
using namespace std::chrono_literals;

// Fills the column with one effect-free block from the lowest z up to and including top. What lies
// above keeps the default, which the tests read as id 0: after solid_to(0, 1), z 0 holds id 1 and
// z 4 holds id 0.
Column solid_to(std::int32_t top, std::uint32_t id) {
    Column column;
    column.set_range(Block{id, {}}, range_partition::kMinZ, top);
    return column;
}

// One column with its position as a /world reply lists it. The entries travel in a vector, not in
// a map, so that a test can send the same position twice.
struct Entry {
    std::int32_t x, y;
    Column column;
};

// Writes [[x,y,column],...] in the order given and merges nothing, so duplicates reach the client
// as they are. No entries give "[]".
std::string world_reply(const std::vector<Entry>& entries) {
    JsonWriter out;
    out.raw('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out.raw(',');
        out.raw('[');
        out.integer(entries[i].x);
        out.raw(',');
        out.integer(entries[i].y);
        out.raw(',');
        entries[i].column.serialize(out);
        out.raw(']');
    }
    out.raw(']');
    return out.take();
}

// The reply is a pair, the new tick first and then the list of records: tick 9 without records
// gives [9,[]]. That tick is independent of the numbers inside the records.
std::string updates_reply(std::uint64_t tick, const std::vector<BlockLineUpdate>& updates) {
    JsonWriter out;
    out.raw('[');
    out.integer(tick);
    out.raw(",[");
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (i) out.raw(',');
        write_json(out, updates[i]);
    }
    out.raw("]]");
    return out.take();
}

// The second member is the stop token. A default one can never be asked to stop, so a step run
// with this link ends through the server's replies alone.
ServerLink link_to(const StubServer& server) {
    return ServerLink{server.base_address(), {}};
}

// The handle from lock() lives only to the end of the statement, so the state is free again when a
// network step needs it.
void set_pose(const SharedTerrainState& state, Pose pose) {
    state->lock()->player_pose = pose;
}

// Fractions are cut towards zero, not rounded down: -3.2 becomes -3 and -0.5 becomes 0. NaN
// becomes 0, and 1e12 is held at the largest 32-bit value. The fourth member of the pose never
// reaches the body.
TEST(PostPlayerBody, KeysInOrderWithTheIntegerPosition) {
    const struct {
        Pose pose;
        const char* json;
    } cases[] = {
        {{12.7f, -3.2f, 5.0f, 2.0f}, R"({"player_id":0,"x":12,"y":-3,"z":5})"},
        {{NAN, -0.5f, 1e12f, 0}, R"({"player_id":0,"x":0,"y":0,"z":2147483647})"},
    };
    for (const auto& c : cases) {
        const Position p = integer_position(c.pose);
        EXPECT_EQ(to_json(PostPlayer{0, p.x, p.y, p.z}), c.json);
    }
}

TEST(NetworkSteps, RequestsCarryJsonBodiesOnTheirRoutes) {
    StubServer server([](const StubRequest& r) {
        if (r.path == "/world") return StubReply{200, world_reply({{1, 2, solid_to(0, 1)}})};
        if (r.path == "/updates") return StubReply{200, updates_reply(9, {})};
        return StubReply{404, ""};
    });
    const ServerLink link = link_to(server);
    SharedTerrainState state = TerrainState::create();
    set_pose(state, Pose{12.7f, -3.2f, 5.0f, 1.0f});
    // A tick other than 0 shows that /updates sends the stored value; the reply then replaces this
    // 4 with 9.
    state->lock()->tick = 4;

    // The requests are compared by index below, so these three calls must stay in the order of the
    // expected table. No column is held yet, which is why fetch_world sends a request wherever the
    // player stands.
    fetch_world(state, link);
    send_player_position(state, link);
    fetch_updates(state, link);

    const auto requests = server.requests();
    // Must be an ASSERT: the loop below indexes three requests and would read past the end of a
    // shorter list.
    ASSERT_EQ(requests.size(), 3u);
    // Both GET requests carry their arguments in a JSON body, not in the address. /world nests the
    // position under a key of its own, whereas /player lists x, y and z beside player_id.
    const StubRequest expected[] = {
        {"GET", "/world", "application/json", R"({"position":{"x":12,"y":-3,"z":5}})"},
        {"POST", "/player", "application/json", R"({"player_id":0,"x":12,"y":-3,"z":5})"},
        {"GET", "/updates", "application/json", R"({"tick":4})"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, expected[i].method) << i;
        EXPECT_EQ(requests[i].path, expected[i].path) << i;
        EXPECT_EQ(requests[i].content_type, expected[i].content_type) << i;
        EXPECT_EQ(requests[i].body, expected[i].body) << i;
    }
    EXPECT_EQ(state->lock()->tick, 9u) << "the 404 of /player was ignored and the poll went on";
}

TEST(NetworkSteps, WorldFetchReplacesTheColumnsAndRebuilds) {
    std::atomic<int> fetches{0};
    StubServer server([&](const StubRequest&) {
        ++fetches;
        // (0, 0) twice: the later entry wins. (5, 5) is not in the reply and must go.
        return StubReply{
            200,
            world_reply({{0, 0, solid_to(3, 1)}, {0, 1, solid_to(2, 2)}, {0, 0, solid_to(7, 4)}})};
    });
    SharedTerrainState state = TerrainState::create();
    {
        // The braces end the hold on the state before fetch_world, which has to lock the same
        // state to store its reply.
        auto held = state->lock();
        held->lines[{5, 5}] = solid_to(1, 9);
        // With a column already held, the skip rule applies. The pose must therefore be far enough
        // from the initial last_fetch_centre, or no request goes out and the old column at (5, 5)
        // stays.
        held->player_pose = Pose{30.5f, -2.0f, 0, 0};
        held->visible_blocks = {{5, 5, 1, 9}};
    }
    fetch_world(state, link_to(server));

    auto held = state->lock();
    EXPECT_EQ(held->lines.size(), 2u);
    EXPECT_EQ(held->lines.count({5, 5}), 0u);
    // Only the second (0, 0) entry reaches up to z 7; the first one ends at z 3 with id 1. Finding
    // id 4 here proves that the later entry replaced the earlier one.
    EXPECT_EQ(held->lines.at({0, 0}).get(7).id, 4u);
    EXPECT_TRUE(held->changed);
    EXPECT_EQ(held->last_fetch_centre, (PlanePoint{30.5f, -2.0f}));
    // rebuild_visible_blocks writes into the state, so the list left by fetch_world is copied
    // first. Equal lists mean that the fetch had already rebuilt from the new columns, and the
    // check for a non-empty list keeps two empty ones from passing.
    std::vector<VisibleBlock> rebuilt = held->visible_blocks;
    rebuild_visible_blocks(*held);
    EXPECT_EQ(rebuilt, held->visible_blocks);
    EXPECT_FALSE(rebuilt.empty());
}

// A held set of columns is fetched anew once the player is 20 or more away from the centre of the
// last fetch, in either axis and either direction. The limit itself counts as far: 19.9 skips and
// 20.0 fetches.
TEST(NetworkSteps, WorldFetchSkipRule) {
    struct Case {
        const char* what;
        bool holding;
        // Offset of the player from the last fetch centre, added to (100, -50) below.
        float dx, dy;
        bool fetches;
    };
    const Case cases[] = {
        {"nothing held: always fetch", false, 0, 0, true},
        {"19.9 in x", true, 19.9f, 0, false},
        {"20.0 in x", true, 20.0f, 0, true},
        {"-19.9 in y", true, 0, -19.9f, false},
        {"-20.0 in y", true, 0, -20.0f, true},
        {"NaN difference counts as 0", true, NAN, 0, false},
        {"infinitely far", true, INFINITY, 0, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own server, so its request count starts at zero.
        StubServer server([](const StubRequest&) {
            return StubReply{200, world_reply({{0, 0, solid_to(0, 1)}})};
        });
        SharedTerrainState state = TerrainState::create();
        {
            auto held = state->lock();
            // Whole numbers keep the limit cases exact in float: 100 + 20 is 120 and -50 - 20 is
            // -70, so the differences come out as exactly 20 and -20.
            held->last_fetch_centre = PlanePoint{100.0f, -50.0f};
            if (c.holding) held->lines[{9, 9}] = solid_to(0, 1);
            held->player_pose = Pose{100.0f + c.dx, -50.0f + c.dy, 0, 0};
        }
        fetch_world(state, link_to(server));
        EXPECT_EQ(server.count("/world"), c.fetches ? 1u : 0u) << c.what;
        auto held = state->lock();
        // A skipped fetch must leave the flag down too, otherwise an unmoved player would cause
        // needless work in whoever reads it.
        EXPECT_EQ(held->changed, c.fetches) << c.what;
        if (c.fetches) {
            EXPECT_EQ(held->last_fetch_centre.x, held->player_pose.x) << c.what;
        } else {
            // The centre stays where the last fetch was, not where the player is now. Several
            // short moves therefore add up: after two steps of 19.9 the distance is 39.8 and the
            // fetch takes place.
            EXPECT_EQ(held->last_fetch_centre, (PlanePoint{100.0f, -50.0f})) << c.what;
        }
    }
}

// An empty reply is valid and leaves no columns. The next call then finds nothing held and asks
// again, although the player has not moved.
TEST(NetworkSteps, EmptyWorldReplyMakesTheNextCycleFetchAgain) {
    StubServer server([](const StubRequest&) { return StubReply{200, "[]"}; });
    SharedTerrainState state = TerrainState::create();
    fetch_world(state, link_to(server));
    fetch_world(state, link_to(server));
    EXPECT_EQ(server.count("/world"), 2u);
    EXPECT_TRUE(state->lock()->lines.empty());
}

TEST(NetworkSteps, UpdatesApplyInOrderCreateColumnsAndStoreTheTick) {
    Block burning{6, {Effect{1}}};
    // The handler answers by the tick in the request: the records go out for tick 0 only. If the
    // client failed to store 17, its second poll would receive them again.
    StubServer server([&](const StubRequest& r) {
        if (r.body == R"({"tick":0})") {
            return StubReply{200, updates_reply(17, {{12, Block{5, {}}, 0, 0, 1, 3},
                                                     {13, burning, 0, 0, 3, 3},
                                                     {14, Block{2, {}}, 40, 41, -2, 0},
                                                     {15, Block{3, {}}, 40, 41, 5, 4}})};
        }
        return StubReply{200, updates_reply(17, {})};
    });
    SharedTerrainState state = TerrainState::create();
    state->lock()->lines[{0, 0}] = solid_to(0, 1);

    fetch_updates(state, link_to(server));
    {
        auto held = state->lock();
        // The stored tick is the 17 at the head of the reply, not the 15 that opens the last
        // record.
        EXPECT_EQ(held->tick, 17u);
        EXPECT_TRUE(held->changed);
        const Column& origin = held->lines.at({0, 0});
        EXPECT_EQ(origin.get(0).id, 1u);
        // The column was solid up to z 0. The first record puts id 5 on z 1 to 3, both ends
        // included, and the second replaces z 3 alone, so z 2 keeps id 5 and z 4 stays air.
        EXPECT_EQ(origin.get(2).id, 5u);
        EXPECT_EQ(origin.get(3), burning) << "later records apply over earlier ones";
        EXPECT_EQ(origin.get(4).id, 0u);
        const Column& created = held->lines.at({40, 41});
        EXPECT_EQ(created.get(-3).id, 0u) << "a new column starts as air";
        EXPECT_EQ(created.get(-2).id, 2u);
        EXPECT_EQ(created.get(0).id, 2u);
        EXPECT_EQ(created.get(1).id, 0u) << "a range with to_z below z changes nothing";
        // The top of the new column, z 0 with id 2, has to be in the list already: applying
        // updates also rebuilds the visible blocks.
        EXPECT_NE(std::find(held->visible_blocks.begin(), held->visible_blocks.end(),
                            VisibleBlock{40, 41, 0, 2}),
                  held->visible_blocks.end());
        // Flag and list are reset so that the checks after the second poll can only pass if that
        // poll sets them itself.
        held->changed = false;
        held->visible_blocks.clear();
    }

    fetch_updates(state, link_to(server));  // an empty list still stores, flags and rebuilds
    auto held = state->lock();
    EXPECT_EQ(server.requests().back().body, R"({"tick":17})");
    EXPECT_TRUE(held->changed);
    EXPECT_FALSE(held->visible_blocks.empty());
}

TEST(NetworkSteps, ColumnsBreakingTheContainerRulesAreMadeUsable) {
    // An empty line, a first start above the lowest z, and starts out of order: the client keeps
    // running on them and applies updates to them.
    const std::string reply = R"([[0,0,{"line":[]}],)"
                              R"([1,0,{"line":[{"item":{"id":3,"effects":[]},"start":-5}]}],)"
                              R"([2,0,{"line":[{"item":{"id":0,"effects":[]},"start":4},)"
                              R"({"item":{"id":2,"effects":[]},"start":-2147483648},)"
                              R"({"item":{"id":7,"effects":[]},"start":4}]}]])";
    // One record for each of the three odd columns, so that each is read by the world fetch and
    // then also written by an update.
    StubServer server([&](const StubRequest& r) {
        if (r.path == "/world") return StubReply{200, reply};
        return StubReply{200, updates_reply(1, {{0, Block{1, {}}, 0, 0, 2, 2},
                                                {0, Block{1, {}}, 1, 0, -9, -9},
                                                {0, Block{1, {}}, 2, 0, 4, 6}})};
    });
    SharedTerrainState state = TerrainState::create();
    fetch_world(state, link_to(server));
    fetch_updates(state, link_to(server));
    auto held = state->lock();
    // The empty line behaves as a column of air: the update sets z 2 and leaves z 3 at id 0.
    EXPECT_EQ(held->lines.at({0, 0}).get(2).id, 1u);
    EXPECT_EQ(held->lines.at({0, 0}).get(3).id, 0u);
    // The only partition started at -5, yet z -100 holds its id 3: the first partition is taken to
    // reach down to the lowest z. The update then cuts out z -9 alone.
    EXPECT_EQ(held->lines.at({1, 0}).get(-100).id, 3u);
    EXPECT_EQ(held->lines.at({1, 0}).get(-9).id, 1u);
    // Ordered by start, the partitions give id 2 from the lowest z and id 7 from z 4, which wins
    // over the id 0 sent earlier with the same start. The update covers z 4 to 6 with id 1, so z 3
    // still shows id 2 and z 7 shows id 7.
    const Column& sorted = held->lines.at({2, 0});
    EXPECT_EQ(sorted.get(3).id, 2u);
    EXPECT_EQ(sorted.get(5).id, 1u);
    EXPECT_EQ(sorted.get(7).id, 7u) << "of two partitions with one start, the later counts";
}

TEST(NetworkSteps, ResendsWithTheMessageAfterEachPauseUntilAServerListens) {
    // The address must be fixed before any server exists, so that the first attempts are refused
    // and a later one reaches the server opened on this same port.
    const std::uint16_t port = StubServer::free_port();
    SharedTerrainState state = TerrainState::create();
    // The argument is the number of pauses that pass at once; later ones hold the thread until
    // release_all.
    TestPauses pauses(1);
    const ServerLink link{"http://127.0.0.1:" + std::to_string(port), {}, pauses.function()};

    ::testing::internal::CaptureStdout();
    // fetch_world does not return while its sends are refused, so it runs on a thread of its own.
    auto fetched = std::async(std::launch::async, [&] { fetch_world(state, link); });
    // Two refused attempts, each followed by a pause; the first pause passes at once and the
    // thread now waits in the second one.
    const bool refused_twice = pauses.wait_started(2);
    // This also shows that the step does not hold the lock while it pauses; otherwise lock() would
    // wait here for a thread that is itself waiting.
    EXPECT_TRUE(state->lock()->lines.empty()) << "the state is not touched meanwhile";
    StubServer server(
        [](const StubRequest&) {
            return StubReply{200, world_reply({{0, 0, solid_to(0, 1)}})};
        },
        port);
    // Only now, with the server listening, may the thread go on. Released earlier, it could be
    // refused a third time and add another message and pause to the exact counts below.
    pauses.release_all();
    ASSERT_EQ(fetched.wait_for(kEventLimit), std::future_status::ready);
    fetched.get();
    // Read after the step has ended, so that everything it printed is included.
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(refused_twice);
    const std::string line = std::string(kConnectMessage) + "\n";
    EXPECT_EQ(out, line + line) << "one line per refused attempt and nothing else";
    EXPECT_EQ(pauses.lengths(), (std::vector<std::chrono::milliseconds>{1s, 1s}))
        << "a pause of one second after each";
    EXPECT_EQ(server.count("/world"), 1u);
    EXPECT_EQ(state->lock()->lines.size(), 1u);
}

TEST(NetworkSteps, ReplyCutOffInItsHeadersIsResent) {
    // A server stopped while it writes its header block: the request was not answered, so it is
    // a failed send like a refused connection, not an undecodable reply.
    const StubReply whole{200, world_reply({{0, 0, solid_to(0, 1)}})};
    // Length of the complete header block, from which the last case leaves off the two bytes of
    // the closing blank line.
    const std::size_t head_size = StubServer::reply_head(whole).size();
    const struct {
        const char* what;
        // How many bytes of the header block the server sends before it closes the connection.
        std::size_t kept;
    } cases[] = {
        {"closed before a byte", 0},
        {"inside the status line", 5},
        {"inside a header name", std::string_view("HTTP/1.1 200 Stub\r\nContent-Le").size()},
        {"all but the closing blank line", head_size - 2},
    };
    for (const auto& c : cases) {
        // Counts across connections: the first finds 0 and gets the cut reply, later ones get the
        // whole reply. The resend can therefore succeed.
        std::atomic<int> connections{0};
        StubServer server([&](const StubRequest&) {
            if (connections++ > 0) return whole;
            StubReply cut = whole;
            cut.head_cut_at = c.kept;
            return cut;
        });
        SharedTerrainState state = TerrainState::create();
        // No pause ever holds the thread here; the object serves only to count them.
        TestPauses pauses(std::numeric_limits<std::size_t>::max());
        ServerLink link = link_to(server);
        link.pause = pauses.function();

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto fetched = std::async(std::launch::async, [&] { fetch_world(state, link); });
        const bool done = fetched.wait_for(kEventLimit) == std::future_status::ready;
        // Both captures are ended before the ASSERT can leave the test. GoogleTest allows one
        // capture per stream at a time, so an open one would break the next test that starts its
        // own.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << c.what;
        // get() rethrows whatever escaped fetch_world on the other thread.
        EXPECT_NO_THROW(fetched.get()) << c.what << ": " << err;

        EXPECT_EQ(out, std::string(kConnectMessage) + "\n") << c.what;
        EXPECT_EQ(pauses.started(), 1u) << c.what;
        // Two requests, the cut one and its resend, with one message and one pause between them.
        EXPECT_EQ(server.count("/world"), 2u) << c.what;
        EXPECT_EQ(state->lock()->lines.size(), 1u) << c.what;
    }
}

struct EndingCase {
    const char* what;
    std::string path;  // the route whose reply goes wrong
    StubReply reply;
    const char* says = "";  // what the error line tells besides the route
};

// The most a reply body may hold in the table below, instead of the program's own bound.
constexpr std::size_t kSmallBound = 4096;

// Every column has its own x and the JSON is well formed, so the size is the only thing wrong with
// the reply. A hundred entries pass 4096 bytes as soon as each takes 41, and one partition with
// its column wrapper is already longer.
std::string world_reply_of_columns(std::size_t count) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({static_cast<std::int32_t>(i), 0, solid_to(2, 5)});
    }
    return world_reply(entries);
}

// Identical, valid records: again only the length can make the client refuse the reply. Its tick 2
// differs from the 3 in the state, so a reply applied by mistake would show.
std::string updates_reply_of_records(std::size_t count) {
    std::vector<BlockLineUpdate> records(count, BlockLineUpdate{1, Block{4, {}}, 0, 0, 1, 1});
    return updates_reply(2, records);
}

TEST(NetworkLoop, UndecodableReplyEndsTheThreadAndKeepsTheState) {
    // A body without an end can only be given up through the bound, not by waiting for the rest.
    StubReply endless;
    endless.endless = true;
    const std::string bound = std::to_string(kSmallBound);
    const EndingCase cases[] = {
        {"world reply that is not JSON", "/world", {400, "Content type error"}},
        {"world reply of another shape", "/world", {200, R"({"tick":5})"}},
        {"world reply broken off", "/world", {200, world_reply({{0, 0, solid_to(0, 1)}}), true}},
        {"updates reply that is not JSON", "/updates", {200, "Content type error"}},
        {"updates reply empty", "/updates", {404, ""}},
        {"world reply past the bound", "/world", {200, world_reply_of_columns(100)}, bound.c_str()},
        {"world reply that never ends", "/world", endless, bound.c_str()},
        {"updates reply past the bound", "/updates", {200, updates_reply_of_records(100)},
         bound.c_str()},
    };
    for (const EndingCase& c : cases) {
        // Only the route under test goes wrong. In the /updates cases the world fetch before it
        // has to succeed, so that the loop gets as far as the poll.
        StubServer server([&](const StubRequest& r) {
            if (r.path == c.path) return c.reply;
            if (r.path == "/world") return StubReply{200, world_reply({{3, 3, solid_to(2, 5)}})};
            return StubReply{200, updates_reply(1, {})};
        });
        SharedTerrainState state = TerrainState::create();
        {
            auto held = state->lock();
            held->lines[{7, 7}] = solid_to(1, 1);
            held->last_fetch_centre = PlanePoint{500, 500};  // far away: the loop fetches
            held->visible_blocks = {{7, 7, 1, 1}};
            held->tick = 3;
        }
        std::stop_source stop;
        ServerLink link{server.base_address(), stop.get_token()};
        // Lowers the bound for this link, so that replies of a few kilobytes are enough to pass
        // it.
        link.reply_limit = kSmallBound;
        ::testing::internal::CaptureStderr();
        auto loop = std::async(std::launch::async, [&] { network_loop(state, link); });
        // Whether the loop ended by itself must be settled before the stop request below. That
        // request only makes sure that get() returns if the loop is still running.
        const bool ended = loop.wait_for(kEventLimit) == std::future_status::ready;
        stop.request_stop();
        loop.get();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << c.what;
        EXPECT_NE(err.find(c.path), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;

        auto held = state->lock();
        // /world is the first request of a cycle. When its reply fails, the old columns and
        // visible blocks stay as they were and /player is never reached.
        if (c.path == "/world") {
            EXPECT_EQ(held->lines.size(), 1u) << c.what;
            EXPECT_EQ(held->lines.count({7, 7}), 1u) << c.what;
            EXPECT_EQ(held->visible_blocks, (std::vector<VisibleBlock>{{7, 7, 1, 1}})) << c.what;
            EXPECT_EQ(server.count("/player"), 0u) << c.what << ": no further request";
        } else {
            // A bad /updates reply does not undo the step before it: the column fetched in the
            // same cycle stays.
            EXPECT_EQ(held->lines.count({3, 3}), 1u) << c.what;
        }
        EXPECT_EQ(held->tick, 3u) << c.what;
    }
}

TEST(HttpClientBound, BodyUpToTheBoundArrivesWholeAndOneBytePastIsGivenUp) {
    // The request body names the size of the reply, so one handler serves both cases.
    StubServer server([](const StubRequest& r) {
        return StubReply{200, std::string(std::stoul(r.body), 'x')};
    });
    const struct {
        std::size_t size;
        HttpOutcome::Kind kind;
    } cases[] = {
        {kSmallBound, HttpOutcome::Kind::Reply},
        {kSmallBound + 1, HttpOutcome::Kind::ReplyBroken},
    };
    for (const auto& c : cases) {
        HttpClient client(kSmallBound);
        const HttpOutcome outcome =
            client.send(HttpMethod::Get, server.base_address() + "/", std::to_string(c.size));
        // The bound is inclusive: 4096 bytes arrive as a Reply, while 4097 end as ReplyBroken, not
        // as a shortened body.
        EXPECT_EQ(outcome.kind, c.kind) << c.size << ": " << outcome.error;
        if (c.kind == HttpOutcome::Kind::Reply) {
            EXPECT_EQ(outcome.body.size(), c.size);
        }
    }
}

TEST(NetworkLoop, PollsCarryTheTickFromReplyToRequest) {
    // fetch_add hands out the value before the addition, so the replies carry 5, 15 and 25. The
    // requests lag one behind with 0, 5 and 15, and the 25 is stored but never sent.
    std::atomic<std::uint64_t> next_tick{5};
    StubServer server([&](const StubRequest& r) {
        if (r.path == "/world") return StubReply{200, world_reply({{0, 0, solid_to(0, 1)}})};
        if (r.path == "/player") return StubReply{404, ""};
        return StubReply{200, updates_reply(next_tick.fetch_add(10), {})};
    });
    SharedTerrainState state = TerrainState::create();
    // Two pauses pass at once; the thread stays in the third, after three whole cycles.
    TestPauses pauses(2);
    std::stop_source stop;
    std::jthread loop([&] {
        network_loop(state, ServerLink{server.base_address(), stop.get_token(), pauses.function()});
    });
    const bool three_cycles = pauses.wait_started(3);
    // release_all is not called here, so join() returns only because the stop request also gets
    // the thread out of its third pause.
    stop.request_stop();
    loop.join();
    ASSERT_TRUE(three_cycles);

    std::vector<std::string> bodies;
    // The server keeps the requests of all routes in one list; only the polls carry a tick.
    for (const StubRequest& r : server.requests()) {
        if (r.path == "/updates") bodies.push_back(r.body);
    }
    const std::vector<std::string> expected{R"({"tick":0})", R"({"tick":5})", R"({"tick":15})"};
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(server.count("/world"), 1u) << "the player stayed put: one world fetch";
    EXPECT_EQ(server.count("/player"), 3u);
}

}  // namespace
}  // namespace trelvik::client

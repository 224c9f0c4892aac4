// What a request may hold while it waits for room, and how long it may wait: a request that waits
// for one thing must not keep others from what they need, small replies must not queue behind
// large ones, the bodies being built must stay within the reply budget, and a request that finds
// no room in time is closed without a reply.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "app_fixture.hpp"
#include "compress.hpp"
#include "http/request_handling.hpp"
#include "lanes.hpp"
#include "routes.hpp"
#include "server_fixture.hpp"
#include "wait_until.hpp"
#include "world/world_json.hpp"
#include "world_body_buffers.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using trelvik::http::ContentCoding;
using trelvik::test::RawClient;
using trelvik::test::RunningServer;

// ---------------------------------------------------------------------------------------------
// Every limit these tests give the server, and the one place where they are handed to it.

struct Limits {
    std::size_t reply_bytes = std::size_t{64} << 20;
    // Decoded bytes set aside for compressed bodies; each one takes the whole body limit.
    std::size_t upload_bytes = 2 * trelvik::http::kJsonBodyLimit;
    // A quarter of the workers, at least one, may handle a large body at once.
    std::size_t workers = 2;
    // How long any request may wait for room before it is closed without a reply.
    std::chrono::milliseconds room{30'000};
    // A reply is given up when none of it moves for this long.
    std::chrono::milliseconds progress{30'000};
    // Transfers below this pace give way while others wait for reply room; 0 spares them all,
    // as readers that take their time but read faster than the floor are spared.
    std::size_t slow_floor = 64 * 1024;
};

struct Parts {
    std::shared_ptr<trelvik::AppState> state;
    trelvik::http::ServerOptions options;
};

Parts server_parts(trelvik::World world, const Limits& limits) {
    trelvik::http::ServerLimits server_limits = trelvik::test::test_limits(limits.workers);
    server_limits.reply_bytes = limits.reply_bytes;
    server_limits.upload_bytes = limits.upload_bytes;
    server_limits.timeouts.room = limits.room;
    server_limits.timeouts.progress = limits.progress;
    server_limits.slow_replies.floor = limits.slow_floor;
    auto state = std::make_shared<trelvik::AppState>(std::move(world), server_limits);
    auto reply_bytes = state->reply_bytes;
    return Parts{std::move(state),
                 trelvik::http::ServerOptions{server_limits, false, std::move(reply_bytes)}};
}

// Room in the reply budget that stands for replies on their way to readers who take their time.
trelvik::http::ByteBudget::Charge hold_reply_room(const Parts& parts, std::size_t bytes) {
    return parts.state->reply_bytes->charge(bytes);
}

std::size_t reply_bytes_used(const Parts& parts) {
    return parts.state->reply_bytes->used();
}

// ---------------------------------------------------------------------------------------------

// How long a client waits for an answer the server should give at once. A refusal comes after
// the room deadline, which the tests that accept one keep well below this.
constexpr auto kAnswerDeadline = trelvik::test::kEventDeadline;

// The routes' handlers, each counting the requests that reached it: a request counted has had
// its body read and decoded and holds whatever the connection took for it.
struct Entries {
    std::map<std::string, std::atomic<int>> by_path;
    Entries() {
        for (const char* path : {"/world", "/updates", "/block", "/"})
            by_path[path] = 0;
    }
    int at(const std::string& path) const { return by_path.at(path).load(); }
};

trelvik::http::AppFactory counted(std::shared_ptr<trelvik::AppState> state,
                                  std::shared_ptr<Entries> entries) {
    return [factory = trelvik::app_factory(std::move(state)),
            entries = std::move(entries)](trelvik::http::App& app) {
        trelvik::http::App real;
        factory(real);
        app.app_data(real.data<std::shared_ptr<trelvik::AppState>>());
        for (trelvik::http::Route route : real.routes()) {
            route.handler = [entries, path = route.path, handler = route.handler](
                                const trelvik::http::App& app, std::string body,
                                std::string_view target,
                                const trelvik::http::RequestWaits& waits) {
                ++entries->by_path.at(path);
                return handler(app, std::move(body), target, waits);
            };
            app.route(std::move(route));
        }
    };
}

struct Served {
    Parts parts;
    std::shared_ptr<Entries> entries = std::make_shared<Entries>();
    RunningServer server;

    Served(trelvik::World world, const Limits& limits)
        : parts(server_parts(std::move(world), limits)),
          server(counted(parts.state, entries), parts.options) {}

    unsigned short port() const { return server.port(); }
    bool entered(const std::string& path, int count) const {
        return trelvik::test::wait_until([&] { return entries->at(path) >= count; });
    }
};

std::string method_of(const std::string& path) {
    return path == "/block" ? "POST" : "GET";
}

// A request that closes its connection after the reply, so that a refusal shows as a close.
std::string request(const std::string& path, const std::string& json, ContentCoding coding,
                    bool expect_continue = false) {
    const std::string body = trelvik::test::compress(coding, json);
    std::string head = method_of(path) + " " + path +
                       " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\n";
    if (coding != ContentCoding::Identity)
        head += std::string("Content-Encoding: ") + trelvik::test::coding_header(coding) + "\r\n";
    if (expect_continue) head += "Expect: 100-continue\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A body the routes accept, padded with whitespace to `size` bytes when asked.
std::string json_for(const std::string& path, std::size_t size = 0) {
    std::string json = path == "/world" ? R"({"position":{"x":0,"y":0,"z":0}})"
                       : path == "/block"
                           ? R"({"block":{"id":9,"effects":[]},"position":{"x":5,"y":5,"z":1}})"
                           : R"({"tick":0})";
    if (json.size() < size) json.resize(size, ' ');
    return json;
}

const std::string kSmallPoll = R"({"tick":18446744073709551615})";

// Large enough that the server takes a turn to handle it, and that an error reply quoting it
// would need more room than the small reply budgets here hold.
constexpr std::size_t kPadded = 16 * 1024;

enum class Outcome { served, closed_without_reply, other_reply, no_answer };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    switch (outcome) {
        case Outcome::served:
            return out << "served";
        case Outcome::closed_without_reply:
            return out << "closed without a reply";
        case Outcome::other_reply:
            return out << "answered with an error reply";
        case Outcome::no_answer:
            return out << "no answer before the deadline";
    }
    return out;
}

// What became of a request sent with Connection: close, waiting until `deadline` at most.
Outcome outcome_of(RawClient& client, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!client.answers_within(static_cast<int>(std::max<long long>(left.count(), 0))))
        return Outcome::no_answer;
    const std::optional<std::string> rest = client.rest_until_closed();
    if (!rest) return Outcome::no_answer;
    if (rest->empty()) return Outcome::closed_without_reply;
    return rest->rfind("HTTP/1.1 200 ", 0) == 0 ? Outcome::served : Outcome::other_reply;
}

std::chrono::steady_clock::time_point answer_deadline() {
    return std::chrono::steady_clock::now() + kAnswerDeadline;
}

bool served_or_refused(Outcome outcome) {
    return outcome == Outcome::served || outcome == Outcome::closed_without_reply;
}

// A client with a small receive buffer that asks and then never reads: its reply stays on its
// way, and its body alive, for as long as the server lets it.
class StalledReader {
  public:
    StalledReader(unsigned short port, const std::string& bytes) : socket_(io_) {
        socket_.open(asio::ip::tcp::v4());
        socket_.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket_, asio::buffer(bytes));
    }

    bool reply_started() {
        return trelvik::test::readable_within(
            socket_, static_cast<int>(std::chrono::milliseconds(kAnswerDeadline).count()));
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

std::string coding_name(ContentCoding coding) {
    return coding == ContentCoding::Identity ? "identity" : trelvik::test::coding_header(coding);
}

// ---------------------------------------------------------------------------------------------
// A request with a large body must not hold reply room for a quoted error reply while its route
// waits for reply room itself: with a few such requests the room they hold is all there is, and
// nothing that needs a body built is served again. A plain request that comes next is served, or
// refused after the room deadline and closed without a reply; the padded one is served too.

struct PaddedCase {
    std::string path;
    ContentCoding coding;
};

void PrintTo(const PaddedCase& c, std::ostream* out) {
    *out << c.path << " " << coding_name(c.coding);
}

class PaddedRequests : public testing::TestWithParam<PaddedCase> {};

TEST_P(PaddedRequests, DoNotHoldReplyRoomWhileTheirRouteWaitsForIt) {
    const PaddedCase& c = GetParam();
    Limits limits;
    // Less than one quoted reply needs, with one turn: the padded request's room is all there is.
    limits.reply_bytes = 64 * 1024;
    limits.workers = 2;
    limits.room = 2s;
    Served served(trelvik::test::sample_world(), limits);

    RawClient padded(served.port());
    padded.send(request(c.path, json_for(c.path, kPadded), c.coding));
    ASSERT_TRUE(served.entered(c.path, 1)) << "the padded request never reached its route";
    RawClient plain(served.port());
    plain.send(request(c.path, json_for(c.path), c.coding));

    const auto deadline = answer_deadline();
    const Outcome plain_outcome = outcome_of(plain, deadline);
    EXPECT_TRUE(served_or_refused(plain_outcome)) << "plain request: " << plain_outcome;
    const Outcome padded_outcome = outcome_of(padded, deadline);
    EXPECT_EQ(padded_outcome, Outcome::served) << "padded request: " << padded_outcome;
}

INSTANTIATE_TEST_SUITE_P(RoomWaits, PaddedRequests,
                         testing::Values(PaddedCase{"/world", ContentCoding::Identity},
                                         PaddedCase{"/world", ContentCoding::Gzip},
                                         PaddedCase{"/updates", ContentCoding::Identity},
                                         PaddedCase{"/updates", ContentCoding::Gzip}),
                         [](const auto& info) {
                             return info.param.path.substr(1) + "_" +
                                    coding_name(info.param.coding);
                         });

// ---------------------------------------------------------------------------------------------
// Requests parked in a busy lane hold nothing they are not using: decoding room goes once their
// body is decoded, and the turn for a large body once the work that holds a thread is done. So
// with the lane held for good, a real upload that needs the same room is served at once.

struct ParkedCase {
    std::string path;
    ContentCoding coding;
    std::size_t padded_to;  // 0: as small as it comes
    // How many parked requests take all there is: uploads fill the decoding room, padded
    // requests the turns.
    int parked;
};

void PrintTo(const ParkedCase& c, std::ostream* out) {
    *out << c.parked << " x " << c.path << " " << coding_name(c.coding) << " of "
         << json_for(c.path, c.padded_to).size() << " bytes";
}

class ParkedRequests : public testing::TestWithParam<ParkedCase> {};

TEST_P(ParkedRequests, InABusyLaneLeaveRoomForAnUpload) {
    const ParkedCase& c = GetParam();
    Limits limits;
    limits.upload_bytes = 2 * trelvik::http::kJsonBodyLimit;
    limits.workers = 2;
    limits.room = 2s;
    Served served(trelvik::test::sample_world(), limits);
    trelvik::AppState& state = *served.parts.state;
    // The lane every parked request needs, taken as a long build would take it.
    trelvik::http::ByteBudget& lane = c.path == "/world" ? state.world_lanes.for_window(0, 0)
                                                         : state.updates_lanes.for_key(0);
    std::optional<trelvik::http::ByteBudget::Charge> busy(trelvik::test::run_to_end(
        lane.reserve(1, trelvik::http::ByteBudget::Clock::time_point::max())));

    std::vector<std::unique_ptr<RawClient>> parked;
    for (int i = 0; i < c.parked; ++i) {
        parked.push_back(std::make_unique<RawClient>(served.port()));
        parked.back()->send(request(c.path, json_for(c.path, c.padded_to), c.coding));
        ASSERT_TRUE(served.entered(c.path, i + 1)) << "parked request " << i << " not in its route";
    }

    RawClient upload(served.port());
    upload.send(request("/block", json_for("/block", c.padded_to), c.coding));
    const Outcome outcome = outcome_of(upload, answer_deadline());
    EXPECT_EQ(outcome, Outcome::served) << "POST /block: " << outcome;

    // The parked requests may have outwaited the room deadline meanwhile.
    busy.reset();
    for (auto& client : parked)
        EXPECT_TRUE(served_or_refused(outcome_of(*client, answer_deadline())));
}

INSTANTIATE_TEST_SUITE_P(RoomWaits, ParkedRequests,
                         testing::Values(ParkedCase{"/world", ContentCoding::Gzip, 0, 2},
                                         ParkedCase{"/updates", ContentCoding::Gzip, 0, 2},
                                         ParkedCase{"/world", ContentCoding::Identity, kPadded, 1},
                                         ParkedCase{"/updates", ContentCoding::Identity, kPadded,
                                                    1}),
                         [](const auto& info) {
                             return info.param.path.substr(1) + "_" +
                                    (info.param.padded_to ? "padded_holds_the_turn"
                                                          : "gzip_holds_decoding_room");
                         });

// ---------------------------------------------------------------------------------------------
// The reply budget bounds what builds hold, not only when they may start: however many lanes
// build at once, what is charged stays within the budget plus the room of one build. With the
// budget a small part of one build, builds that all start while the budget still shows room hold
// several times as much.

// The most a value reaches while it is read again and again on a thread of its own.
class Peak {
  public:
    explicit Peak(const Parts& parts)
        : thread_([this, &parts](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  peak_ = std::max(peak_.load(), reply_bytes_used(parts));
                  std::this_thread::yield();
              }
          }) {}

    std::size_t stop() {
        thread_.request_stop();
        thread_.join();
        return peak_;
    }

  private:
    std::atomic<std::size_t> peak_{0};
    std::jthread thread_;
};

// Requests that each need a body of their own from the world of long effect lists: "/world"
// windows around its columns, each window in a lane of its own, and "/updates" from tick 0.
std::vector<std::string> own_bodies(trelvik::AppState& state, int worlds, int updates) {
    std::vector<std::string> requests;
    std::vector<const trelvik::http::ByteBudget*> lanes;
    for (std::int32_t y = 0; static_cast<int>(lanes.size()) < worlds; ++y) {
        const trelvik::http::ByteBudget* lane = &state.world_lanes.for_window(0, y);
        if (std::find(lanes.begin(), lanes.end(), lane) != lanes.end()) continue;
        lanes.push_back(lane);
        requests.push_back(request("/world",
                                   R"({"position":{"x":0,"y":)" + std::to_string(y) + R"(,"z":0}})",
                                   ContentCoding::Identity));
    }
    for (int i = 0; i < updates; ++i)
        requests.push_back(request("/updates", json_for("/updates"), ContentCoding::Identity));
    return requests;
}

// The most the reply budget held while these requests were served, all set off at once: they
// wait behind a writer until every one has reached its route.
std::size_t peak_charged(const Limits& limits, int worlds, int updates) {
    Served served(trelvik::test::long_effects_world(), limits);
    trelvik::AppState& state = *served.parts.state;
    const std::vector<std::string> requests = own_bodies(state, worlds, updates);
    Peak peak(served.parts);
    std::optional writer(trelvik::test::run_to_end(state.world.lock()));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const std::string& bytes : requests) {
        clients.push_back(std::make_unique<RawClient>(served.port()));
        clients.back()->send(bytes);
    }
    EXPECT_TRUE(served.entered("/world", worlds));
    EXPECT_TRUE(served.entered("/updates", updates));
    writer.reset();
    // Read side by side, as clients do: a build may wait for the room another reply holds.
    const auto deadline = answer_deadline();
    std::vector<std::future<Outcome>> outcomes;
    for (auto& client : clients) {
        outcomes.push_back(std::async(
            std::launch::async, [&client, deadline] { return outcome_of(*client, deadline); }));
    }
    for (auto& outcome : outcomes)
        EXPECT_TRUE(served_or_refused(outcome.get()));
    return peak.stop();
}

struct BuildCase {
    std::string name;
    int worlds;
    int updates;
};

void PrintTo(const BuildCase& c, std::ostream* out) {
    *out << c.worlds << " x /world, " << c.updates << " x /updates";
}

class Builds : public testing::TestWithParam<BuildCase> {};

// The most one build may hold: its copy of the world, and its body twice over, which a bound that
// counts effects or a buffer that grows as it is written may take. A "/world" build copies the
// whole window; an "/updates" build holds the history's batches it lists.
std::size_t one_build(const trelvik::World& world, const BuildCase& c) {
    std::size_t most = 0;
    if (c.worlds > 0) {
        trelvik::WindowCopy copy;
        trelvik::copy_window(world, {}, copy);
        most = copy.held_bytes() + 2 * trelvik::world_json(world, {}).size();
    }
    if (c.updates > 0) {
        trelvik::UpdatesSince found = trelvik::updates_since(world, 0);
        const std::size_t copied = trelvik::updates_held_bytes(found.batches);
        const std::size_t body = trelvik::updates_body(found.tick, std::move(found.batches)).size();
        most = std::max(most, copied + 2 * body);
    }
    return most;
}

TEST_P(Builds, HoldNoMoreThanTheBudgetAndOneBuild) {
    const BuildCase& c = GetParam();
    Limits limits;
    limits.reply_bytes = 1 << 20;
    // Builds may take turns; one that waits too long is refused well before the answer deadline.
    limits.room = 10s;
    const std::size_t build = one_build(trelvik::test::long_effects_world(), c);
    ASSERT_GT(build, 4 * limits.reply_bytes) << "one build must need far more than the budget";

    const std::size_t all = peak_charged(limits, c.worlds, c.updates);
    EXPECT_LE(all, limits.reply_bytes + build)
        << "budget " << limits.reply_bytes << ", one build " << build;
}

INSTANTIATE_TEST_SUITE_P(RoomWaits, Builds,
                         testing::Values(BuildCase{"four_world_lanes", 4, 0},
                                         BuildCase{"world_lanes_and_updates", 3, 1}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A player's poll for what changed since now has a reply of a few bytes: it is answered at once,
// not after other clients' large replies, which hold the reply budget for as long as their
// readers take, have gone.

struct PollCase {
    std::string large;  // what the readers that take their time asked
    ContentCoding coding;
};

void PrintTo(const PollCase& c, std::ostream* out) {
    *out << "poll " << coding_name(c.coding) << " behind " << c.large;
}

class SmallPolls : public testing::TestWithParam<PollCase> {};

TEST_P(SmallPolls, DoNotWaitForLargeRepliesToGo) {
    const PollCase& c = GetParam();
    Limits limits;
    limits.reply_bytes = 1 << 20;
    limits.slow_floor = 0;
    limits.progress = 10min;
    Served served(trelvik::test::long_effects_world(), limits);
    std::vector<std::unique_ptr<StalledReader>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(std::make_unique<StalledReader>(
            served.port(), request(c.large, json_for(c.large), ContentCoding::Identity)));
        ASSERT_TRUE(readers.back()->reply_started()) << "large reply " << i;
    }
    ASSERT_GE(reply_bytes_used(served.parts), limits.reply_bytes) << "the budget must be full";

    RawClient poll(served.port());
    poll.send(request("/updates", kSmallPoll, c.coding));
    const Outcome outcome = outcome_of(poll, answer_deadline());
    EXPECT_EQ(outcome, Outcome::served) << "small poll: " << outcome;
}

INSTANTIATE_TEST_SUITE_P(RoomWaits, SmallPolls,
                         testing::Values(PollCase{"/world", ContentCoding::Identity},
                                         PollCase{"/world", ContentCoding::Gzip},
                                         PollCase{"/updates", ContentCoding::Identity},
                                         PollCase{"/updates", ContentCoding::Gzip}),
                         [](const auto& info) {
                             return "behind_" + info.param.large.substr(1) + "_" +
                                    coding_name(info.param.coding);
                         });

// ---------------------------------------------------------------------------------------------
// A request that finds no room before the room deadline is closed without a reply, wherever it
// waited: the client's networking thread sends it again after a broken connection, but stops for
// good on a reply it cannot read. Short of reply room, a request may also be served.

enum class Short { decoding_room, reply_room };

struct RefusalCase {
    Short what;
    std::string path;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.path << " short of " << (c.what == Short::decoding_room ? "decoding" : "reply")
         << " room";
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, CloseWithoutAReply) {
    const RefusalCase& c = GetParam();
    Limits limits;
    limits.upload_bytes = trelvik::http::kJsonBodyLimit;
    limits.room = 1s;
    Served served(trelvik::test::sample_world(), limits);
    const ContentCoding coding =
        c.what == Short::decoding_room ? ContentCoding::Gzip : ContentCoding::Identity;

    // An upload that has its room to decode and stalls halfway holds it until its body time-out.
    std::optional<RawClient> stalled;
    trelvik::http::ByteBudget::Charge replies;
    if (c.what == Short::decoding_room) {
        const std::string upload = request(c.path, json_for(c.path), ContentCoding::Gzip, true);
        const std::size_t head_end = upload.find("\r\n\r\n") + 4;
        stalled.emplace(served.port());
        stalled->send(upload.substr(0, head_end));
        ASSERT_EQ(stalled->read_some(64).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
        stalled->send(upload.substr(head_end, (upload.size() - head_end) / 2));
    } else {
        replies = hold_reply_room(served.parts, limits.reply_bytes);
    }

    RawClient refused(served.port());
    refused.send(request(c.path, json_for(c.path), coding));
    const Outcome outcome = outcome_of(refused, answer_deadline());
    if (c.what == Short::decoding_room) {
        EXPECT_EQ(outcome, Outcome::closed_without_reply) << outcome;
    } else {
        EXPECT_TRUE(served_or_refused(outcome)) << outcome;
    }
}

INSTANTIATE_TEST_SUITE_P(RoomWaits, Refusals,
                         testing::Values(RefusalCase{Short::decoding_room, "/world"},
                                         RefusalCase{Short::decoding_room, "/updates"},
                                         RefusalCase{Short::reply_room, "/world"},
                                         RefusalCase{Short::reply_room, "/updates"}),
                         [](const auto& info) {
                             return info.param.path.substr(1) + "_short_of_" +
                                    (info.param.what == Short::decoding_room ? "decoding_room"
                                                                             : "reply_room");
                         });

}  // namespace

// Posts for the numbered mixes of bench/server/hostile_numbered.sh and the witness that finds the
// accepted ones again. Talks to 127.0.0.1 only. Usage: post_witness <mode> <port> [arguments]
//
//   bigposts <count> <effects> <conns> <accepted>
//                  blocks carrying <effects> distinct effects each (gzip bodies), one cell each
//   posts <count> <conns> <seconds> <accepted>
//                  plain blocks, each to a cell of its own, until <count> or <seconds>
//   stack <conns> <seconds> <accepted>
//                  lava and stone in turn, level by level from z = 0, over the 7 x 7 columns
//                  round the origin, until <seconds>
//   poller <seconds> <interval_ms> <seen>
//                  asks "/updates" from the tick its last reply gave, every <interval_ms>, and
//                  notes the posted blocks it saw
//   witness <accepted> [seen]
//                  reads the world round every accepted post; counts the posts missing from it
//                  and, given the poller's notes, those the poller never saw
//
// Every post answered 200 goes into <accepted> as a line "x y z block first_effect effects".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "compress.hpp"
#include "mix_http.hpp"
#include "wire/replies.hpp"

namespace {

using mix::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// No configuration names this id, so no behaviour ever touches a posted cell.
constexpr std::uint32_t kBlockId = 4000;
constexpr std::uint32_t kFirstEffect = 1000;  // above every configured effect

struct Post {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint32_t first_effect = kFirstEffect;
    std::uint32_t effects = 0;
    std::uint32_t block = kBlockId;
};

// High above the terrain and a cell of its own for each i: 200 x 200 columns round the origin,
// then the layer above.
Post plain_cell(int i) {
    return {i % 200 - 100, i / 200 % 200 - 100, 1000 + i / 40'000, kFirstEffect, 0};
}

// Outside the area where behaviours act (x and y from -50 to 49), so no tick looks at the
// effects; ten to a row.
Post effect_cell(int i, std::uint32_t effects) {
    return {60 + i % 10, 60 + i / 10 % 10, 1000 + i / 100, kFirstEffect, effects};
}

// Level i / 49 of the patch, lava on even levels and stone on odd ones, so that every post makes
// a run of its own and the lava's spreading reaches seven runs in each of 49 columns.
Post stacked_cell(int i) {
    constexpr std::uint32_t kStone = 2, kLava = 9;
    const int level = i / 49;
    return {i % 7 - 3, i / 7 % 7 - 3, level, kFirstEffect, 0, level % 2 == 0 ? kLava : kStone};
}

std::string post_body(const Post& post) {
    std::string body = "{\"block\":{\"id\":" + std::to_string(post.block) + ",\"effects\":[";
    for (std::uint32_t k = 0; k < post.effects; ++k) {
        if (k > 0) body += ',';
        body += '[';
        body += std::to_string(post.first_effect + k);
        body += ']';
    }
    body += "]},\"position\":{\"x\":" + std::to_string(post.x) +
            ",\"y\":" + std::to_string(post.y) + ",\"z\":" + std::to_string(post.z) + "}}";
    return body;
}

class Accepted {
  public:
    explicit Accepted(const char* path) : out_(path) {}
    void note(const Post& post) {
        std::lock_guard lock(mutex_);
        out_ << post.x << ' ' << post.y << ' ' << post.z << ' ' << post.block << ' '
             << post.first_effect << ' ' << post.effects << '\n';
        ++count_;
    }
    int count() const { return count_; }

  private:
    std::mutex mutex_;
    std::ofstream out_;
    int count_ = 0;
};

// Sends the requests of posts conn, conn + conns, ... on one keep-alive connection; a connection
// the server ends is opened anew for the next post.
template <class Text>
void post_share(int conn, int conns, int count, Clock::time_point end, Text text,
                const std::vector<Post>& posts, Accepted& accepted, std::atomic<int>& refused) {
    int fd = -1;
    for (int i = conn; i < count && Clock::now() < end; i += conns) {
        if (fd < 0) fd = mix::open_connection();
        if (fd < 0) continue;
        mix::Reply reply;
        if (mix::send_all(fd, text(i), end + seconds(30))) {
            reply = mix::read_reply(fd, end + seconds(30), false);
        }
        if (reply.status == 200 && reply.complete) {
            accepted.note(posts[i]);
        } else {
            ++refused;
        }
        if (!reply.complete) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
}

template <class Text>
int run_posts(const std::vector<Post>& posts, int conns, int seconds_total, Text text,
              const char* accepted_path) {
    Accepted accepted(accepted_path);
    std::atomic<int> refused{0};
    const auto start = Clock::now();
    const auto end = start + seconds(seconds_total);
    std::vector<std::thread> posters;
    const int count = static_cast<int>(posts.size());
    for (int c = 0; c < conns; ++c) {
        posters.emplace_back(
            [&, c] { post_share(c, conns, count, end, text, posts, accepted, refused); });
    }
    for (auto& poster : posters)
        poster.join();
    std::printf("RESULT accepted=%d refused=%d seconds=%.1f\n", accepted.count(), refused.load(),
                mix::seconds_since(start));
    return 0;
}

int bigposts(int count, int effects, int conns, const char* accepted_path) {
    std::vector<Post> posts;
    std::vector<std::string> texts;
    std::size_t plain = 0;
    for (int i = 0; i < count; ++i) {
        posts.push_back(effect_cell(i, static_cast<std::uint32_t>(effects)));
        const std::string json = post_body(posts.back());
        plain = json.size();
        texts.push_back(mix::request(
            "POST", "/block", trelvik::test::compress(trelvik::http::ContentCoding::Gzip, json),
            "gzip"));
    }
    std::fprintf(stderr, "each post: %zu bytes of JSON, %zu with gzip\n", plain,
                 texts.empty() ? 0 : texts.front().size());
    return run_posts(
        posts, conns, 600, [&](int i) -> const std::string& { return texts[i]; }, accepted_path);
}

int posts(int count, int conns, int seconds_total, const char* accepted_path) {
    std::vector<Post> all;
    for (int i = 0; i < count; ++i)
        all.push_back(plain_cell(i));
    return run_posts(
        all, conns, seconds_total,
        [&](int i) { return mix::request("POST", "/block", post_body(all[i])); }, accepted_path);
}

int stack(int conns, int seconds_total, const char* accepted_path) {
    // More than 16 clients post in 30 s; the time ends the run.
    constexpr int kPosts = 2'000'000;
    std::vector<Post> all;
    for (int i = 0; i < kPosts; ++i)
        all.push_back(stacked_cell(i));
    return run_posts(
        all, conns, seconds_total,
        [&](int i) { return mix::request("POST", "/block", post_body(all[i])); }, accepted_path);
}

int poller(int seconds_total, int interval_ms, const char* seen_path) {
    std::ofstream seen(seen_path);
    std::uint64_t next = 0;
    int polls = 0, failed = 0;
    double slowest = 0;
    const auto end = Clock::now() + seconds(seconds_total);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const std::string body = "{\"tick\":" + std::to_string(next) + "}";
        const mix::Reply reply =
            mix::exchange(mix::request("GET", "/updates", body), start + seconds(30), true);
        slowest = std::max(slowest, mix::seconds_since(start));
        ++polls;
        const auto read =
            reply.status == 200 && reply.complete
                ? trelvik::read_updates_reply(reply.body)
                : trelvik::ReadResult<trelvik::UpdatesReply>(trelvik::ReadError{"no reply"});
        if (!read) {
            ++failed;
        } else {
            for (const trelvik::BlockLineUpdate& record : read->updates) {
                if (record.block.id != kBlockId) continue;
                for (std::int32_t z = record.z; z <= record.to_z; ++z)
                    seen << record.x << ' ' << record.y << ' ' << z << ' ' << record.block.id << ' '
                         << record.block.effects.size() << '\n';
            }
            next = read->tick;
        }
        std::this_thread::sleep_until(start + milliseconds(interval_ms));
    }
    std::printf("RESULT polls=%d failed=%d slowest_s=%.2f\n", polls, failed, slowest);
    return 0;
}

std::vector<Post> read_posts(const char* path) {
    std::vector<Post> posts;
    std::ifstream in(path);
    Post post;
    std::uint32_t block = 0;
    while (in >> post.x >> post.y >> post.z >> block >> post.first_effect >> post.effects)
        posts.push_back(post);
    return posts;
}

// Whether the block in the world is the one posted: the id and exactly its effects.
bool holds(const trelvik::Block& block, const Post& post) {
    if (block.id != kBlockId || block.effects.size() != post.effects) return false;
    std::uint32_t expected = post.first_effect;
    for (const trelvik::Effect& effect : block.effects)
        if (effect.id != expected++) return false;
    return true;
}

// The posts missing from the world: windows are read until every post has been looked for.
int lost_from_world(const std::vector<Post>& posts, bool& unreadable) {
    std::vector<bool> checked(posts.size(), false);
    int lost = 0;
    for (std::size_t i = 0; i < posts.size(); ++i) {
        if (checked[i]) continue;
        // A window starting at this post's column reaches 199 columns beyond it.
        const std::int32_t cx = posts[i].x + 100, cy = posts[i].y + 100;
        const std::string body = "{\"position\":{\"x\":" + std::to_string(cx) +
                                 ",\"y\":" + std::to_string(cy) + ",\"z\":0}}";
        const mix::Reply reply =
            mix::exchange(mix::request("GET", "/world", body), Clock::now() + seconds(120), true);
        const auto columns = reply.status == 200 && reply.complete
                                 ? trelvik::read_world_reply(reply.body)
                                 : trelvik::ReadResult<std::vector<trelvik::ColumnEntry>>(
                                       trelvik::ReadError{"no reply"});
        if (!columns) {
            unreadable = true;
            return -1;
        }
        std::map<std::pair<std::int32_t, std::int32_t>, const trelvik::BlockColumn*> by_column;
        for (const trelvik::ColumnEntry& entry : *columns)
            by_column[{entry.x, entry.y}] = &entry.column;
        for (std::size_t k = i; k < posts.size(); ++k) {
            const Post& post = posts[k];
            if (checked[k] || post.x < cx - 100 || post.x > cx + 99 || post.y < cy - 100 ||
                post.y > cy + 99) {
                continue;
            }
            checked[k] = true;
            const auto found = by_column.find({post.x, post.y});
            if (found == by_column.end() || !holds(found->second->get(post.z), post)) ++lost;
        }
    }
    return lost;
}

int witness(const char* accepted_path, const char* seen_path) {
    const std::vector<Post> posts = read_posts(accepted_path);
    bool unreadable = false;
    const int lost = lost_from_world(posts, unreadable);
    std::string poller = "-";
    if (seen_path != nullptr) {
        std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> seen;
        std::ifstream in(seen_path);
        std::int32_t x, y, z;
        std::uint32_t block, effects;
        while (in >> x >> y >> z >> block >> effects)
            seen.insert({x, y, z});
        int missed = 0;
        for (const Post& post : posts)
            missed += seen.count({post.x, post.y, post.z}) == 0 ? 1 : 0;
        poller = std::to_string(missed);
    }
    std::printf("RESULT posts=%zu lost_world=%s lost_poller=%s\n", posts.size(),
                unreadable ? "unreadable" : std::to_string(lost).c_str(), poller.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: post_witness <mode> <port> [arguments]\n");
        return 2;
    }
    const std::string mode = argv[1];
    mix::port = static_cast<unsigned short>(std::atoi(argv[2]));
    const auto arg = [&](int i) { return std::atoi(argv[i]); };
    if (mode == "bigposts" && argc == 7) return bigposts(arg(3), arg(4), arg(5), argv[6]);
    if (mode == "posts" && argc == 7) return posts(arg(3), arg(4), arg(5), argv[6]);
    if (mode == "stack" && argc == 6) return stack(arg(3), arg(4), argv[5]);
    if (mode == "poller" && argc == 6) return poller(arg(3), arg(4), argv[5]);
    if (mode == "witness") return witness(argv[3], argc > 4 ? argv[4] : nullptr);
    std::fprintf(stderr, "unknown mode or arguments: %s\n", mode.c_str());
    return 2;
}

// At the cap, the connection that has waited idle longest is the one closed.
#include "http/connection_limit.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace {

using trelvik::http::ConnectionLimit;

struct Connections {
    boost::asio::io_context io;
    ConnectionLimit limit{3};
    std::vector<std::string> closed;
    std::vector<std::optional<ConnectionLimit::Member>> members =
        std::vector<std::optional<ConnectionLimit::Member>>(3);

    void open(int i, const std::string& name) {
        limit.opened();
        members[i].emplace(limit, io.get_executor(), [this, name] { closed.push_back(name); });
    }
    std::vector<std::string> run() {
        io.restart();
        io.poll();
        return closed;
    }
};

TEST(ConnectionLimit, ClosesTheLongestIdleConnectionOnly) {
    Connections c;
    c.open(0, "a");
    c.open(1, "b");
    c.open(2, "c");
    EXPECT_TRUE(c.limit.at_cap());
    c.members[1]->idle();
    c.members[0]->idle();
    c.members[2]->idle();
    c.members[1]->busy();  // a request came on b
    c.members[1]->idle();  // and b waits again, now the most recent

    ASSERT_TRUE(c.limit.close_longest_idle());
    EXPECT_EQ(c.run(), (std::vector<std::string>{"a"}));
    ASSERT_TRUE(c.limit.close_longest_idle());
    EXPECT_EQ(c.run(), (std::vector<std::string>{"a", "c"}));

    // Chosen, but a request arrives before the close runs on its thread: it is left alone.
    ASSERT_TRUE(c.limit.close_longest_idle());
    c.members[1]->busy();
    EXPECT_EQ(c.run(), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(c.limit.close_longest_idle()) << "none waits idle";

    c.members[0].reset();
    EXPECT_FALSE(c.limit.at_cap());
    EXPECT_EQ(c.limit.open(), 2u);
}

TEST(ConnectionLimit, GoneConnectionIsNeitherChosenNorClosed) {
    Connections c;
    c.open(0, "a");
    c.open(1, "b");
    c.members[0]->idle();
    c.members[1]->idle();
    ASSERT_TRUE(c.limit.close_longest_idle());
    c.members[0].reset();  // ended on its own before the close ran
    EXPECT_EQ(c.run(), std::vector<std::string>{});
    c.members[1].reset();
    EXPECT_FALSE(c.limit.close_longest_idle());
    EXPECT_EQ(c.limit.open(), 0u);
}

}  // namespace

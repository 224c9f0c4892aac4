// The real trelvik_api program on port 8080: start-up, a second instance, signals, and a
// configuration error at start-up. The tests that use the port are serialised by ctest.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "server_fixture.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A temporary folder that goes away with the test.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X's in place with the name it chose, so it needs a writable buffer
        // that ends in exactly these six characters.
        std::string pattern = (fs::temp_directory_path() / "trelvik_api_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps remove_all from throwing for a file it cannot delete; an
        // exception leaving a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct Launch {
    std::vector<std::string> environment;  // NAME=value entries added to this process's own
    bool broken_stderr = false;  // standard error goes to a pipe whose reader has gone
};

// The program started in `cwd`, its standard error going to a file.
class Program {
  public:
    explicit Program(const fs::path& cwd, const Launch& launch = {})
        : log_(dir_.path() / "stderr.txt") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The change of folder happens in the child alone; the test process keeps its own working
        // directory.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        int pipe_ends[2] = {-1, -1};
        // The read end is closed before the spawn. If the child inherited it, the pipe would still
        // have a reader and writes would not fail.
        if (launch.broken_stderr && ::pipe(pipe_ends) == 0) {
            ::close(pipe_ends[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The launch's own entries come first, then this process's environment without
        // TRELVIK_LOG_STYLE, so a style exported in the developer's shell cannot colour the
        // "unset" case.
        std::vector<std::string> entries = launch.environment;
        for (char** entry = environ; *entry; ++entry) {
            // The tests choose the log style themselves.
            if (!std::string_view(*entry).starts_with("TRELVIK_LOG_STYLE=")) {
                entries.emplace_back(*entry);
            }
        }
        std::vector<char*> env;
        // The pointers go into the strings' own storage, so they are taken only once `entries` is
        // complete; a later growth of the vector would leave them dangling.
        for (std::string& entry : entries)
            env.push_back(entry.data());
        env.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TRELVIK_API_BINARY), nullptr};
        const int error =
            posix_spawn(&pid_, TRELVIK_API_BINARY, &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copy as standard error; without this close each such launch would
        // leave a descriptor open in the test process.
        if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
        // posix_spawn returns its error number, and after a failure the pid has no defined value.
        // The -1 makes started() false and keeps the destructor from signalling anything.
        if (error != 0) pid_ = -1;
    }
    ~Program() {
        // A test that stops at a failed ASSERT leaves its server running, which would hold port
        // 8080 for the next test. With status_ set the child is already reaped and its pid may
        // belong to another process, so it is left alone.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    // Call it only after started() is true and before the exit has been collected: kill with pid
    // -1 addresses every process this user may signal.
    void signal(int number) { ::kill(pid_, number); }

    // The exit status once the program has ended within `patience`; -1 for an end by a signal.
    std::optional<int> wait_exit(std::chrono::seconds patience) {
        const auto limit = std::chrono::steady_clock::now() + patience;
        // A collected status is kept, because waitpid can report a child's end only once; later
        // calls return it at once. A patience of 0s still looks once, which wait_for_port uses as
        // a plain "has it ended?".
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            } else if (std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(10ms);
            } else {
                break;
            }
        }
        return status_;
    }

    // Reads whatever has been written so far, so it also works while the program runs. With
    // broken_stderr no file is created and the result is empty.
    std::string standard_error() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    // Must stay declared before log_, whose initial value is a path inside this folder.
    TempDir dir_;
    fs::path log_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Connects and closes again without sending a request; true means that some listener accepted, not
// that it is the program under test.
bool port_8080_answers() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), 8080}, ec);
    return !ec;
}

// Start-up builds the world first (slow under sanitizers), so the port opens after a while.
bool wait_for_port(Program& program, std::chrono::seconds patience) {
    const auto limit = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < limit) {
        if (port_8080_answers()) return true;
        // A program that failed at start-up ends the wait at once instead of using up the full
        // patience.
        if (program.wait_exit(0s)) return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(Program, ServesOnPort8080AndEndsWithStatus0OnSignals) {
    ASSERT_FALSE(port_8080_answers()) << "another program holds port 8080";
    for (int signal_number : {SIGINT, SIGTERM}) {
        const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
        Program server(fs::current_path());
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(wait_for_port(server, 120s)) << server.standard_error();

        trelvik::test::RawClient client(8080);
        client.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const trelvik::test::Reply reply = client.read_reply();
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, "Trelvik World API Server");

        if (signal_number == SIGINT) {
            // A second server builds its world, then fails to bind.
            Program second(fs::current_path());
            // An empty optional compares unequal to 1, so a second server that is still running
            // after 120s fails here as well.
            ASSERT_EQ(second.wait_exit(120s), 1) << second.standard_error();
            // rfind with position 0 can match only at the very start, so nothing may come before
            // "Error: " on standard error.
            EXPECT_EQ(second.standard_error().rfind("Error: ", 0), 0u) << second.standard_error();
            EXPECT_TRUE(port_8080_answers()) << "the first server still serves";
        }

        server.signal(signal_number);
        // An end by the signal itself would give -1, so 0 shows that the program caught the signal
        // and returned normally.
        EXPECT_EQ(server.wait_exit(30s), 0) << name << "\n" << server.standard_error();
        const std::string log = server.standard_error();
        EXPECT_NE(log.find("listening on 0.0.0.0:8080"), std::string::npos) << log;
        EXPECT_NE(log.find("HTTP server stopped"), std::string::npos) << log;
    }
}

// Nobody reads the logger's output: its lines are dropped and the program serves on, also for a
// request whose failure is logged.
TEST(Program, KeepsServingWhenStandardErrorIsABrokenPipe) {
    ASSERT_FALSE(port_8080_answers()) << "another program holds port 8080";
    Program server(fs::current_path(), Launch{{}, true});
    ASSERT_TRUE(server.started());
    // Standard error is lost in this test, so the exit status is the only clue: -2 means still
    // running, -1 ended by a signal.
    ASSERT_TRUE(wait_for_port(server, 120s)) << "exit status " << server.wait_exit(0s).value_or(-2);

    trelvik::test::RawClient client(8080);
    client.send(
        "GET /updates HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Content-Length: 1\r\n\r\n{");
    const trelvik::test::Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, "Json deserialize error: EOF while parsing an object at line 1 column 1");

    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(30s), 0);
}

// The colour style comes from TRELVIK_LOG_STYLE; by default colours need a terminal.
TEST(Program, LogColoursFollowTheStyleVariable) {
    ASSERT_FALSE(port_8080_answers()) << "another program holds port 8080";
    // ESC followed by "[" opens every ANSI colour sequence, so one search covers all colours.
    const std::string colour = "\x1b[";
    struct Case {
        std::vector<std::string> environment;
        bool coloured;
    };
    // Standard error goes to a file, not a terminal, so "auto" must behave like no setting and
    // only "always" may colour.
    const std::vector<Case> cases = {
        {{}, false},
        {{"TRELVIK_LOG_STYLE=auto"}, false},
        {{"TRELVIK_LOG_STYLE=always"}, true},
        {{"TRELVIK_LOG_STYLE=never"}, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.environment.empty() ? "unset" : c.environment.front();
        Program server(fs::current_path(), Launch{c.environment, false});
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(wait_for_port(server, 120s)) << what << "\n" << server.standard_error();
        server.signal(SIGINT);
        EXPECT_EQ(server.wait_exit(30s), 0) << what;
        const std::string log = server.standard_error();
        EXPECT_NE(log.find("listening on 0.0.0.0:8080"), std::string::npos) << what << "\n" << log;
        EXPECT_EQ(log.find(colour) != std::string::npos, c.coloured) << what << "\n" << log;
    }
}

TEST(Program, ConfigurationErrorEndsStartUpBeforeThePortOpens) {
    struct Tree {
        const char* what;
        const char* templates;  // contents of conf/templates.json; null: no conf folder at all
        const char* message;
    };
    const std::vector<Tree> trees = {
        {"no conf folder up to the root", nullptr, "Unable to find conf file templates.json"},
        {"malformed templates", "{", "templates.json"},
    };
    for (const Tree& tree : trees) {
        TempDir root;
        if (tree.templates) {
            fs::create_directory(root.path() / "conf");
            // The temporary stream closes at the end of this statement, so the file is complete on
            // disk before the program starts.
            std::ofstream(root.path() / "conf" / "templates.json") << tree.templates;
        }
        Program server(root.path());
        ASSERT_TRUE(server.started());
        const std::optional<int> status = server.wait_exit(120s);
        const std::string log = server.standard_error();
        EXPECT_EQ(status, 1) << tree.what << "\n" << log;
        EXPECT_NE(log.find(tree.message), std::string::npos) << tree.what << "\n" << log;
        EXPECT_EQ(log.find("listening"), std::string::npos) << tree.what << "\n" << log;
        // The "Error: " prefix belongs to the failed bind of the test above; a configuration error
        // must be reported without it.
        EXPECT_EQ(log.find("Error: "), std::string::npos) << tree.what << "\n" << log;
    }
}

}  // namespace

// Reads a "/world" reply from standard input with the client's reader and prints the number of
// columns, or the read error and exit status 1. The Windows smoke test checks the Windows
// server's reply with it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <wire/replies.hpp>

int main() {
    const std::string body{std::istreambuf_iterator<char>(std::cin), {}};
    const auto columns = trelvik::read_world_reply(body);
    if (!columns) {
        std::fprintf(stderr, "%s\n", columns.error().text().c_str());
        return 1;
    }
    std::printf("%zu\n", columns.value().size());
    return 0;
}

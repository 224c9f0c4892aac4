#include <cstdio>

int main() {
    std::puts("trelvik_api: the HTTP server is not built yet");
    return 0;
}

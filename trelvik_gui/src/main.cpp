#include <cstdio>

int main() {
    std::puts("trelvik_gui: the client window is not built yet");
    return 0;
}

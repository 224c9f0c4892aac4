#include "program.hpp"

int main() {
    return trelvik::main_sync();
}

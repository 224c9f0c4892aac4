/*
 * Runs the program and exits with the status that hold_on_error() returns.
 */
#include "console/hold_on_error.hpp"
#include "program.hpp"

int main() {
    return trelvik::console::hold_on_error(trelvik::main_sync());
}

#include "console/hold_on_error.hpp"

#ifdef _WIN32
#include <conio.h>
#include <windows.h>

#include <cstdio>
#endif

namespace trelvik::console {

#ifdef _WIN32

namespace {

// A console opened from a shell lists the shell too; one made for this process lists it alone.
bool alone_on_console() {
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2) == 1;
}

// Wine gives a program run from a Unix terminal a console of its own, listing no shell; that
// terminal outlives the program, as on Linux.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A key can only be read from a console; redirected input never waits.
bool input_is_console() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE &&
           GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode) != 0;
}

}  // namespace

int hold_on_error(int status) {
    if (status == 0 || !alone_on_console() || !input_is_console() || under_wine()) return status;
    std::fputs("Press a key to close this window.\n", stderr);
    std::fflush(stderr);
    _getch();
    return status;
}

#else

int hold_on_error(int status) {
    return status;
}

#endif

}  // namespace trelvik::console

// Reading a whole file with the operating system's own calls.
#pragma once

#include <filesystem>
#include <string>

namespace trelvik::platform {

// Appends the bytes of the file at path to text, reading to the end rather than trusting the
// size, since the file may change while it is read. Returns 0, or the errno value that says why
// the file cannot be read; both systems report the same values for the same faults (a folder
// in place of the file is EISDIR, a plain file in place of a folder on the way is ENOTDIR).
int read_whole_file(const std::filesystem::path& path, std::string& text);

}  // namespace trelvik::platform

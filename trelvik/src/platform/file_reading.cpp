/*
 * Appends a file to the caller's string in 64 KiB blocks, through C streams on Windows and raw
 * descriptors elsewhere. Both versions read until the system reports the end. Bytes read before a
 * fault stay in the string, so its content is complete only when the result is 0.
 */
#include "platform/file_reading.hpp"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trelvik::platform {

#ifdef _WIN32

namespace {

// Windows says "not found" where a plain file stands in place of a folder on the way, and
// "access denied" for a folder in place of the file; POSIX names both faults precisely.
int refine_open_error(const std::filesystem::path& path, int error) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return EISDIR;
    if (error == ENOENT) {
        // Climbs until a relative path runs out or a root, which is its own parent, is reached.
        // For a/b/c with b a plain file, the first step already gives ENOTDIR.
        for (auto up = path.parent_path(); !up.empty() && up != up.parent_path();
             up = up.parent_path()) {
            if (std::filesystem::is_regular_file(up, ignored)) return ENOTDIR;
        }
    }
    return error;
}

}  // namespace

int read_whole_file(const std::filesystem::path& path, std::string& text) {
    std::FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file) return refine_open_error(path, errno);
    char chunk[65536];
    int error = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        text.append(chunk, got);
        if (got < sizeof chunk) {
            // A short count means the end or a fault; EIO replaces an errno of 0 so that a fault
            // cannot return as success.
            if (std::ferror(file)) error = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(file);
    return error;
}

#else

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

int read_whole_file(const std::filesystem::path& path, std::string& text) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The result is copied from errno before the destructor runs, so closing cannot change it.
    if (file.get() < 0) return errno;

    struct stat status {};
    // The size only saves reallocations; if fstat fails or reports none, the loop still reads
    // everything.
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        text.reserve(text.size() + static_cast<std::size_t>(status.st_size));

    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

#endif

}  // namespace trelvik::platform

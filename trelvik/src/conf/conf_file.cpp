#include "conf/conf_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/locale/utf.hpp>

#include "conf/conf.hpp"
#include "conf/once_value.hpp"

namespace trelvik {

namespace {

[[noreturn]] void throw_missing(std::string_view file_name, const std::string& reason) {
    throw ConfigError("Missing conf/" + std::string(file_name) + ": " + reason);
}

std::string system_error_text(int code) {
    return std::generic_category().message(code);
}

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

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    using Utf8 = boost::locale::utf::utf_traits<char>;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p != end) {
        const char* start = p;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        auto code_point = Utf8::decode(p, end);
        if (code_point == boost::locale::utf::illegal ||
            code_point == boost::locale::utf::incomplete)
            return static_cast<std::size_t>(start - begin);
    }
    return std::nullopt;
}

std::string read_conf_text(std::string_view file_name) {
    const auto path = find_conf_file(file_name);

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw_missing(file_name, system_error_text(errno));

    std::string text;
    struct stat status {};
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        text.reserve(static_cast<std::size_t>(status.st_size));

    // Read to the end rather than trusting the size: the file may change while it is read.
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_missing(file_name, system_error_text(errno));
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }

    if (auto offset = first_invalid_utf8(text))
        throw_missing(file_name, "not valid UTF-8 (byte offset " + std::to_string(*offset) + ")");
    return text;
}

}  // namespace trelvik

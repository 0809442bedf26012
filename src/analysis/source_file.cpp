#include "analysis/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vyr {
namespace {

std::string os_error_text(int err) {
    char buffer[256];
    const char* description = ::strerror_r(err, buffer, sizeof buffer);  // GNU form: returns the text
    return std::string(description) + " (os error " + std::to_string(err) + ")";
}

// Closes the descriptor on every path out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

SourceText read_source_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return {{}, "file name contained an unexpected NUL byte"};
    const std::string c_path(path);

    FileDescriptor file{::open(c_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return {{}, os_error_text(errno)};

    std::string bytes;
    struct stat info {};
    if (::fstat(file.fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) {
                if (PyErr_CheckSignals() < 0) throw_pending();
                continue;
            }
            return {{}, os_error_text(errno)};
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }

    std::string_view content(bytes);
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    PyObject* text = PyUnicode_DecodeUTF8(content.data(), static_cast<Py_ssize_t>(content.size()), "strict");
    if (text == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw_pending();
        PyErr_Clear();
        return {{}, "stream did not contain valid UTF-8"};
    }
    return {Ref::steal(text), {}};
}

}  // namespace vyr

#include "analysis/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vyr {
namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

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

// A system call interrupted by a signal is retried once the signal's handler has run; a handler
// that raises (Ctrl-C's KeyboardInterrupt) ends the read with its exception.
template <class Call>
auto retrying(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        if (PyErr_CheckSignals() < 0) throw_pending();
    }
}

// FIFOs, sockets and devices may block forever or never end; directories and regular files
// are opened, and reading a directory fails with the system's own reason.
bool is_readable_kind(mode_t mode) noexcept {
    return !(S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode));
}

// --- coding cookies ---------------------------------------------------------------------------

// The line of `bytes` starting at `from`, without its line end, and where the next one starts.
std::string_view line_at(std::string_view bytes, std::size_t from, std::size_t& next) noexcept {
    std::size_t end = bytes.find('\n', from);
    next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool is_blank_char(char c) noexcept { return c == ' ' || c == '\t' || c == '\f'; }

bool is_encoding_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The line after its leading blanks, when that starts a comment; empty otherwise.
std::string_view comment_of(std::string_view line) noexcept {
    std::size_t i = 0;
    while (i < line.size() && is_blank_char(line[i])) ++i;
    if (i == line.size() || line[i] != '#') return {};
    return line.substr(i);
}

// The encoding a comment line declares: the first "coding:" or "coding=" after its "#" that is
// followed (after spaces or tabs) by a name of letters, digits, "-", "_" and ".".
std::string_view declared_encoding(std::string_view line) noexcept {
    const std::string_view comment = comment_of(line);
    for (std::size_t at = comment.find("coding"); at != std::string_view::npos; at = comment.find("coding", at + 1)) {
        std::size_t i = at + 6;
        if (i >= comment.size() || (comment[i] != ':' && comment[i] != '=')) continue;
        ++i;
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < comment.size() && is_encoding_char(comment[i])) ++i;
        if (i > start) return comment.substr(start, i - start);
    }
    return {};
}

// The encoding a coding cookie declares in the first line or, when the first line is blank or
// a comment, in the second; empty when there is none.
std::string_view cookie_encoding(std::string_view bytes) noexcept {
    std::size_t next = 0;
    const std::string_view first = line_at(bytes, 0, next);
    if (const std::string_view name = declared_encoding(first); !name.empty()) return name;
    std::size_t blank = 0;
    while (blank < first.size() && is_blank_char(first[blank])) ++blank;
    if (blank < first.size() && first[blank] != '#') return {};
    if (next >= bytes.size()) return {};
    return declared_encoding(line_at(bytes, next, next));
}

// The text of `bytes` in the encoding its cookie declares; empty with no error set when there is
// no cookie, the encoding is unknown or it does not decode the bytes. Other failures raise.
Ref decode_with_cookie(std::string_view bytes) {
    const std::string encoding(cookie_encoding(bytes));
    if (encoding.empty()) return {};
    PyObject* text = PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), encoding.c_str(), "strict");
    if (text != nullptr) return Ref::steal(text);
    if (!PyErr_ExceptionMatches(PyExc_LookupError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
        !PyErr_ExceptionMatches(PyExc_TypeError))
        throw_pending();
    PyErr_Clear();
    return {};
}

}  // namespace

SourceText read_source_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return {{}, "file name contained an unexpected NUL byte"};
    const std::string c_path(path);

    struct stat info {};
    if (retrying([&] { return ::stat(c_path.c_str(), &info); }) != 0) return {{}, os_error_text(errno)};
    if (!is_readable_kind(info.st_mode)) return {{}, "not a regular file"};

    // Non-blocking, so that a FIFO put in the file's place meanwhile cannot block the open; the
    // opened file is checked again.
    FileDescriptor file{retrying([&] { return ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); })};
    if (file.fd < 0) return {{}, os_error_text(errno)};
    if (::fstat(file.fd, &info) != 0) return {{}, os_error_text(errno)};
    if (!is_readable_kind(info.st_mode)) return {{}, "not a regular file"};

    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = retrying([&] { return ::read(file.fd, buffer, sizeof buffer); });
        if (n == 0) break;
        if (n < 0) return {{}, os_error_text(errno)};
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A large file takes a while: Ctrl-C is handled between chunks.
        if (PyErr_CheckSignals() < 0) throw_pending();
    }

    std::string_view content(bytes);
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    PyObject* text = PyUnicode_DecodeUTF8(content.data(), static_cast<Py_ssize_t>(content.size()), "strict");
    if (text != nullptr) return {Ref::steal(text), {}};
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw_pending();
    PyErr_Clear();
    if (Ref declared = decode_with_cookie(content)) return {std::move(declared), {}};
    return {{}, kNotUtf8};
}

}  // namespace vyr

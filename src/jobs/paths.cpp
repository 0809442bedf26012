/*
 * Puts the path helpers' contracts into practice. Each file test first rejects paths holding a NUL
 * byte, then uses the error_code overloads, so an unreadable path reads as false instead of
 * throwing. Path comparisons work on components_of pieces rather than on raw text, so "a//b/" and
 * "a/b" agree.
 */
#include "jobs/paths.hpp"

#include "system/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace vyr::jobs {

std::optional<std::string> path_text(const fs::path& path) {
    if (!utf8::is_valid(path.native())) return std::nullopt;
    return path.native();
}

std::string_view extension_of(std::string_view name) noexcept {
    // "archive.tar.gz" gives "gz", ".bashrc" gives "bashrc", and "name." gives "".
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) noexcept {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool equals_any(std::string_view text, std::span<const std::string_view> words) noexcept {
    return std::find(words.begin(), words.end(), text) != words.end();
}

std::string join_dotted(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) {
        // Pieces are compared by address, so a dot goes before every piece but the first. ["a",
        // "", "b"] gives "a..b" and an empty vector gives "".
        if (&piece != &pieces.front()) out += '.';
        out += piece;
    }
    return out;
}

std::vector<std::string_view> split_dotted(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        // When no dot is left, `dot - start` is huge and substr stops at the end. "" gives [""]
        // and "a." gives ["a", ""].
        pieces.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) return pieces;
        start = dot + 1;
    }
}

bool names_nothing(const fs::path& path) noexcept { return path.native().find('\0') != std::string::npos; }

bool path_exists(const fs::path& path) noexcept {
    std::error_code error;
    // Errors such as a denied permission set `error` and give false.
    return !names_nothing(path) && fs::exists(path, error);
}

bool is_dir(const fs::path& path) noexcept {
    std::error_code error;
    return !names_nothing(path) && fs::is_directory(path, error);
}

bool is_file(const fs::path& path) noexcept {
    std::error_code error;
    return !names_nothing(path) && fs::is_regular_file(path, error);
}

bool contains_init(const fs::path& dir) { return path_exists(dir / "__init__.py"); }

bool is_src_layout(const fs::path& root) {
    const fs::path src = root / "src";
    // A "src" folder holding __init__.py is a package itself, so its name stays part of import
    // paths.
    return is_dir(src) && !contains_init(src);
}

void drop_src_folder(std::vector<std::string>& pieces, bool src_layout) {
    // Only a leading "src" is dropped, and only once: ["src", "src", "m"] becomes ["src", "m"].
    if (src_layout && !pieces.empty() && pieces.front() == "src") pieces.erase(pieces.begin());
}

bool holds_any(const fs::path& dir, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return path_exists(dir / name); });
}

bool entry_is_directory(const fs::directory_entry& entry) noexcept {
    std::error_code error;
    return entry.is_directory(error);
}

bool entry_is_regular_file(const fs::directory_entry& entry) noexcept {
    std::error_code error;
    return entry.is_regular_file(error);
}

std::vector<std::string> components_of(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path) {
        const std::string& name = part.native();
        // "./a" keeps its leading ".", while "a/./b" gives ["a", "b"]. The empty name that a
        // trailing separator yields is skipped.
        if (name.empty() || (name == "." && !out.empty())) continue;
        out.push_back(name);
    }
    return out;
}

bool is_normal_component(std::string_view component) noexcept {
    return component != "/" && component != "." && component != "..";
}

std::optional<fs::path> parent_of(const fs::path& path) {
    std::vector<std::string> parts = components_of(path);
    // "/" and "" give nothing, "a" gives the empty path, and "/a" gives "/".
    if (parts.empty() || parts.back() == "/") return std::nullopt;
    parts.pop_back();
    fs::path parent;
    for (const std::string& part : parts) parent /= part;
    return parent;
}

std::optional<std::vector<std::string>> strip_prefix(const fs::path& path, const fs::path& prefix) {
    std::vector<std::string> parts = components_of(path);
    const std::vector<std::string> head = components_of(prefix);
    // Matching is by whole components: prefix "/a/b" strips "/a/b/c" to ["c"], but does not match
    // "/a/bc". Equal paths give an empty vector.
    if (head.size() > parts.size() || !std::equal(head.begin(), head.end(), parts.begin())) return std::nullopt;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return parts;
}

}  // namespace vyr::jobs

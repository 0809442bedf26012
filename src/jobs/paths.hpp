// File-system reads of the job pipeline: existence tests, directory listings and path texts
// that never throw. Paths are native byte strings; a name becomes text only when it is valid
// UTF-8. A path holding a NUL byte names nothing (the system calls would cut it short and
// answer for another path).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vyr::jobs {

namespace fs = std::filesystem;

// --- texts -------------------------------------------------------------------------------

// The path as text, when its bytes are valid UTF-8.
std::optional<std::string> path_text(const fs::path& path);

// The part of a name after its last dot; empty when the name has no dot.
std::string_view extension_of(std::string_view name) noexcept;

bool contains_any(std::string_view text, std::span<const std::string_view> words) noexcept;
bool equals_any(std::string_view text, std::span<const std::string_view> words) noexcept;

// The pieces joined with ".".
std::string join_dotted(const std::vector<std::string>& pieces);

// The pieces between the dots of a dotted name, empty ones kept ("a..b" gives a, "", b).
std::vector<std::string_view> split_dotted(std::string_view text);

// --- tests (all follow symbolic links) ---------------------------------------------------

bool path_exists(const fs::path& path) noexcept;
bool is_dir(const fs::path& path) noexcept;
bool is_file(const fs::path& path) noexcept;

// `dir` holds an "__init__.py".
bool contains_init(const fs::path& dir);

// The root keeps its code in a "src" folder that is not itself a package, so the import
// paths of the modules below it start after "src".
bool is_src_layout(const fs::path& root);

// Drops a leading "src" piece from a folder path below a src-layout root.
void drop_src_folder(std::vector<std::string>& pieces, bool src_layout);

// Any of `names` exists in `dir`.
bool holds_any(const fs::path& dir, std::span<const std::string_view> names);

// --- components ----------------------------------------------------------------------------

// The components of a path: the root "/" when absolute, then its names; empty names (from
// repeated or trailing separators) and "." after the first component are left out.
std::vector<std::string> components_of(const fs::path& path);

// A name component, as opposed to the root, "." or "..".
bool is_normal_component(std::string_view component) noexcept;

// The path without its last component ("" for a single relative name); none for the root
// or the empty path.
std::optional<fs::path> parent_of(const fs::path& path);

// The components of `path` after `prefix`, when `path` starts with all of `prefix`'s.
std::optional<std::vector<std::string>> strip_prefix(const fs::path& path, const fs::path& prefix);

// --- listing ---------------------------------------------------------------------------------

enum class Next { Continue, Stop };

// How a listing ended: the directory could not be opened, every entry was seen, the visitor
// stopped it, or an entry could not be read.
enum class Listed { Failed, Complete, Stopped, Broken };

bool names_nothing(const fs::path& path) noexcept;

// A listed entry is a directory, following a symbolic link; false when that cannot be told.
bool entry_is_directory(const fs::directory_entry& entry) noexcept;
bool entry_is_regular_file(const fs::directory_entry& entry) noexcept;

// Calls `visit(entry)` for each entry of `dir` in the order the system lists them.
template <class Visit>
Listed for_each_entry(const fs::path& dir, Visit&& visit) {
    if (names_nothing(dir)) return Listed::Failed;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return Listed::Failed;
    const fs::directory_iterator end;
    while (it != end) {
        if (visit(*it) == Next::Stop) return Listed::Stopped;
        it.increment(error);
        if (error) return Listed::Broken;
    }
    return Listed::Complete;
}

}  // namespace vyr::jobs

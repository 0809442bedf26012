/*
 * Cuts one function's text out of its file, starting from the `def` line the lookup chose. The
 * file is decoded, split into lines and parsed, and the tree is searched for a def with that name
 * on that line. The search covers top-level statements and the members of top-level classes. The
 * cut runs from the `def` line through the node's end_lineno, then on over trailing blank, comment
 * and deeper-indented lines. Any failure gives empty text rather than an error.
 */
#include "jobs/method_source.hpp"

#include "analysis/keys.hpp"
#include "analysis/source_file.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "core/parse.hpp"
#include "jobs/job_keys.hpp"

#include <algorithm>
#include <vector>

namespace vyr::jobs {
namespace {

// Lines split at "\n" or "\r\n" (a lone "\r" is no break); a final break opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // "a\r\nb\n" gives ["a", "b"]; "a\n\nb" gives ["a", "", "b"].
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // The `end > start` guard keeps an empty line from looking back at the previous line's
        // last character.
        const std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// Each whitespace character counts as one column, so a tab and a space give the same indentation
// width.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t indentation(std::string_view line) {
    std::size_t width = 0;
    while (width < line.size() && is_space(line[width])) ++width;
    return width;
}

// Whether `line` ends a definition indented by `base`: blank lines, comments and deeper
// lines still belong to it.
bool ends_definition(std::string_view line, std::size_t base) {
    const std::size_t width = indentation(line);
    // With base 4, "    x" ends the definition, while "    # c", a blank line and a
    // whitespace-only line (width equals size) do not.
    return width < line.size() && width <= base && line[width] != '#';
}

// Gives -1 for a missing or non-int value and for an overflow (the OverflowError is cleared). Such
// a value never matches a line number of 1 or more.
long long int_value(PyObject* value) noexcept {
    if (value == nullptr || !PyLong_Check(value)) return -1;
    const long long number = PyLong_AsLongLong(value);
    if (number == -1 && PyErr_Occurred()) PyErr_Clear();
    return number;
}

bool is_definition(PyObject* node, PyObject* method, long long line) {
    const Kind kind = node_kind(node);
    if (kind != Kind::FunctionDef && kind != Kind::AsyncFunctionDef) return false;
    Ref lineno = try_attr(node, attr::lineno);
    if (int_value(lineno.get()) != line) return false;
    Ref name = try_attr(node, attr::name);
    if (!name || !PyUnicode_Check(name.get())) return false;
    // PyUnicode_Compare also returns -1 on error, such as a non-str `method`; that error is
    // cleared and counts as no match.
    const int order = PyUnicode_Compare(name.get(), method);
    if (order == -1 && PyErr_Occurred()) PyErr_Clear();
    return order == 0;
}

// The definition among the module's statements and the statements of its classes.
Ref find_definition(PyObject* tree, PyObject* method, long long line) {
    // Only one level is searched, so nested functions and methods of nested classes are never
    // found.
    Ref body = try_attr(tree, attr::body);
    for (Ref statement : as_list(body.get())) {
        if (is_definition(statement.get(), method, line)) return statement;
        if (node_kind(statement.get()) != Kind::ClassDef) continue;
        Ref class_body = try_attr(statement.get(), attr::body);
        for (Ref member : as_list(class_body.get())) {
            if (is_definition(member.get(), method, line)) return member;
        }
    }
    return {};
}

std::string joined(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end) {
    std::string out;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::optional<long long> chosen_definition_line(PyObject* lookup_result) noexcept {
    Ref lookup = dict_get(lookup_result, job_key::method_metadata);
    Ref record = dict_get(lookup.get(), job_key::data);
    Ref line = dict_get(record.get(), key::line_number);
    // A missing or non-int line number, or one below 1, all give nothing.
    const long long number = int_value(line.get());
    if (number < 1) return std::nullopt;
    return number;
}

std::string extract_method_source(std::string_view file_path, PyObject* method, long long definition_line) {
    SourceText source = read_source_file(file_path);
    if (!source.text) return {};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(source.text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    const std::vector<std::string_view> lines = split_lines({utf8, static_cast<std::size_t>(size)});

    Ref tree = parse_module(source.text.get()).tree;
    if (!tree) return {};
    Ref definition = find_definition(tree.get(), method, definition_line);
    if (!definition) return {};

    const auto start = static_cast<std::size_t>(definition_line - 1);
    if (start >= lines.size()) return {};
    const std::size_t base = indentation(lines[start]);
    // The body runs at least to the definition's last line, whatever its lines look like (a
    // string or comment in column 0 inside it does not end it).
    Ref end_line = try_attr(definition.get(), attr::end_lineno);
    std::size_t end = std::max<std::size_t>(start + 1, static_cast<std::size_t>(std::max(0LL, int_value(end_line.get()))));
    end = std::min(end, lines.size());
    while (end < lines.size() && !ends_definition(lines[end], base)) ++end;
    return joined(lines, start, end);
}

std::string method_source_of(PyObject* lookup_result, std::string_view file_path, PyObject* method) {
    const std::optional<long long> line = chosen_definition_line(lookup_result);
    return line ? extract_method_source(file_path, method, *line) : std::string();
}

}  // namespace vyr::jobs

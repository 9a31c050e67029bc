/*
 * Reads a sweep CSV back into columns and settings, refusing with file and line whatever does not
 * fit the format. The file is loaded whole under a size limit, then walked line by line: comment
 * lines yield settings, the first other non-blank line names the columns, and each later one adds
 * a value to every column. Numeric cells are converted on the way, text cells kept as strings.
 * Whether the sweep ran to its end is judged by the completion marker being the last thing in the
 * file.
 */
#include "sweep_csv.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/error.hpp"

namespace wfcli {

namespace {

constexpr std::string_view kTextColumns[] = {"channel", "stop_path", "stop_metric", "status",
                                             "status_reason"};
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

[[noreturn]] void refuse(const std::string& path, std::size_t line, const std::string& reason) {
    wf::raise(kBadSweepFile, path + ":" + std::to_string(line) + ": " + reason);
}

[[noreturn]] void refuseFile(const std::string& path, const std::string& reason) {
    wf::raise(kBadSweepFile, path + ": " + reason);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A shown excerpt of a field: printable and short.
std::string shown(std::string_view s) {
    // Bytes outside 0x20 to 0x7e become '?', so a damaged file cannot send control codes to the
    // terminal through an error message. A 41-character field shows 40 characters and "...".
    std::string out;
    for (char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (s.size() > 40) out += "...";
    return out;
}

// "# key: value" with a key of letters, digits, '_', '-' and single spaces; anything else is
// free text.
std::optional<std::pair<std::string, std::string>> settingOf(std::string_view body) {
    // The first ": " splits, so a value may contain more of them: "command: a: b" gives the key
    // "command" and the value "a: b".
    std::size_t colon = body.find(": ");
    if (colon == std::string_view::npos) {
        if (body.empty() || body.back() != ':') return std::nullopt;
        colon = body.size() - 1;  // "# key:" with an empty value
    }
    std::string_view key = body.substr(0, colon);
    if (key.empty() || key.front() == ' ' || key.back() == ' ') return std::nullopt;
    // Reading key[i - 1] is in range because a leading space was rejected above, so a space is met
    // only from i = 1 on.
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || (c == ' ' && key[i - 1] != ' ');
        if (!ok) return std::nullopt;
    }
    // For an empty value the colon is the last character: "note:" has size 5 and colon 4, so colon
    // + 2 is 6 and substr would throw without this test.
    std::string_view value = colon + 2 <= body.size() ? body.substr(colon + 2) : "";
    return std::pair{std::string(key), std::string(trim(value))};
}

// Splits one CSV line; fields may be double-quoted ("" inside stands for one quote).
std::vector<std::string> fieldsOf(std::string_view line, const std::string& path,
                                  std::size_t lineNo) {
    // Each pass starts at the beginning of a field, even when that is the end of the line, so "a,"
    // gives two fields, "a" and an empty one. Plain fields are trimmed, quoted ones kept as
    // written, and a quote opens a quoted field only as its very first character.
    std::vector<std::string> fields;
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) refuse(path, lineNo, "a quoted field is not closed");
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',')
                refuse(path, lineNo, "text after a quoted field");
        } else {
            std::size_t end = line.find(',', i);
            if (end == std::string_view::npos) end = line.size();
            field = std::string(trim(line.substr(i, end - i)));
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) return fields;
        ++i;  // the comma
    }
}

// An empty field is a missing value and becomes NaN, while nullopt means the text is not a number.
// The leading '+' is removed because from_chars does not accept one.
std::optional<double> numberOf(std::string_view s) {
    if (s.empty()) return std::numeric_limits<double>::quiet_NaN();
    if (s.front() == '+') s.remove_prefix(1);
    double x = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (p != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Subnormal or huge: strtod gives the nearest double (0 or inf) with the right sign.
        return std::strtod(std::string(s).c_str(), nullptr);
    }
    // Still reached by a lone "+": nothing is left after the sign, so the end test above passes
    // and only the error code tells.
    if (ec != std::errc()) return std::nullopt;
    return x;
}

}  // namespace

bool isTextColumn(std::string_view name) {
    return std::find(std::begin(kTextColumns), std::end(kTextColumns), name) !=
           std::end(kTextColumns);
}

const SweepColumn* SweepFile::column(std::string_view name) const {
    for (const auto& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

// With a repeated key the first entry in file order wins.
std::optional<std::string> SweepFile::setting(std::string_view key) const {
    for (const auto& [k, v] : settings)
        if (k == key) return v;
    return std::nullopt;
}

SweepFile parseSweepCsv(std::string_view content, const std::string& path) {
    SweepFile f;
    f.path = path;
    if (content.empty()) refuse(path, 1, "empty file, not a sweep CSV");
    bool haveNames = false;
    bool markerLast = false;  // the last line read was a complete "# complete" marker
    std::size_t lineNo = 0;
    std::size_t at = 0;
    while (at < content.size()) {
        ++lineNo;
        std::size_t nl = content.find('\n', at);
        const bool terminated = nl != std::string_view::npos;
        std::string_view line = content.substr(at, terminated ? nl - at : std::string_view::npos);
        at = terminated ? nl + 1 : content.size();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos)
            refuse(path, lineNo, "binary data, not a sweep CSV");

        if (!line.empty() && line.front() == '#') {
            std::string_view body = line.substr(1);
            if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
            auto s = settingOf(body);
            // Any comment line after the marker clears it again, while blank lines leave it
            // standing.
            markerLast = false;
            if (s) {
                if (s->first == "complete") {
                    if (!haveNames)
                        refuse(path, lineNo, "a \"# complete\" line before the columns");
                    // A marker without its newline may itself be cut short, so the file is read
                    // but counts as incomplete.
                    markerLast = terminated;
                }
                f.settings.push_back(std::move(*s));
            }
            continue;
        }
        if (trim(line).empty()) continue;
        // A cut row can look valid: 12.5 shortened to 12 still parses as a number, so only the
        // newline proves the row whole.
        if (!terminated)
            refuse(path, lineNo, "the last line ends without a newline (truncated file)");
        if (markerLast) refuse(path, lineNo, "a row after the \"# complete\" line");

        std::vector<std::string> fields = fieldsOf(line, path, lineNo);
        if (!haveNames) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].empty()) refuse(path, lineNo, "an empty column name");
                for (std::size_t j = 0; j < i; ++j)
                    if (fields[j] == fields[i])
                        refuse(path, lineNo, "column " + shown(fields[i]) + " appears twice");
                SweepColumn c;
                c.name = fields[i];
                c.text = isTextColumn(c.name);
                f.columns.push_back(std::move(c));
            }
            if (!f.column("channel") || !f.column("EsNodB"))
                refuse(path, lineNo,
                       "not a sweep CSV (the column line has no \"channel\" and \"EsNodB\")");
            haveNames = true;
            continue;
        }
        // Checked before anything is stored, so every column gains exactly one value per row and
        // an index means the same row in all of them and in rowLines.
        if (fields.size() != f.columns.size())
            refuse(path, lineNo,
                   std::to_string(fields.size()) + " fields where the column line has " +
                       std::to_string(f.columns.size()) + " (truncated or foreign row)");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            SweepColumn& c = f.columns[i];
            if (c.text) {
                c.texts.push_back(std::move(fields[i]));
                continue;
            }
            auto x = numberOf(fields[i]);
            if (!x)
                refuse(path, lineNo,
                       "column " + c.name + ": \"" + shown(fields[i]) + "\" is not a number");
            c.numbers.push_back(*x);
        }
        f.rowLines.push_back(lineNo);
    }
    if (!haveNames) refuse(path, lineNo, "no column line (not a sweep CSV, or cut short)");
    f.complete = markerLast;
    return f;
}

SweepFile readSweepCsv(const std::string& path) {
    std::error_code ec;
    // Opening a folder for reading can succeed on Linux and fail only at the first read. The
    // error_code form does not throw; a path it cannot examine falls through to the open below.
    if (std::filesystem::is_directory(path, ec)) refuseFile(path, "a folder, not a sweep CSV");
    std::ifstream in(path, std::ios::binary);
    if (!in) refuseFile(path, std::string("cannot read: ") + std::strerror(errno));
    std::string content;
    char buf[65536];
    // The last block is usually short, which makes read() fail although bytes arrived; gcount()
    // keeps them. A 70000-byte file comes as 65536 and then 4464 bytes.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        content.append(buf, static_cast<std::size_t>(in.gcount()));
        // Tested after each block, so an oversized file is given up at most one buffer past the
        // limit.
        if (content.size() > kMaxFileBytes)
            refuseFile(path, "larger than 256 MiB, not a sweep CSV");
    }
    if (in.bad()) refuseFile(path, "reading failed");
    return parseSweepCsv(content, path);
}

}  // namespace wfcli

// Reading a sweep CSV back: "# key: value" settings, one line of column names, one row per
// point, and the "# complete" marker that ends a file the sweep finished. Columns are found by
// name, so files with more or fewer columns read alike. A file that is not a sweep CSV, or was
// cut short, is refused with "file:line: reason".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace wfcli {

// The identifier of every refusal of a sweep file (the Octave reader uses the same).
inline constexpr const char* kBadSweepFile = wf::ids::kBadSweepFile;

// Columns that hold text; every other column is numeric ("nan", "inf", "-inf"; empty: missing).
bool isTextColumn(std::string_view name);

struct SweepColumn {
    std::string name;
    bool text = false;
    std::vector<double> numbers;     // numeric columns: one per row, NaN where empty
    std::vector<std::string> texts;  // text columns: one per row
};

struct SweepFile {
    std::string path;
    std::vector<std::pair<std::string, std::string>> settings;  // in file order
    std::vector<SweepColumn> columns;                           // in file order
    std::vector<std::size_t> rowLines;                          // the file line of each row
    bool complete = false;  // the last line is the "# complete" marker

    std::size_t rows() const { return rowLines.size(); }
    const SweepColumn* column(std::string_view name) const;
    std::optional<std::string> setting(std::string_view key) const;
};

// Parses the text of a sweep CSV; `path` names it in messages. Throws wf::Error (kBadSweepFile).
SweepFile parseSweepCsv(std::string_view content, const std::string& path);

// Reads and parses a file (at most 256 MiB). Throws wf::Error (kBadSweepFile).
SweepFile readSweepCsv(const std::string& path);

}  // namespace wfcli

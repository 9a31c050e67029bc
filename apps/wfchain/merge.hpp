// Reading sweep files back and joining pieces of one campaign: different points side by side,
// one point's counts added up from disjoint run ranges.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "csv.hpp"
#include "sweep_csv.hpp"

namespace wfcli {

// A sweep file as merge takes it: the points with their counts.
struct SweepPiece {
    std::string path;
    Settings settings;
    std::vector<std::size_t> settingLines;  // 1-based line of each setting
    PathSet paths;
    std::vector<PointResult> points;
    std::vector<std::size_t> pointLines;
    bool complete = false;  // ends with the "# complete" marker
    std::size_t runs = 0;
    double seconds = 0;
};

// Reads a sweep file through the sweep-file parser (sweep_csv.hpp) and takes its counts. A
// missing, foreign or malformed file is a wf::Error (kBadSweepFile), "file:line: reason".
SweepPiece readSweepPiece(const std::string& path);

struct MergedSweep {
    Settings settings;  // the common settings; "mixed" where the files differ (never identity)
    PathSet paths;
    std::vector<PointResult> points;
    bool complete = false;  // every file was complete
    std::size_t runs = 0;
    double seconds = 0;
};

// Joins the files. Identity settings that differ, other columns, or run ranges of one point
// that overlap or leave a gap are a wf::Error (wf::ids::kMergeMismatch) naming file and line.
MergedSweep mergeSweeps(const std::vector<SweepPiece>& files);

}  // namespace wfcli

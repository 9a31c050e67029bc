// `wfchain plot`: error-rate curves of a sweep CSV drawn by gnuplot into a PNG or SVG file.
#pragma once

#include <string>
#include <vector>

#include "sweep_csv.hpp"

namespace wfcli {

struct PlotOptions {
    std::string input;   // the sweep CSV
    std::string output;  // FILE.png or FILE.svg
    std::string x = "esno";
    std::vector<std::string> metrics{"ser", "soft"};
    std::vector<std::string> paths{"eq"};
    std::vector<std::string> channels;  // empty: every channel of the file
    std::string title;                  // empty: made from the file name and its settings
};

// The checks of the command line's plot options (options.cpp applies them); each throws
// UsageError naming `option`.
std::string plotOutput(const std::string& value, const std::string& option);
std::string plotAxis(const std::string& value, const std::string& option);
std::vector<std::string> plotMetrics(const std::string& value, const std::string& option);
std::vector<std::string> plotPaths(const std::string& value, const std::string& option);
// What a plot needs as a whole: the file and the picture. Throws UsageError.
void checkPlotOptions(const PlotOptions& o);
// What the picture shows, for the help.
std::string plotNote();

// The gnuplot script and its data for a sweep; `dataPath` and `outputPath` are the files the
// script reads and writes. Throws wf::Error (kBadSweepFile) when the file lacks what is asked.
struct PlotScript {
    std::string script;
    std::string data;
};
PlotScript makePlotScript(const SweepFile& file, const PlotOptions& o, const std::string& dataPath,
                          const std::string& outputPath);

// Reads the sweep, draws it and puts the picture at o.output (replaced only once it is whole).
// Throws UsageError for a bad command line, wf::Error for a bad file or a failed drawing.
void drawPlot(const PlotOptions& o);

}  // namespace wfcli

// The sweep CSV reader and `wfchain plot`: files read back by column name, foreign and cut files
// refused with their line, pictures that are whole PNG and SVG files, nothing replaced on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "options.hpp"
#include "plot.hpp"
#include "sweep_csv.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that child
// programs inherit the test's environment, PATH included.
extern char** environ;

using namespace wfcli;
namespace fs = std::filesystem;

namespace {

// The tests below rely on this file's rows, settings, line numbers and length in bytes, so an edit
// to it can break them.
const std::string kFixture = std::string(WF_TEST_DATA_DIR) + "/sweep_small.csv";

// Reads in binary so that carriage returns and zero bytes survive. A file that cannot be opened
// reads as an empty string, which the callers' comparisons then show as a mismatch.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the caller goes on. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own, removed at the end.
class Scratch {
  public:
    Scratch() {
        // mkdtemp writes the unique name over the X's in place, so it needs a mutable buffer. If
        // it fails, dir_ stays empty and the destructor removes nothing.
        std::string t = (fs::path(testing::TempDir()) / "wfplot-XXXXXX").string();
        if (mkdtemp(t.data())) dir_ = t;
    }
    ~Scratch() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // An empty name gives the folder itself with a trailing slash, which one test uses as a path
    // that is no regular file.
    std::string operator()(const std::string& name) const { return dir_ + "/" + name; }
    // Counts direct entries, so a test can show that a command left no temporary file behind.
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++n;
        return n;
    }

  private:
    std::string dir_;
};

// Runs a program with no shell; returns its exit status (-1 when it could not run).
int run(const std::vector<std::string>& args, const std::string& log) {
    // argv needs pointers to mutable characters. The copy supplies them and must outlive the spawn
    // call, and it must not grow once its addresses are taken.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Order matters: descriptor 1 is opened on the log first, then 2 is made a copy of it. The
    // other way round, error messages would go to the test's own output and not to the log.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    // The name is looked up in PATH unless it contains a slash, so "python3" works as well as a
    // full path. Failure comes back as an error number, not through errno.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // Death by a signal also gives -1, so a crash cannot pass for one of the expected exit codes.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Returns the parser's message, or "(accepted)" when nothing was thrown, so that a wrongly
// accepted file fails the caller's comparison with readable text.
std::string refusal(const std::string& content) {
    try {
        parseSweepCsv(content, "x.csv");
    } catch (const wf::Error& e) {
        EXPECT_EQ(e.id(), kBadSweepFile);
        return e.message();
    }
    return "(accepted)";
}

// The smallest column line the tests use; the interval, theory and status columns are left out on
// purpose by the tests that build on it.
const std::string kNames = "channel,EsNodB,SER_eq\n";

TEST(SweepCsv, ReadsTheFixtureByName) {
    SweepFile f = readSweepCsv(kFixture);
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(f.setting("date"), "2026-12-18T20:30:00Z");
    EXPECT_EQ(f.setting("K"), "7");
    EXPECT_EQ(f.setting("stop_metric"), "soft");
    // The closing marker is readable as a setting too: its name is before the colon and its value
    // after it.
    EXPECT_EQ(f.setting("complete"), "runs 20, seconds 0.4");
    EXPECT_FALSE(f.setting("a line of free text, no setting"));
    ASSERT_EQ(f.rows(), 6u);
    // Line numbers count from 1 and include the comment lines and the column line, so they match
    // what an editor shows.
    EXPECT_EQ(f.rowLines.front(), 11u);
    const SweepColumn* ch = f.column("channel");
    // The flag tells which vector holds the values: texts for a text column, numbers for the
    // others.
    ASSERT_TRUE(ch && ch->text);
    EXPECT_EQ(ch->texts[3], "bom");
    const SweepColumn* ser = f.column("SER_eq_hi");
    ASSERT_TRUE(ser && !ser->text);
    EXPECT_DOUBLE_EQ(ser->numbers[0], 2.926e-01);
    EXPECT_TRUE(std::isnan(ser->numbers[5]));                     // empty field: missing
    EXPECT_TRUE(std::isnan(f.column("SER_theory")->numbers[3]));  // "nan"
    // The value contains a comma, so it must come through as one quoted field and not as two.
    EXPECT_EQ(f.column("status_reason")->texts[5], "below 0.3 at 4 dB, the stop rule");
    // Asking for an absent column gives null, not an exception; a missing one becomes an error
    // only when a plot needs it.
    EXPECT_FALSE(f.column("SER_genie"));
}

TEST(SweepCsv, ReadsValuesAndLineEndings) {
    // One file with many oddities: CRLF endings, infinities, a blank line, and a quoted name with
    // a comma and doubled quotes, which must read as a "b", c.
    SweepFile f = parseSweepCsv(
        "# stop-rule words: a b\r\n" + kNames +
            "awgn,inf,-inf\r\n\"a \"\"b\"\", c\",+1e-400,nan\r\n\n# complete: runs 2\r\n",
        "x.csv");
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(f.setting("stop-rule words"), "a b");
    EXPECT_EQ(f.column("channel")->texts[1], "a \"b\", c");
    EXPECT_EQ(f.column("EsNodB")->numbers[0], INFINITY);
    EXPECT_EQ(f.column("SER_eq")->numbers[0], -INFINITY);
    // 1e-400 is below the smallest double, so it reads as zero and is not refused. The leading
    // plus sign is accepted as well.
    EXPECT_EQ(f.column("EsNodB")->numbers[1], 0.0);
    EXPECT_TRUE(std::isnan(f.column("SER_eq")->numbers[1]));
}

TEST(SweepCsv, TheCompleteMarkerMustEndTheFile) {
    // Written by today's sweep: no marker.
    EXPECT_FALSE(parseSweepCsv("# seed 1\n" + kNames + "awgn,1,0.1\n", "x.csv").complete);
    // Even a comment after the marker takes the completeness away.
    EXPECT_FALSE(
        parseSweepCsv(kNames + "awgn,1,0.1\n# complete: runs 1\n# more\n", "x.csv").complete);
    // Without its newline the marker itself may have been cut, so the file reads as incomplete. A
    // data row in the same state is refused outright, since its last number could have lost
    // digits.
    EXPECT_FALSE(parseSweepCsv(kNames + "awgn,1,0.1\n# complete: runs 1", "x.csv").complete);
}

TEST(SweepCsv, RefusesForeignAndCutFilesWithTheLine) {
    const std::string head = "# seed: 1\n" + kNames;
    struct Case {
        std::string content, message;
    } cases[] = {
        {"", "x.csv:1: empty file"},
        {"# seed: 1\n# mode: short\n", "x.csv:2: no column line"},
        {"a,b,c\n1,2,3\n", "x.csv:1: not a sweep CSV"},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "x.csv:1: not a sweep CSV"},
        {head + std::string("awgn,1,\0\n", 9), "x.csv:3: binary data"},
        {head + "awgn,1,0.1\nawgn,2\n", "x.csv:4: 2 fields where the column line has 3"},
        {head + "awgn,1,0.1\nawgn,2,0.0", "x.csv:4: the last line ends without a newline"},
        {head + "awgn,1,0.1,7\n", "x.csv:3: 4 fields"},
        {head + "awgn,x1,0.1\n", "x.csv:3: column EsNodB: \"x1\" is not a number"},
        {head + "awgn,1,0.1e\n", "x.csv:3: column SER_eq"},
        {head + "\"awgn,1,0.1\n", "x.csv:3: a quoted field is not closed"},
        {head + "\"aw\"gn,1,0.1\n", "x.csv:3: text after a quoted field"},
        {"channel,EsNodB,EsNodB\n", "x.csv:1: column EsNodB appears twice"},
        {"channel,,EsNodB\n", "x.csv:1: an empty column name"},
        {head + "awgn,1,0.1\n# complete: runs 1\nawgn,2,0.1\n", "x.csv:5: a row after"},
        {"# complete: runs 1\n" + kNames, "x.csv:1: a \"# complete\" line before the columns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // rfind with position 0 can match only at the start, so this tests a prefix; the cases may
        // leave out the end of a message.
        EXPECT_EQ(refusal(c.content).rfind(c.message, 0), 0u) << refusal(c.content);
    }
}

// Every cut of a complete file is refused or read as incomplete, never taken for the whole;
// flipped bytes give a refusal or a file, nothing else. The drawing takes whatever is read.
TEST(SweepCsv, CutOrDamagedFilesAreNeverTakenForWhole) {
    const std::string whole = slurp(kFixture);
    PlotOptions o;
    o.metrics = {"ser", "soft", "bler"};
    // Drawing may refuse a file for what it contains, but only with this error id. Any other
    // exception escapes and fails the test.
    auto tryDraw = [&](const SweepFile& f) {
        try {
            makePlotScript(f, o, "/t/d.dat", "/t/o.png");
        } catch (const wf::Error& e) {
            EXPECT_EQ(e.id(), kBadSweepFile) << e.message();
        }
    };
    // Runs from the empty file to the one that lacks just its last byte; the whole file itself is
    // left out.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        try {
            SweepFile f = parseSweepCsv(whole.substr(0, cut), "x.csv");
            EXPECT_FALSE(f.complete) << "cut at " << cut;
            tryDraw(f);
        } catch (const wf::Error& e) {
            EXPECT_EQ(e.id(), kBadSweepFile) << e.message();
        }
    }
    // A small generator with a fixed seed, so a failure can be repeated. Its arithmetic wraps at
    // 32 bits by design. The low bits of such a generator repeat quickly, so the position drops
    // the lowest eight and the new byte is taken from the top.
    std::uint32_t state = 12345;
    for (int k = 0; k < 2000; ++k) {
        // Each round starts again from the intact text and changes at most three bytes.
        // Completeness is not checked here, because a changed digit can leave a well-formed file.
        std::string damaged = whole;
        for (int j = 0; j < 3; ++j) {
            state = state * 1664525u + 1013904223u;
            damaged[(state >> 8) % damaged.size()] = static_cast<char>(state >> 24);
        }
        try {
            tryDraw(parseSweepCsv(damaged, "x.csv"));
        } catch (const wf::Error& e) {
            EXPECT_EQ(e.id(), kBadSweepFile) << e.message();
        }
    }
}

TEST(SweepCsv, RefusesFilesItCannotRead) {
    Scratch dir;
    // A file that does not exist, and the folder itself, which exists but is no file to read.
    for (const std::string& path : {dir("absent.csv"), dir("")}) {
        try {
            readSweepCsv(path);
            ADD_FAILURE() << path;
        } catch (const wf::Error& e) {
            EXPECT_EQ(e.id(), kBadSweepFile);
            EXPECT_EQ(e.message().rfind(path + ": ", 0), 0u) << e.message();
        }
    }
}

Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), {"wfchain", "plot"});
    // The pointers are taken after the insertion above, which may move the strings. They end with
    // args on return, so the options must hold copies.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(PlotArgs, RefusesMalformedCommandLines) {
    // The output needs a picture extension with a name before it, so a.pdf, a.csv and a bare .png
    // all fail. One unknown entry in a list, such as ber, refuses the whole list.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.csv"},
        {"--output", "a.png"},
        {"a.csv", "--output"},
        {"a.csv", "--output", "a.pdf"},
        {"a.csv", "--output", "a.csv"},
        {"a.csv", "--output", ".png"},
        {"a.csv", "b.csv", "--output", "a.png"},
        {"a.csv", "--output", "a.png", "--x", "snr"},
        {"a.csv", "--output", "a.png", "--metrics", "soft,ber"},
        {"a.csv", "--output", "a.png", "--paths", ""},
        {"a.csv", "--output", "a.png", "--channels", "awgn,nowhere"},
        {"a.csv", "--output", "a.png", "--colour", "red"},
        {"a.csv", "--output", "a.png", "--esno", "3"},  // an option of the chain, not of plot
    };
    for (const auto& args : cases) {
        EXPECT_THROW(parse(args), UsageError) << ::testing::PrintToString(args);
    }
    // Covers the accepted variations: an upper-case extension, values joined with an equals sign,
    // and the channel alias good, stored as bom. A repeated metric keeps its first place, so
    // bler,ser,bler becomes bler, ser.
    Options o = parse({"a.csv", "--output", "p.SVG", "--x=ebno", "--metrics", "bler,ser,bler",
                       "--paths=plain,genie", "--channels", "good,awgn", "--title", "t"});
    EXPECT_EQ(o.command, Command::plot);
    EXPECT_EQ(o.plot.input, "a.csv");
    EXPECT_EQ(o.plot.output, "p.SVG");
    EXPECT_EQ(o.plot.x, "ebno");
    EXPECT_EQ(o.plot.metrics, (std::vector<std::string>{"bler", "ser"}));
    EXPECT_EQ(o.plot.paths, (std::vector<std::string>{"plain", "genie"}));
    EXPECT_EQ(o.plot.channels, (std::vector<std::string>{"bom", "awgn"}));
    EXPECT_EQ(o.plot.title, "t");
    EXPECT_NE(usageText(Command::plot).find("--metrics"), std::string::npos);
    // Every receive path a sweep writes can be drawn.
    for (const auto& p : kPaths)
        EXPECT_EQ(parse({"a.csv", "--output", "p.png", "--paths", p.suffix}).plot.paths,
                  std::vector<std::string>{p.suffix});
}

TEST(PlotScript, DrawsBoundsBarsAndTheoryFromTheColumns) {
    SweepFile f = readSweepCsv(kFixture);
    PlotOptions o;
    o.metrics = {"ser", "soft", "bler"};
    // The paths are only names placed in the script text, so they need not exist.
    PlotScript s = makePlotScript(f, o, "/t/d.dat", "/t/o.png");
    // awgn 8 dB has no decoded error: drawn at its upper bound, and said so in the key.
    EXPECT_NE(s.data.find("8 3.53e-05\n"), std::string::npos) << s.data;
    EXPECT_NE(s.script.find("upper bound"), std::string::npos);
    EXPECT_NE(s.script.find("with yerrorbars"), std::string::npos);
    EXPECT_NE(s.script.find("QPSK theory"), std::string::npos);
    EXPECT_NE(s.script.find("1 point(s) skipped"), std::string::npos);
    EXPECT_NE(s.script.find("1 point(s) interrupted"), std::string::npos);
    // The skipped row draws nothing (its values are empty anyway) and bom has no theory line.
    o.channels = {"bom"};
    // The theory curve must go with the channel that had it: the fixture's row 3, a bom row, holds
    // nan in SER_theory.
    s = makePlotScript(f, o, "/t/d.dat", "/t/o.png");
    EXPECT_EQ(s.script.find("QPSK theory"), std::string::npos);
}

TEST(PlotScript, WithoutIntervalColumnsThereAreNoBarsAndZerosAreLeftOut) {
    // There is no interval column to give an upper bound in place of the zero at 8 dB, so that
    // point is dropped and counted in a note. The file also has no closing marker, which the last
    // check expects to be mentioned.
    SweepFile f = parseSweepCsv(kNames + "awgn,0,0.3\nawgn,4,0.1\nawgn,8,0\n", "old.csv");
    PlotOptions o;
    o.metrics = {"ser"};
    PlotScript s = makePlotScript(f, o, "/t/d.dat", "/t/o.png");
    EXPECT_EQ(s.script.find("yerrorbars"), std::string::npos);
    EXPECT_NE(s.script.find("No confidence intervals"), std::string::npos);
    EXPECT_NE(s.script.find("1 point(s) with no error left out"), std::string::npos);
    EXPECT_NE(s.script.find("No \"# complete\" line"), std::string::npos);
}

TEST(PlotScript, TextFromTheFileIsQuotedForGnuplot) {
    // Within single quotes gnuplot does not run text between backquotes as a command, and a quote
    // is written by doubling it. The channel name, the title and the data path must all follow
    // this.
    SweepFile f = parseSweepCsv(kNames + "it's`cmd`,1,0.1\n", "q.csv");
    PlotOptions o;
    o.metrics = {"ser"};
    o.title = "a'b";
    PlotScript s = makePlotScript(f, o, "/t/it's.dat", "/t/o.png");
    EXPECT_NE(s.script.find("'it''s`cmd`'"), std::string::npos) << s.script;
    // noenhanced stops gnuplot from reading characters such as the underscore and the caret as
    // markup.
    EXPECT_NE(s.script.find("'a''b' noenhanced"), std::string::npos);
    EXPECT_NE(s.script.find("'/t/it''s.dat' index 0"), std::string::npos);
}

TEST(PlotScript, NamesTheMissingColumn) {
    SweepFile f = readSweepCsv(kFixture);
    PlotOptions o;
    // The metrics stay at their default, which is why the expected message speaks of ser though
    // the test does not set it.
    o.paths = {"genie"};
    try {
        makePlotScript(f, o, "/t/d.dat", "/t/o.png");
        ADD_FAILURE();
    } catch (const wf::Error& e) {
        EXPECT_EQ(e.id(), kBadSweepFile);
        // The message gives the file, the missing column and the two options that asked for it, so
        // a user knows what to change.
        EXPECT_EQ(e.message(), kFixture + ": no column SER_genie (--metrics ser on --paths genie)");
    }
}

TEST(PlotCommand, WritesWholePngAndSvgFiles) {
    Scratch dir;
    // A channel name that would break XML or a gnuplot string if it were not made safe.
    std::string csv = slurp(kFixture);
    // The newline in the pattern limits it to rows that begin with bom. The new text does not
    // contain the pattern, so each replacement leaves one match fewer and the loop ends.
    for (std::size_t at; (at = csv.find("\nbom,")) != std::string::npos;)
        csv.replace(at, 5, "\n\"b<&>'o\"\"m\",");
    spit(dir("odd.csv"), csv);

    drawPlot(parse({kFixture, "--output", dir("p.png")}).plot);
    std::string png = slurp(dir("p.png"));
    // The height field ends at byte 23, so the reads below stay inside the string.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Reads a big-endian 32-bit number. The masks are needed where char is signed: the byte B0 of
    // 1200 = 0x04B0 would otherwise widen to FFFFFFB0 and spoil the higher bytes.
    auto be32 = [&](std::size_t at) {
        return (unsigned(png[at]) & 0xff) << 24 | (unsigned(png[at + 1]) & 0xff) << 16 |
               (unsigned(png[at + 2]) & 0xff) << 8 | (unsigned(png[at + 3]) & 0xff);
    };
    // After the 8-byte signature come a 4-byte length and the chunk name at 12, then the width at
    // 16 and the height at 20.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 1200u);
    EXPECT_EQ(be32(20), 780u);

    drawPlot(parse({dir("odd.csv"), "--output", dir("p.svg"), "--x", "ebno", "--metrics",
                    "ser,soft,bler"})
                 .plot);
    // An independent XML parser reads the picture, so an unescaped channel name shows up as a
    // parse error. Python then exits with 1, while 3 means well-formed XML whose root is not svg.
    EXPECT_EQ(run({"python3", "-c",
                   "import sys, xml.etree.ElementTree as E\n"
                   "r = E.parse(sys.argv[1]).getroot()\n"
                   "sys.exit(0 if r.tag.endswith('svg') else 3)",
                   dir("p.svg")},
                  dir("python.log")),
              0)
        << slurp(dir("python.log"));
    EXPECT_EQ(dir.entries(), 4u);  // the two pictures, the CSV, the log: no temporary left
}

TEST(PlotCommand, ExitCodesAndNothingReplacedOnFailure) {
    Scratch dir;
    spit(dir("keep.png"), "old picture");
    // Only the first 900 bytes are kept, so the command must refuse the file by name and not draw
    // the part it could read.
    spit(dir("cut.csv"), slurp(kFixture).substr(0, 900));
    const std::string w = WFCHAIN_PROGRAM;
    // Code 1 is for files that cannot be read, drawn or written, 2 for a malformed command line,
    // and 0 for help.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{w, "plot", dir("cut.csv"), "--output", dir("keep.png")}, 1, dir("cut.csv") + ":"},
        {{w, "plot", dir("absent.csv"), "--output", dir("keep.png")}, 1, "wf:badSweepFile"},
        {{w, "plot", kFixture, "--output", dir("keep.png"), "--paths", "genie"}, 1, "SER_genie"},
        {{w, "plot", kFixture, "--output", dir("keep.pdf")}, 2, "--output"},
        {{w, "plot", kFixture, "--output", dir("keep.png"), "--metrics", "ber"}, 2, "--metrics"},
        {{w, "plot", kFixture, "--output", dir("no/such/folder.png")}, 1, "cannot write"},
        {{w, "plot", "--help"}, 0, "Usage: wfchain plot"},
        {{w, "help", "plot"}, 0, "--paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        // The log is truncated on every run, so the text found below belongs to this case. It
        // holds both standard output and the error messages.
        EXPECT_EQ(run(c.args, dir("log")), c.code);
        EXPECT_NE(slurp(dir("log")).find(c.says), std::string::npos) << slurp(dir("log"));
    }
    // Four of the failing commands aimed at this picture, and its old content must still be there
    // after all of them.
    EXPECT_EQ(slurp(dir("keep.png")), "old picture");
    EXPECT_EQ(dir.entries(), 3u);  // keep.png, cut.csv, log
}

}  // namespace

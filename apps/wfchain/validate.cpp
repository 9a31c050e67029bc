#include "validate.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "channel/channel.hpp"
#include "conditions.hpp"
#include "embedded/twister.hpp"
#include "setup/setup.hpp"
#include "shaping/shaping.hpp"

namespace wfcli {

namespace {

// The record fields the command line sets, and the option that sets each.
struct FieldOption {
    std::string_view field;
    std::string_view option;
};
constexpr FieldOption kFieldOptions[] = {
    {"varmilstd.modointer", "--mode"}, {"varmilstd.M", "--M"},
    {"varmilstd.N_tlc", "--ntlc"},     {"varmilstd.N_fixa", "--nfixa"},
    {"varmilstd.codLength", "--K"},
};

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string g(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// The option text as the user gave it, or the default's value.
std::string shown(const Options& o, const char* name, double value) {
    std::string v = o.valueOf(name);
    return "--" + std::string(name) + " " + (v.empty() ? g(value) : v);
}

std::vector<std::string> channelsOf(const Options& o) {
    if (o.command == Command::sweep && !o.sweep.channels.empty()) return o.sweep.channels;
    return {o.chain.channel};
}

}  // namespace

wf::Error inCommandLineTerms(const wf::Error& e) {
    std::string m = e.message();
    for (const auto& [field, option] : kFieldOptions) {
        for (std::size_t at = m.find(field); at != std::string::npos; at = m.find(field, at)) {
            const std::size_t end = at + field.size();
            if (end < m.size() && identifierChar(m[end])) {
                at = end;
                continue;
            }
            m.replace(at, field.size(), option);
            at += option.size();
        }
    }
    return wf::Error(e.id(), m);
}

void validateCommand(const Options& o) {
    const ChainSettings& s = o.chain;
    wf::Milstd milstd;
    try {
        milstd = wf::wfSetup(s.waveform);
    } catch (const wf::Error& e) {
        throw inCommandLineTerms(e);
    }
    if (o.command == Command::setup) return;

    // The host's largest array bounds the coded bits of one run.
    const double coded = s.nframe * milstd.interLength;
    if (coded > 2147483647.0)
        wf::raise(wf::ids::kMaxSize, shown(o, "nframe", s.nframe) + " in " + s.waveform.modointer +
                                         " mode makes " + g(coded) +
                                         " coded bits, more than the largest array of "
                                         "2147483647 elements.");
    if (o.command == Command::send) return;

    std::size_t taps = 0;
    try {
        taps = wf::rrcTapCount(s.shaping.pulseDelay, s.shaping.oversamplingFactor);
    } catch (const wf::Error& e) {
        wf::raise(e.id(), shown(o, "pulse-delay", s.shaping.pulseDelay) + " with " +
                              shown(o, "oversampling", s.shaping.oversamplingFactor) +
                              ": the pulse's 2*S*D + 1 taps must be a whole number of at most "
                              "2147483647.");
    }

    // The stream: preamble, a probe, then every data frame with the probe after it.
    const double frames = s.nframe * milstd.dataFramesPerInter;
    const double symbols = milstd.preambleLength + milstd.probeLength +
                           frames * (milstd.dataLength + milstd.probeLength);
    for (const std::string& channel : channelsOf(o)) {
        const bool fading = channelKind(channel) == ChannelKind::fading;
        // The longest array of a run: the matched filter's output.
        const double delay = fading ? conditionFigures(channel).pathDelaySeconds *
                                          milstd.symbolRate * s.shaping.oversamplingFactor
                                    : 0;
        const double samples =
            symbols * s.shaping.oversamplingFactor + delay + 2 * (static_cast<double>(taps) - 1);
        if (samples > 2147483647.0)
            wf::raise(wf::ids::kMaxSize,
                      shown(o, "oversampling", s.shaping.oversamplingFactor) + " with " +
                          shown(o, "nframe", s.nframe) + " and " +
                          shown(o, "pulse-delay", s.shaping.pulseDelay) + " makes " + g(samples) +
                          " samples, more than the largest array of 2147483647 elements.");
        if (!fading) continue;
        // The channel block's own check of the oversampling against the path delay, on an empty
        // signal (its work is the delay's samples, far fewer than the run's).
        try {
            wf::TwisterHost host;
            (void)wf::wfFading(host, {}, {channel, 0, 0}, s.shaping);
        } catch (const wf::Error& e) {
            wf::raise(e.id(), shown(o, "oversampling", s.shaping.oversamplingFactor) +
                                  " with channel " + channel + ": " + e.message());
        }
    }
}

}  // namespace wfcli

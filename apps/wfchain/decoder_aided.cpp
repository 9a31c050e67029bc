#include "decoder_aided.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/error.hpp"
#include "core/reshape.hpp"
#include "decoder/decoder.hpp"
#include "decoder/soft_ratios.hpp"
#include "equalizer/soft_symbols.hpp"
#include "receiver/alphabet.hpp"
#include "sender/sender.hpp"

namespace wfcli {

namespace {

// Half the least distance between two points of the alphabet: how far noise must carry a
// symbol to a wrong decision.
double halfSpacing(const wf::DataAlphabet& alphabet) {
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < alphabet.size(); ++a)
        for (std::size_t b = a + 1; b < alphabet.size(); ++b)
            d = std::min(d, std::abs(alphabet.point(a, 0) - alphabet.point(b, 0)));
    return std::isfinite(d) ? d / 2 : 0;
}

wf::RVec softDecode(const wf::EqualizeResult& eq, const wf::Milstd& milstd,
                    const wf::ReorderPlan& reorder) {
    const wf::RVec llr = wf::wfSoftDemap(eq.out, milstd, eq.noiseVariance).out;
    return wf::wfDecode(wf::wfReorder(llr, reorder).out, milstd).out;
}

}  // namespace

bool softPriors(const wf::Milstd& m, const wf::RVec& coded, wf::CVec& mean, wf::RVec& variance) {
    const auto U = static_cast<std::size_t>(std::max(m.dataLength, 0.0));
    const auto B = static_cast<std::size_t>(std::max(m.interLength, 0.0));
    const std::size_t T = m.interTable.size();
    if (U == 0 || B == 0 || T != B || coded.size() % B != 0) return false;
    const wf::ReceiveAlphabet ra = wf::receiveAlphabet(m, U, "softPriors");
    const std::size_t b = ra.bits, M = ra.points.size();
    if (!ra.psk || b == 0 || m.demapper.size() < M || ra.turn.size() != U) return false;
    std::vector<unsigned> label(M);
    for (std::size_t k = 0; k < M; ++k) {
        const double d = m.demapper[k];
        if (!(d >= 0 && d < static_cast<double>(M)) || d != std::floor(d)) return false;
        label[k] = static_cast<unsigned>(d);
    }
    // The ratios in the sender's order: bit j of a block is coded bit interTable(j).
    wf::RVec inter(coded.size());
    for (std::size_t c = 0; c < coded.size() / B; ++c)
        for (std::size_t j = 0; j < T; ++j) {
            const double e = m.interTable[j];
            if (!(e >= 1 && e <= static_cast<double>(B)) || e != std::floor(e)) return false;
            inter[c * B + j] = coded[c * B + static_cast<std::size_t>(e) - 1];
        }
    if (inter.size() % b != 0 || (inter.size() / b) % U != 0) return false;
    const std::size_t n = inter.size() / b;
    mean.assign(n, {});
    variance.assign(n, 0.0);
    std::vector<double> logp(M);
    for (std::size_t i = 0; i < n; ++i) {
        const double* L = inter.data() + i * b;
        double top = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < M; ++k) {
            double v = 0;
            for (std::size_t q = 0; q < b; ++q) v += (label[k] >> (b - 1 - q) & 1u) ? -L[q] : L[q];
            logp[k] = 0.5 * v;
            top = std::max(top, logp[k]);
        }
        double total = 0;
        wf::cplx x{};
        for (std::size_t k = 0; k < M; ++k) {
            const double w = std::exp(logp[k] - top);
            total += w;
            x += w * ra.points[k];
        }
        x = x / total * std::conj(ra.turn[i % U]);
        mean[i] = x;
        variance[i] = std::max(0.0, 1 - std::norm(x));
    }
    return true;
}

namespace {

// A symbol error's chance on circular Gaussian noise of that variance, taken as that of crossing
// the nearest boundary on either side, summed over the U variances of a frame; beyond x = 6,
// erfc(x) < 3e-17 adds nothing a count of errors would show.
double expectedErrors(const double* variance, std::size_t U, double d) {
    double e = 0;
    for (std::size_t j = 0; j < U; ++j) {
        const double v = variance[j];
        if (v > 0 && d < 6 * std::sqrt(v)) e += std::erfc(d / std::sqrt(v));
    }
    return e;
}

std::size_t countDisagreeing(const wf::DataAlphabet& alphabet, const wf::cplx* out,
                             const wf::cplx* sent, std::size_t U, wf::cplx* decided) {
    alphabet.nearestPoints(out, 0, U, decided);
    std::size_t n = 0;
    for (std::size_t j = 0; j < U; ++j) n += std::norm(decided[j] - sent[j]) > 1e-12;
    return n;
}

}  // namespace

std::vector<FrameAgreement> frameAgreement(const wf::EqualizeResult& eq, const wf::CVec& symbols,
                                           const wf::Milstd& milstd, double least) {
    const auto U = static_cast<std::size_t>(std::max(milstd.dataLength, 0.0));
    if (U == 0 || symbols.size() != eq.out.size() || eq.noiseVariance.size() != eq.out.size())
        return {};
    wf::DataAlphabet alphabet(milstd, U);
    const double d = halfSpacing(alphabet);
    const std::size_t F = eq.out.size() / U;
    std::vector<FrameAgreement> a(F);
    wf::CVec decided(U);
    for (std::size_t f = 0; f < F; ++f) {
        a[f].disagree = countDisagreeing(alphabet, eq.out.data() + f * U, symbols.data() + f * U, U,
                                         decided.data());
        if (static_cast<double>(a[f].disagree) > least)
            a[f].expected = expectedErrors(eq.noiseVariance.data() + f * U, U, d);
    }
    return a;
}

namespace {

// Whether a frame that disagrees in D symbols is explained by its noise, D <= slack + excess * E
// (E its expectedErrors), as a lower bound of E shows without an erfc: for x >= 0,
// erfc(x) > 2 exp(-x^2) / (sqrt(pi) (x + sqrt(x^2 + 2))), within a fifth of it, over the same
// terms. The bound's sum, shrunk by far more than the roundings of either sum, stays below E's.
// The sum goes on from `sum` over the symbols from `end` on, a window at a time, until it
// settles the frame (both left where it stopped, for a later call with the same variances).
// Returns the shrunk bound that settles it, or -1 where it does not (E is needed).
double boundSettles(const double* variance, std::size_t U, double d, double D,
                    const AidedSettings& settings, double& sum, std::size_t& end) {
    constexpr double kShrink = 1 - 1e-9;
    const double c = 2 / std::sqrt(std::numbers::pi);
    for (;;) {
        const double shrunk = sum * kShrink;
        if (D <= settings.slack + settings.excess * shrunk) return shrunk;
        if (end >= U) return -1;
        for (const std::size_t stop = std::min(U, end + 32); end < stop; ++end) {
            const double v = variance[end];
            if (!(v > 0 && d < 6 * std::sqrt(v))) continue;
            const double x = d / std::sqrt(v);
            sum += c * std::exp(-x * x) / (x + std::sqrt(x * x + 2));
        }
    }
}

// frameAgreement into ws.agree for the rule of `settings`, made only for the frames whose
// agreement the symbols or the outputs changed since (ws.agreed): each frame's expected errors
// made once for its variances (ws.known) and kept from round to round, and not made at all where
// boundSettles shows the frame agrees (its expected errors are then that bound, which decides
// it the same way).
void agreeInto(const wf::EqualizeResult& eq, const wf::CVec& symbols, const wf::Milstd& milstd,
               const AidedSettings& settings, AidedWorkspace& ws) {
    const double least = settings.slack;
    std::vector<FrameAgreement>& a = ws.agree;
    const auto U = static_cast<std::size_t>(std::max(milstd.dataLength, 0.0));
    if (U == 0 || symbols.size() != eq.out.size() || eq.noiseVariance.size() != eq.out.size()) {
        a.clear();
        return;
    }
    const std::size_t F = eq.out.size() / U;
    if (a.size() != F || ws.agreed.size() != F) {
        a.assign(F, {});
        ws.agreed.assign(F, 0);
    }
    if (std::all_of(ws.agreed.begin(), ws.agreed.end(), [](char x) { return x != 0; })) return;
    wf::DataAlphabet alphabet(milstd, U);
    const double d = halfSpacing(alphabet);
    ws.expected.resize(F, 0.0);
    ws.known.resize(F, 0);
    ws.boundSum.resize(F, 0.0);
    ws.boundEnd.resize(F, 0);
    ws.decided.resize(U);
    for (std::size_t f = 0; f < F; ++f) {
        if (ws.agreed[f]) continue;
        ws.agreed[f] = 1;
        a[f] = {};
        a[f].disagree = countDisagreeing(alphabet, eq.out.data() + f * U, symbols.data() + f * U, U,
                                         ws.decided.data());
        const auto D = static_cast<double>(a[f].disagree);
        if (!(D > least)) continue;
        const double* variance = eq.noiseVariance.data() + f * U;
        if (!ws.known[f]) {
            const double bound =
                boundSettles(variance, U, d, D, settings, ws.boundSum[f], ws.boundEnd[f]);
            if (bound >= 0) {
                a[f].expected = bound;
                continue;
            }
            ws.expected[f] = expectedErrors(variance, U, d);
            ws.known[f] = 1;
        }
        a[f].expected = ws.expected[f];
    }
}

// Decisions of eq that are not the re-encoded symbols, over the whole stream.
std::size_t disagreements(const wf::EqualizeResult& eq, const wf::CVec& symbols,
                          const wf::Milstd& milstd) {
    std::size_t d = 0;
    for (const FrameAgreement& a :
         frameAgreement(eq, symbols, milstd, std::numeric_limits<double>::infinity()))
        d += a.disagree;
    return d;
}

// Where in frame f a stretch turned with its taps may start or end: the frame's ends and the
// deepest fades, the windows of `window` symbols of the largest mean output variance (a front
// of trust slips where the strong taps fade), at most `fades` of them, two windows apart.
std::vector<std::size_t> stretchEnds(const wf::EqualizeResult& eq, std::size_t f, std::size_t U,
                                     const AidedSettings& settings) {
    const std::size_t W = settings.window, windows = U / W;
    std::vector<std::pair<double, std::size_t>> fade;
    for (std::size_t w = 0; w < windows; ++w) {
        double v = 0;
        for (std::size_t j = w * W; j < (w + 1) * W; ++j) v += eq.noiseVariance[f * U + j];
        fade.emplace_back(-v, w);
    }
    std::sort(fade.begin(), fade.end());
    std::vector<std::size_t> ends{0, U}, picked;
    for (const auto& [v, w] : fade) {
        if (picked.size() >= settings.fades) break;
        if (std::any_of(picked.begin(), picked.end(),
                        [&](std::size_t p) { return (p > w ? p - w : w - p) < 2; }))
            continue;
        picked.push_back(w);
        ends.push_back(w * W + W / 2);
    }
    std::sort(ends.begin(), ends.end());
    return ends;
}

// A stretch of frame f turned with its taps by a quarter or half turn: the code cannot mend it
// when it covers most of the frame, but it tells the right turn from the wrong ones, as the
// decisions of the right one agree with their own decoding. Tries every stretch between two of
// stretchEnds and every turn, and keeps the one whose decisions agree best with their decoding,
// where they disagree in at most settings.turnGain of the symbols they did. Returns whether one
// was kept (eq and bits then hold it; only frame f changed).
bool turnStretch(wf::EqualizeResult& eq, wf::RVec& bits, std::size_t f, const wf::Milstd& milstd,
                 const wf::ReorderPlan& reorder, const wf::SymbolPlan& plan,
                 const AidedSettings& settings, AidedWorkspace& ws) {
    const auto U = static_cast<std::size_t>(std::max(milstd.dataLength, 0.0));
    wf::CVec symbols;
    wf::senderSymbolsInto(milstd, plan, bits, symbols, ws.send);
    const std::size_t before = disagreements(eq, symbols, milstd);
    const wf::cplx turns[3] = {{0, 1}, {-1, 0}, {0, -1}};
    std::size_t best = before;
    wf::EqualizeResult trial = eq, kept;
    wf::RVec keptBits;
    const std::vector<std::size_t> ends = stretchEnds(eq, f, U, settings);
    for (std::size_t a = 0; a < ends.size(); ++a)
        for (std::size_t b = a + 1; b < ends.size(); ++b)
            for (const wf::cplx w : turns) {
                const std::size_t from = f * U + ends[a], to = f * U + ends[b];
                for (std::size_t k = from; k < to; ++k) trial.out[k] = eq.out[k] * w;
                wf::RVec got = softDecode(trial, milstd, reorder);
                wf::senderSymbolsInto(milstd, plan, got, symbols, ws.send);
                const std::size_t d = disagreements(trial, symbols, milstd);
                if (d < best) {
                    best = d;
                    kept = trial;
                    keptBits = std::move(got);
                }
                std::copy(eq.out.begin() + static_cast<std::ptrdiff_t>(from),
                          eq.out.begin() + static_cast<std::ptrdiff_t>(to),
                          trial.out.begin() + static_cast<std::ptrdiff_t>(from));
            }
    if (!(static_cast<double>(best) <= settings.turnGain * static_cast<double>(before)))
        return false;
    eq = std::move(kept);
    bits = std::move(keptBits);
    return true;
}

// The soft and hard paths' columns of a frame's symbols are made frame by frame where that
// gives the bits of the whole stream's: the demappers work symbol by symbol, but the soft one's
// kernel makes its ratios in runs (kFastRun) that a frame must not cut, and the reorder is a
// scatter by the interleaver table within each block.
struct FrameGeometry {
    std::size_t U = 0, F = 0, bits = 0, B = 0;
    bool byFrame = false;
};

FrameGeometry geometry(const wf::Milstd& m, std::size_t symbols, std::size_t ratios,
                       std::size_t ordered) {
    FrameGeometry g;
    g.U = static_cast<std::size_t>(std::max(m.dataLength, 0.0));
    if (g.U == 0 || symbols % g.U != 0 || symbols == 0 || ratios % symbols != 0) return g;
    g.F = symbols / g.U;
    g.bits = ratios / symbols;
    const double B = m.interLength;
    if (!(B >= 1 && B == std::floor(B) && B <= static_cast<double>(ratios))) return g;
    g.B = static_cast<std::size_t>(B);
    g.byFrame = g.bits >= 1 && g.U % wf::detail::kFastRun == 0 && ordered == ratios &&
                m.interTable.size() == g.B && ratios % g.B == 0;
    return g;
}

// values[0 .. count) are entries first .. first + count of the interleaved stream: each goes
// where wfReorder puts it (out(interTable(j)) = in(j) within its block).
void scatterRun(const wf::Milstd& m, const FrameGeometry& g, const double* values,
                std::size_t first, std::size_t count, wf::RVec& ordered) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = first + i, c = k / g.B, j = k % g.B;
        ordered[c * g.B + wf::tableIndex(m.interTable[j], g.B, "interTable")] = values[i];
    }
}

// The soft path's ratios of eq, lent to the pass: made again frame by frame as frames change,
// each frame's first ratios kept, and given back as they were.
class LentRatios {
  public:
    LentRatios(const wf::Milstd& m, const wf::EqualizeResult& eq, const wf::ReorderPlan& reorder,
               wf::RVec& llr, wf::RVec& ordered, AidedWorkspace& ws)
        : m_(m),
          eq_(eq),
          reorder_(reorder),
          llr_(llr),
          ordered_(ordered),
          ws_(ws),
          g_(geometry(m, eq.out.size(), llr.size(), ordered.size())) {
        ws.lent.clear();
        ws.lentRatios.clear();
    }

    // Frame f of eq changed.
    void refresh(std::size_t f) {
        if (!g_.byFrame) {
            // The whole stream's, once lent whole.
            if (!whole_) {
                whole_ = true;
                ws_.lentRatios = llr_;
                wholeOrdered_ = ordered_;
            }
            wf::wfSoftDemapInto(eq_.out, m_, eq_.noiseVariance, llr_);
            wf::wfReorderInto(llr_, reorder_, ordered_);
            return;
        }
        const std::size_t U = g_.U, n = U * g_.bits;
        if (std::find(ws_.lent.begin(), ws_.lent.end(), f) == ws_.lent.end()) {
            ws_.lent.push_back(f);
            ws_.lentRatios.insert(ws_.lentRatios.end(),
                                  llr_.begin() + static_cast<std::ptrdiff_t>(f * n),
                                  llr_.begin() + static_cast<std::ptrdiff_t>((f + 1) * n));
        }
        const auto at = static_cast<std::ptrdiff_t>(f * U);
        ws_.frame.assign(eq_.out.begin() + at,
                         eq_.out.begin() + at + static_cast<std::ptrdiff_t>(U));
        ws_.frameVariance.assign(eq_.noiseVariance.begin() + at,
                                 eq_.noiseVariance.begin() + at + static_cast<std::ptrdiff_t>(U));
        wf::wfSoftDemapInto(ws_.frame, m_, ws_.frameVariance, ws_.frameRatios);
        if (ws_.frameRatios.size() != n)
            wf::raise(wf::ids::kSizeMismatch,
                      "decoderAided: a frame's ratios do not fit its place.");
        std::copy(ws_.frameRatios.begin(), ws_.frameRatios.end(),
                  llr_.begin() + static_cast<std::ptrdiff_t>(f * n));
        scatterRun(m_, g_, ws_.frameRatios.data(), f * n, n, ordered_);
    }

    // The ratios as they were lent.
    void giveBack() {
        if (whole_) {
            llr_.swap(ws_.lentRatios);
            ordered_.swap(wholeOrdered_);
            return;
        }
        const std::size_t n = g_.U * g_.bits;
        for (std::size_t i = 0; i < ws_.lent.size(); ++i) {
            const std::size_t f = ws_.lent[i];
            const double* was = ws_.lentRatios.data() + i * n;
            std::copy(was, was + n, llr_.begin() + static_cast<std::ptrdiff_t>(f * n));
            scatterRun(m_, g_, was, f * n, n, ordered_);
        }
    }

  private:
    const wf::Milstd& m_;
    const wf::EqualizeResult& eq_;
    const wf::ReorderPlan& reorder_;
    wf::RVec& llr_;
    wf::RVec& ordered_;
    AidedWorkspace& ws_;
    FrameGeometry g_;
    bool whole_ = false;
    wf::RVec wholeOrdered_;
};

bool sameFrame(const wf::CVec& a, const wf::CVec& b, std::size_t f, std::size_t U) {
    const auto at = static_cast<std::ptrdiff_t>(f * U);
    return std::equal(a.begin() + at, a.begin() + at + static_cast<std::ptrdiff_t>(U),
                      b.begin() + at);
}

}  // namespace

AidedReport decoderAidedInto(const wf::CVec& SymbolsIn, const wf::Milstd& milstd,
                             const wf::ReorderPlan& reorder, const wf::SymbolPlan& symbols,
                             const wf::EqualizeState& state, wf::EqualizeResult& eq, wf::RVec& bits,
                             wf::RVec& llr, wf::RVec& ordered, AidedWorkspace& ws,
                             const AidedSettings& settings) {
    AidedReport o;
    const auto U = static_cast<std::size_t>(std::max(milstd.dataLength, 0.0));
    const std::size_t F = U == 0 ? 0 : eq.out.size() / U;
    ws.changed.assign(F, 0);
    ws.known.assign(F, 0);
    ws.boundSum.assign(F, 0.0);
    ws.boundEnd.assign(F, 0);
    // Decisions and taps slip together only where the taps are tracked: without a tracked
    // frame there is nothing to do. (A result that does not tell is taken as all tracked.)
    bool anyTracked = false;
    for (std::size_t f = 0; f < eq.tracked.size(); ++f) anyTracked = anyTracked || eq.tracked[f];
    if (!eq.tracked.empty() && !anyTracked) return o;
    LentRatios ratios(milstd, eq, reorder, llr, ordered, ws);
    wf::DataPriors& priors = ws.priors;
    int turned = 0;
    bool stuck = false;    // the last priors left the decoded bits as they were
    bool encoded = false;  // priors.mean holds the re-encoding of bits as they are
    for (;;) {
        if (!encoded) {
            wf::senderSymbolsInto(milstd, symbols, bits, priors.mean, ws.send);
            ws.agreed.assign(F, 0);
            encoded = true;
        }
        agreeInto(eq, priors.mean, milstd, settings, ws);
        const std::vector<FrameAgreement>& agree = ws.agree;
        // Frames that disagree beyond the noise, and of them those worth equalizing again.
        std::vector<char> disagreeing(agree.size(), 0);
        priors.redo.assign(agree.size(), 0);
        bool any = false;
        for (std::size_t f = 0; f < agree.size(); ++f) {
            const auto& a = agree[f];
            disagreeing[f] =
                static_cast<double>(a.disagree) > settings.slack + settings.excess * a.expected;
            const bool tracked = eq.tracked.size() != agree.size() || eq.tracked[f];
            priors.redo[f] = disagreeing[f] && tracked;
            any = any || priors.redo[f];
        }
        if (!any) break;
        // A frame that disagrees in a good part of its symbols, far more than its variances
        // predict, holds a stretch turned with its taps, most likely, which no priors from that
        // decoding mend: its turns are tried first. (Where the noise explains the disagreement,
        // as in a block lost at low Es/N0, no turn would help.)
        std::vector<char> wide(agree.size(), 0);
        bool anyWide = false;
        for (std::size_t f = 0; f < agree.size(); ++f) {
            const auto d = static_cast<double>(agree[f].disagree);
            wide[f] = priors.redo[f] &&
                      d > settings.wide * static_cast<double>(eq.out.size() / agree.size()) &&
                      d > settings.turnExcess * agree[f].expected;
            anyWide = anyWide || wide[f];
        }
        // Only where the decoding is wrong too, as the other frames' disagreement shows (a wrong
        // decoding spreads its errors over the whole block): a turn that the code has mended
        // leaves them agreeing, and the priors then put it right.
        std::size_t others = 0, othersDisagreeing = 0;
        for (std::size_t f = 0; f < agree.size(); ++f) {
            others += !wide[f];
            othersDisagreeing += disagreeing[f] && !wide[f];
        }
        const bool elsewhere =
            othersDisagreeing > 0 && static_cast<double>(othersDisagreeing) >=
                                         settings.elsewhere * static_cast<double>(others);
        if (anyWide && elsewhere && turned < settings.turnTrials) {
            ++turned;
            // One frame a trial, the one that disagrees most beyond its noise: each costs a
            // decoding of the block per stretch and turn.
            std::size_t worst = 0;
            double most = -1;
            for (std::size_t f = 0; f < agree.size(); ++f) {
                const double excess = static_cast<double>(agree[f].disagree) - agree[f].expected;
                if (wide[f] && excess > most) {
                    most = excess;
                    worst = f;
                }
            }
            if (turnStretch(eq, bits, worst, milstd, reorder, symbols, settings, ws)) {
                ++o.turns;
                encoded = false;
                ws.changed[worst] = 1;
                ws.agreed[worst] = 0;
                ratios.refresh(worst);
                continue;
            }
        }
        if (!stuck && o.rounds < settings.rounds) {
            priors.variance.assign(priors.mean.size(), settings.variance);
            priors.trust = settings.trust;
            if (settings.soft) {
                wf::CVec m;
                wf::RVec v;
                if (softPriors(milstd, wf::codedBitRatios(ordered, milstd), m, v) &&
                    m.size() == priors.mean.size()) {
                    priors.mean = std::move(m);
                    encoded = false;
                    for (std::size_t k = 0; k < v.size(); ++k)
                        priors.variance[k] = std::max(v[k], settings.variance);
                }
            }
            wf::equalizeWithDataPriorsInto(SymbolsIn, milstd, state, priors, ws.again,
                                           ws.fromPriors);
            // Frames that are not tracked come back as they were: where none changed, neither
            // does the decoding.
            std::size_t changed = 0;
            for (std::size_t f = 0; f < F; ++f)
                changed += ws.fromPriors[f] && !sameFrame(ws.again.out, eq.out, f, U);
            if (changed == 0) break;
            ++o.rounds;
            o.framesRedone += changed;
            for (std::size_t f = 0; f < F; ++f) {
                if (!ws.fromPriors[f]) continue;
                const auto at = static_cast<std::ptrdiff_t>(f * U);
                const auto end = at + static_cast<std::ptrdiff_t>(U);
                std::copy(ws.again.out.begin() + at, ws.again.out.begin() + end,
                          eq.out.begin() + at);
                std::copy(ws.again.noiseVariance.begin() + at, ws.again.noiseVariance.begin() + end,
                          eq.noiseVariance.begin() + at);
                ws.changed[f] = 1;
                ws.agreed[f] = 0;
                ws.known[f] = 0;
                ws.boundSum[f] = 0;
                ws.boundEnd[f] = 0;
                ratios.refresh(f);
            }
            wf::wfDecodeInto(ordered, milstd, ws.bits, ws.decode);
            stuck = ws.bits == bits;
            encoded = encoded && stuck;
            bits.swap(ws.bits);
            continue;
        }
        break;
    }
    ratios.giveBack();
    return o;
}

void refreshHardPath(const wf::EqualizeResult& eq, const wf::Milstd& milstd,
                     const wf::ReorderPlan& reorder, AidedWorkspace& ws, wf::DemapResult& demap,
                     wf::RVec& coded) {
    const std::size_t n = eq.out.size();
    const FrameGeometry g = geometry(milstd, n, demap.DemapOut.size(), coded.size());
    if (!g.byFrame || demap.DemodOutDemapIn.size() != n || ws.changed.size() != g.F) {
        wf::wfDemapInto(eq.out, milstd, demap);
        wf::wfReorderInto(demap.DemapOut, reorder, coded);
        return;
    }
    const std::size_t U = g.U, bitsPerFrame = U * g.bits;
    for (std::size_t f = 0; f < g.F; ++f) {
        if (!ws.changed[f]) continue;
        const auto at = static_cast<std::ptrdiff_t>(f * U);
        ws.frame.assign(eq.out.begin() + at, eq.out.begin() + at + static_cast<std::ptrdiff_t>(U));
        wf::wfDemapInto(ws.frame, milstd, ws.frameDemap);
        const wf::DemapResult& d = ws.frameDemap;
        if (d.DemodOutDemapIn.size() != U || d.DemapOut.size() != bitsPerFrame)
            wf::raise(wf::ids::kSizeMismatch,
                      "decoderAided: a frame's decisions do not fit its place.");
        std::copy(d.DemodOutDemapIn.begin(), d.DemodOutDemapIn.end(),
                  demap.DemodOutDemapIn.begin() + at);
        std::copy(d.DemapOut.begin(), d.DemapOut.end(),
                  demap.DemapOut.begin() + static_cast<std::ptrdiff_t>(f * bitsPerFrame));
        scatterRun(milstd, g, d.DemapOut.data(), f * bitsPerFrame, bitsPerFrame, coded);
    }
}

AidedOutcome decoderAided(const wf::CVec& SymbolsIn, const wf::Milstd& milstd,
                          const wf::ReorderPlan& reorder, wf::EqualizeResult eq, wf::RVec bits,
                          const AidedSettings& settings) {
    AidedOutcome o;
    bool anyTracked = eq.tracked.empty();
    for (std::size_t f = 0; f < eq.tracked.size(); ++f) anyTracked = anyTracked || eq.tracked[f];
    if (anyTracked) {
        const wf::EqualizeState state = wf::equalizeState(SymbolsIn, milstd);
        wf::RVec llr = wf::wfSoftDemap(eq.out, milstd, eq.noiseVariance).out;
        wf::RVec ordered = wf::wfReorder(llr, reorder).out;
        AidedWorkspace ws;
        const AidedReport r = decoderAidedInto(SymbolsIn, milstd, reorder, wf::SymbolPlan(milstd),
                                               state, eq, bits, llr, ordered, ws, settings);
        o.rounds = r.rounds;
        o.turns = r.turns;
        o.framesRedone = r.framesRedone;
    }
    o.eq = std::move(eq);
    o.bits = std::move(bits);
    return o;
}

}  // namespace wfcli

#include "decoder_aided.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "decoder/decoder.hpp"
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

namespace {}  // namespace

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
        alphabet.nearestPoints(eq.out.data() + f * U, 0, U, decided.data());
        const wf::cplx* sent = symbols.data() + f * U;
        for (std::size_t j = 0; j < U; ++j)
            a[f].disagree += std::norm(decided[j] - sent[j]) > 1e-12;
        if (!(static_cast<double>(a[f].disagree) > least)) continue;
        // A symbol error's chance on circular Gaussian noise of that variance, taken as that of
        // crossing the nearest boundary on either side; beyond x = 6, erfc(x) < 3e-17 adds
        // nothing a count of errors would show.
        for (std::size_t j = 0; j < U; ++j) {
            const double v = eq.noiseVariance[f * U + j];
            if (v > 0 && d < 6 * std::sqrt(v)) a[f].expected += std::erfc(d / std::sqrt(v));
        }
    }
    return a;
}

namespace {

// Decisions of eq that are not the re-encoded symbols, over the whole stream.
std::size_t disagreements(const wf::EqualizeResult& eq, const wf::CVec& symbols,
                          const wf::Milstd& milstd) {
    std::size_t d = 0;
    for (const FrameAgreement& a :
         frameAgreement(eq, symbols, milstd, std::numeric_limits<double>::infinity()))
        d += a.disagree;
    return d;
}

// Frames of `a` whose outputs differ from those of `b` (frames F, as many symbols in both).
std::size_t changedFrames(const wf::EqualizeResult& a, const wf::EqualizeResult& b, std::size_t F) {
    if (F == 0 || a.out.size() != b.out.size()) return F;
    const std::size_t U = a.out.size() / F;
    std::size_t changed = 0;
    for (std::size_t f = 0; f < F; ++f)
        changed += !std::equal(a.out.begin() + static_cast<std::ptrdiff_t>(f * U),
                               a.out.begin() + static_cast<std::ptrdiff_t>((f + 1) * U),
                               b.out.begin() + static_cast<std::ptrdiff_t>(f * U));
    return changed;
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

// A stretch of a flagged frame turned with its taps by a quarter or half turn: the code cannot
// mend it when it covers most of the frame, but it tells the right turn from the wrong ones, as
// the decisions of the right one agree with their own decoding. Tries every stretch between two
// of stretchEnds and every turn in the flagged frames, and keeps the one whose decisions agree
// best with their decoding, where they disagree in at most settings.turnGain of the symbols they
// did. Returns whether one was kept (eq and bits then hold it).
bool turnStretch(wf::EqualizeResult& eq, wf::RVec& bits, const std::vector<char>& flagged,
                 const wf::Milstd& milstd, const wf::ReorderPlan& reorder,
                 const AidedSettings& settings) {
    const auto U = static_cast<std::size_t>(std::max(milstd.dataLength, 0.0));
    const std::size_t before =
        disagreements(eq, wf::senderSymbols(milstd, bits).ComplexPSKSymbols, milstd);
    const wf::cplx turns[3] = {{0, 1}, {-1, 0}, {0, -1}};
    std::size_t best = before;
    wf::EqualizeResult trial = eq, kept;
    wf::RVec keptBits;
    for (std::size_t f = 0; f < flagged.size(); ++f) {
        if (!flagged[f]) continue;
        const std::vector<std::size_t> ends = stretchEnds(eq, f, U, settings);
        for (std::size_t a = 0; a < ends.size(); ++a)
            for (std::size_t b = a + 1; b < ends.size(); ++b)
                for (const wf::cplx w : turns) {
                    const std::size_t from = f * U + ends[a], to = f * U + ends[b];
                    for (std::size_t k = from; k < to; ++k) trial.out[k] = eq.out[k] * w;
                    wf::RVec got = softDecode(trial, milstd, reorder);
                    const std::size_t d = disagreements(
                        trial, wf::senderSymbols(milstd, got).ComplexPSKSymbols, milstd);
                    if (d < best) {
                        best = d;
                        kept = trial;
                        keptBits = std::move(got);
                    }
                    std::copy(eq.out.begin() + static_cast<std::ptrdiff_t>(from),
                              eq.out.begin() + static_cast<std::ptrdiff_t>(to),
                              trial.out.begin() + static_cast<std::ptrdiff_t>(from));
                }
    }
    if (!(static_cast<double>(best) <= settings.turnGain * static_cast<double>(before)))
        return false;
    eq = std::move(kept);
    bits = std::move(keptBits);
    return true;
}

}  // namespace

AidedOutcome decoderAided(const wf::CVec& SymbolsIn, const wf::Milstd& milstd,
                          const wf::ReorderPlan& reorder, wf::EqualizeResult eq, wf::RVec bits,
                          const AidedSettings& settings) {
    AidedOutcome o;
    // Decisions and taps slip together only where the taps are tracked: without a tracked
    // frame there is nothing to do. (A result that does not tell is taken as all tracked.)
    bool anyTracked = false;
    for (std::size_t f = 0; f < eq.tracked.size(); ++f) anyTracked = anyTracked || eq.tracked[f];
    if (!eq.tracked.empty() && !anyTracked) {
        o.eq = std::move(eq);
        o.bits = std::move(bits);
        return o;
    }
    int turned = 0;
    bool stuck = false;  // the last priors left the decoded bits as they were
    for (;;) {
        wf::SenderResult tx = wf::senderSymbols(milstd, bits);
        const std::vector<FrameAgreement> agree =
            frameAgreement(eq, tx.ComplexPSKSymbols, milstd, settings.slack);
        // Frames that disagree beyond the noise, and of them those worth equalizing again.
        std::vector<char> disagreeing(agree.size(), 0);
        wf::DataPriors priors;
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
            std::vector<char> one(agree.size(), 0);
            one[worst] = 1;
            if (turnStretch(eq, bits, one, milstd, reorder, settings)) {
                ++o.turns;
                continue;
            }
        }
        if (!stuck && o.rounds < settings.rounds) {
            priors.mean = std::move(tx.ComplexPSKSymbols);
            priors.variance.assign(priors.mean.size(), settings.variance);
            priors.trust = settings.trust;
            if (settings.soft) {
                const wf::RVec llr = wf::wfSoftDemap(eq.out, milstd, eq.noiseVariance).out;
                wf::CVec m;
                wf::RVec v;
                if (softPriors(milstd, wf::codedBitRatios(wf::wfReorder(llr, reorder).out, milstd),
                               m, v) &&
                    m.size() == priors.mean.size()) {
                    priors.mean = std::move(m);
                    for (std::size_t k = 0; k < v.size(); ++k)
                        priors.variance[k] = std::max(v[k], settings.variance);
                }
            }
            wf::EqualizeResult next = wf::equalizeWithDataPriors(SymbolsIn, milstd, eq, priors);
            // Frames that are not tracked come back as they were: where none changed, neither
            // does the decoding.
            const std::size_t changed = changedFrames(next, eq, agree.size());
            if (changed == 0) break;
            ++o.rounds;
            o.framesRedone += changed;
            eq = std::move(next);
            wf::RVec again = softDecode(eq, milstd, reorder);
            stuck = again == bits;
            bits = std::move(again);
            continue;
        }
        break;
    }
    o.eq = std::move(eq);
    o.bits = std::move(bits);
    return o;
}

}  // namespace wfcli

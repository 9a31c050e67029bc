// The pass loop of the frame equalizer: each data frame's block is filtered, its soft
// decisions fed back, and the filter run again (docs/equalizer.md, "Passes").
#include "equalizer/frame_equalizer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "equalizer/block_channel.hpp"
#include "equalizer/chain_detector.hpp"
#include "equalizer/mmse_filter.hpp"
#include "equalizer/symbol_cancellation.hpp"
#include "equalizer/tap_tracking.hpp"

namespace wf {

namespace {

using namespace eq;

// Passes with soft feedback after the first one, at most.
constexpr int kFeedbackPasses = 2;

// Passes with soft feedback on a tracked block, each after a re-estimate of its taps, at most.
// Most blocks settle within eight; past a long fade the trust can grow by a stretch or two a
// pass, and a block stopped short of the middle keeps hundreds of wrong decisions there.
constexpr int kTrackedPasses = 16;

// A tracked pass ends the loop where its decisions moved by less than this share of Es on
// average and the trust covers the whole frame: the last re-estimate's, or the one the next
// would start from (the taps as they stand explain the new decisions end to end). One more
// re-estimate then hardly moves them.
constexpr double kSettledMove = 3e-3;

// The re-estimate that first trusts the whole frame, its decisions explained end to end by the
// taps before it, has its detection end the loop where that moves them by less than this share
// of Es on average: the passes after it move them less again and hardly change the outcome.
constexpr double kExplainedMove = 3e-2;

// A first pass whose outputs spread about their decisions by more than this many times its own
// variance shows a channel the polynomial misses.
constexpr double kMissRatio = 1.2;

// A first pass whose own variance is above this share of Es (10 dB) is tracked as well, where
// the channel changes over the frame by more than the noise.
constexpr double kPoorFilter = 0.1;

// The least variance, relative to Es, of the symbols of a tracked block that its taps do not
// wholly explain: they are good to about -15 dB where they pass through a fade, and a decoder
// told less trusts wrong decisions.
constexpr double kTrackedFloor = 0.03;
constexpr double kMissShare = 0.1;  // and at most this share of the first pass's miss

// A frame is tracked without its filtered first pass where the frame before it was tracked and
// its taps left the polynomial's course by more than this many times the noise (Es times their
// mean squared departure over the data frame): a channel that fast does not slow down within a
// frame, and the filter's outputs would serve only that test and the first decisions.
constexpr double kEarlyDeparture = 1;
// The first pass's miss of such a frame, which the floor above takes, as this many times the
// noise and its own departure: about the ratio the filter's spread kept to them on such frames.
constexpr double kDepartureMiss = 2;
// Figures of the taps over a whole block that decide nothing to the bit (the departure, the
// order of their powers) take every kSampleStep-th symbol: the taps change over hundreds.
constexpr std::size_t kSampleStep = 8;

// The first decisions of such a frame are the chains' over this many data symbols at each end
// alone, the others left unknown: its first re-estimate trusts decisions from the probes inwards
// only as far as the polynomial explains them (a median of 100 to 200 symbols on "muito_ruim"),
// and beyond that the chains through it are sure of wrong decisions, which the passes after it
// are slower to unlearn than unknowns.
constexpr std::size_t kFirstEnds = 192;

// Stretches of the data frame judged for trust, and how far above the noise and the taps' own
// error their residual may stand.
constexpr std::size_t kTrustWindow = 32;
constexpr double kTrustRatio = 4;

// A stretch whose chain posteriors leave less than this variance, relative to Es, on average
// is trusted as well: a tap the fit has yet to follow (one coming out of a fade) raises the
// residual without making the decisions doubtful.
constexpr double kSureVariance = 3e-3;

// A gap left in the trust is mended only from fronts at least kMendMargin from the ends, by
// kMendPasses passes a trial, where the trust grows (by a stretch of kTrustWindow or more).
constexpr std::size_t kMendMargin = 64;
constexpr int kMendPasses = 4;

// A channel of more taps than this keeps its polynomial.
constexpr std::size_t kMaxTrackedTaps = 64;

// Taps tracked at most, strongest first, and the share of the power a tap needs to be tracked
// (the cost grows as the square of their number).
constexpr std::size_t kMaxStrongTaps = 6;
constexpr double kStrongShare = 0.01;

// Parts a data frame is cut into at most, each equalized on its own mean channel.
constexpr std::size_t kMaxSegments = 4;

// The same for a block whose taps are known symbol by symbol (tracked or given).
constexpr std::size_t kMaxTrackedSegments = 4;

// Alphabets of at most this many points are detected along chains where two taps dominate.
constexpr std::size_t kChainPoints = 8;

// Above this many taps cancelling through the block transform costs less than the direct sums
// over the taps.
constexpr std::size_t kDirectTaps = 6;

// A stretch of the block with its own mean channel: the whole block, or one of `count` equal
// parts of its data frame.
struct Segment {
    std::size_t from = 0, to = 0;  // block positions whose outputs it gives
    double drift = 0;  // Es times the change's power about the stretch's mean, over the stretch
    double floor = 0;
    bool lost = false;  // in a deep fade
    CVec taps, H;       // its mean taps and their transform, for more than one part
};

// The moments of a stretch of a block (and of one within it), by what they depend on: the
// polynomial's degree, its tau at the block's first symbol and per symbol (compared to the
// bit) and the stretches. The probes lie a whole number of symbols apart and the blocks are
// centred, so blocks of one length share them.
struct MomentsEntry {
    std::uint64_t tau0 = 0, tauStep = 0;
    std::size_t degree = 0, from = 0, to = 0, innerFrom = 0, innerTo = 0;
    Moments outer, inner;
};

// Moments kept at most (the block lengths, edge frames and parts met are a handful).
constexpr std::size_t kKeptMoments = 32;

// What one frame's block needs through its passes: the channel over it, the symbols' priors and
// the outputs, with working vectors kept from frame to frame.
class FrameWork {
  public:
    FrameWork(const CVec& r, const StreamLayout& layout, const ProbeStructure& probes,
              const ProbeChannel& channel, const FrameOptions& options)
        : r_(r),
          layout_(layout),
          probes_(probes),
          channel_(channel),
          options_(options),
          Es_(probes.energy / static_cast<double>(probes.period())),
          noise_(channel.noiseVariance) {}

    // Equalizes data frame f into out[0 .. U) and variance[0 .. U).
    void equalize(std::size_t f, DataAlphabet& alphabet, cplx* out, double* variance);
    // Whether the last frame was equalized from the data priors (with priors given, a frame
    // that is not tracked is left at its first pass).
    bool fromPriors() const { return fromPriors_; }
    // Whether the last frame's taps were tracked.
    bool tracked() const { return spacing_ != 0; }

  private:
    void modelChannel(std::size_t f);
    Transform& transform();
    void clearGains();
    void reuseGains();
    const MomentsEntry& momentsOf(std::size_t from, std::size_t to, std::size_t innerFrom = 0,
                                  std::size_t innerTo = 0);
    void givenChannel();
    std::size_t trackingSpacing();
    void retrack(DataAlphabet& alphabet);
    void formTrackInput();
    void mendGap(DataAlphabet& alphabet, cplx* out, double* variance);
    std::size_t markTrusted(DataAlphabet& alphabet);
    std::size_t trustPriors();
    void setDataPriors(std::size_t f);
    bool modelMisses(DataAlphabet& alphabet, const cplx* out, const double* variance);
    bool tracksEarly(std::size_t f, const DataAlphabet& alphabet) const;
    bool detectFirst(DataAlphabet& alphabet);
    void wholeSegments();
    // Where part s of the data frame cut into `count` equal parts starts in the block.
    std::size_t partStart(std::size_t s, std::size_t count) const {
        return b_.dataAt + s * layout_.data / count;
    }
    double departure() const;
    void tabulatedFigures(const std::vector<std::size_t>* changed = nullptr);
    double tabulatedMean(std::size_t from, std::size_t to, CVec& taps) const;
    double tabulatedDrift(std::size_t from, std::size_t to, const CVec& taps) const;
    void setPriors(std::size_t f);
    double priorVariance() const;
    double dataPriorSum() const;
    void cancelPriors();
    std::size_t layOutSegments(double nu);
    bool filterSegments(double nu, std::size_t count, cplx* out, double* variance);
    bool cancelBySymbol(DataAlphabet& alphabet, cplx* out, double* variance);
    bool readSymbols(cplx* out, double* variance);
    SymbolTaps symbolTaps() const;
    bool detectAlongChains(DataAlphabet& alphabet, const SymbolTaps& ch, std::size_t ends = 0);
    bool explained(DataAlphabet& alphabet);
    bool feedBack(int pass, DataAlphabet& alphabet, const cplx* out, const double* variance);
    void guardVariance(DataAlphabet& alphabet, const cplx* out, double* variance) const;

    // The data positions j0 .. j1 of the frame that segment g gives.
    std::size_t dataFrom(const Segment& g) const { return std::max(g.from, b_.dataAt) - b_.dataAt; }
    std::size_t dataTo(const Segment& g) const {
        return std::min(g.to, b_.dataAt + layout_.data) - b_.dataAt;
    }

    const CVec& r_;
    const StreamLayout& layout_;
    const ProbeStructure& probes_;
    const ProbeChannel& channel_;
    const FrameOptions& options_;
    const double Es_, noise_;

    std::map<std::size_t, Transform> transforms_;  // one per block length (at most three)
    Transform* tr_ = nullptr;                      // this block's, once a pass wants it
    Block b_{};
    BlockChannel bc_;
    // The whole block's mean taps and transform, and the change about them.
    // H_ is empty until a pass first wants it (the passes that cancel by symbol skip it).
    CVec mean_, H_;
    double drift_ = 0, dataDrift_ = 0, rate_ = 0, span_ = 0, floor_ = 0;
    CVec gains_;  // every tap's gain at every symbol, when the change is worth cancelling
    // The storage of gains_ while it is empty, its values kept: a block's gains overwrite them
    // all, and a vector grown anew would be zeroed first.
    CVec spareGains_;
    bool tabulated_ = false;   // gains_ given or tracked rather than from the polynomial
    std::size_t spacing_ = 0;  // of the tracking's knots; 0: not tracked
    TrackPrior trackPrior_;
    TrackWork trackWork_;
    double omega_ = 0;                     // how fast the taps turn, radians a symbol
    int tracked_ = 0;                      // re-estimates made of this block
    std::size_t trusted_ = 0;              // data symbols whose decisions the last re-estimate used
    std::size_t gapFrom_ = 0, gapTo_ = 0;  // the data positions it left out
    bool grew_ = false;                    // and whether there were more than before
    double miss_ = 0;                      // the first pass's mean spread about its decisions
    // The frame last equalized and, where it was tracked, its taps' departure from the
    // polynomial (departure()); 0 where it was not.
    std::size_t lastFrame_ = 0;
    double lastDeparture_ = 0;
    // The next re-estimate's trust, judged by explained on its taps and decisions: the data
    // positions judgedFrom_ .. judgedTo_ - 1 left out. And whether the pass after it may end the
    // loop at kExplainedMove.
    bool judged_ = false, ending_ = false;
    std::size_t judgedFrom_ = 0, judgedTo_ = 0;
    RVec trustVariance_;
    std::vector<char> trustGood_;      // per stretch of the frame, explained by the taps
    std::vector<std::size_t> strong_;  // the taps tracked, strongest first
    std::vector<std::ptrdiff_t> strongDelays_;
    CVec strongPrior_, trackInput_, decided_;
    // trackInput_ is y less the weak taps' part through xbar_ as it stands (the chains' input
    // where the strong taps are their two).
    bool inputFresh_ = false;
    CVec xbar_;   // the symbols' prior means
    RVec prior_;  // and variances
    // The sum of prior_ in the order of the positions, kept by every write of prior_; the
    // probes' zeros add nothing to it, so it is summed over the data frame alone.
    double priorSum_ = 0;
    CVec R_, Y_, X_, rest_, Z_, z_, soft_;
    RVec softVariance_, invs_, spareInvs_;
    RVec partInvs_[2 * std::max(kMaxSegments, kMaxTrackedSegments)];  // a part's, and spare
    // The first pass's symbols (the probes alone, alike in most blocks) and their transform.
    CVec probesIn_, probesX_;
    std::vector<std::size_t> shifts_;
    CancelWork cancelWork_;
    ChainWork chainWork_;
    CVec points_;     // every data symbol's points, for detection along chains
    CVec chainMean_;  // the symbols' posterior means and variances from the chains
    RVec chainVariance_;
    CVec readMean_;  // every symbol's estimate the last reading cancels, and its variance
    RVec readVariance_;
    bool posterior_ = false;   // whether the last pass gave them
    bool priorTrust_ = false;  // the re-estimate trusts the data priors given, not the residual
    bool fromPriors_ = false;
    std::vector<GainFigures> tapFigures_;  // per tap
    std::vector<Segment> segs_;
    std::size_t parts_ = 0;  // of segs_, as last laid out
    std::vector<MomentsEntry> moments_;
};

// The moments over from .. to - 1 of the block (and over innerFrom .. innerTo - 1 within it,
// where that is not empty), as moments and nestedMoments give them, formed once for blocks
// that share them.
const MomentsEntry& FrameWork::momentsOf(std::size_t from, std::size_t to, std::size_t innerFrom,
                                         std::size_t innerTo) {
    MomentsEntry key;
    key.tau0 = std::bit_cast<std::uint64_t>(bc_.tau0);
    key.tauStep = std::bit_cast<std::uint64_t>(bc_.tauStep);
    key.degree = bc_.degree;
    key.from = from;
    key.to = to;
    key.innerFrom = innerFrom;
    key.innerTo = innerTo;
    for (const MomentsEntry& e : moments_)
        if (e.tau0 == key.tau0 && e.tauStep == key.tauStep && e.degree == key.degree &&
            e.from == from && e.to == to && e.innerFrom == innerFrom && e.innerTo == innerTo)
            return e;
    if (innerFrom < innerTo)
        nestedMoments(bc_, from, to, innerFrom, innerTo, key.outer, key.inner);
    else
        key.outer = moments(bc_, from, to);
    if (moments_.size() >= kKeptMoments) moments_.clear();
    moments_.push_back(key);
    return moments_.back();
}

// Empties gains_, its storage kept for reuseGains.
void FrameWork::clearGains() {
    if (!gains_.empty()) spareGains_.swap(gains_);
    gains_.clear();
}

// An empty gains_ takes the storage clearGains kept, to be overwritten whole.
void FrameWork::reuseGains() {
    if (gains_.empty()) gains_.swap(spareGains_);
}

// The polynomial channel over the block, its mean and the change about it.
void FrameWork::modelChannel(std::size_t f) {
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(channel_.lastDelay, 0);
    const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(layout_.probe) -
                              std::max<std::ptrdiff_t>(-channel_.firstDelay, 0);
    b_ = alignBlock(layout_, f, probes_.period(), lo, hi);
    const std::size_t n = b_.length;
    // The block's transform is planned when a pass first filters: a frame judged tracked early
    // never does, and its length may be one no other frame of the stream has.
    tr_ = nullptr;
    R_.resize(n);
    rest_.resize(n);
    X_.resize(n);
    Y_.clear();  // the received block's transform, when wanted
    blockChannel(channel_, f, layout_.frames, b_, bc_);
    // Each tap's delay as a shift round the block, read by every pass that goes symbol by symbol.
    shifts_.resize(bc_.delays.size());
    for (std::size_t t = 0; t < shifts_.size(); ++t) shifts_[t] = circular(bc_.delays[t], n);
    const MomentsEntry& mo = momentsOf(0, n, b_.dataAt, b_.dataAt + layout_.data);
    const Moments &whole = mo.outer, &data = mo.inner;
    const double gain = meanTaps(bc_, whole, mean_);
    // The mean taps' transform is formed when a pass first filters or cancels through it: a
    // block cut into parts uses theirs alone.
    H_.clear();
    drift_ = driftOver(bc_, whole, Es_);
    dataDrift_ = driftOver(bc_, data, Es_);
    rate_ = rateOver(bc_, whole, Es_);
    span_ = static_cast<double>(n) / (2 * std::numbers::pi);
    // A floor far below any real noise keeps the solution defined on a noiseless channel.
    floor_ = 1e-12 * Es_ * gain;
    // Left in, a change below 5% of the noise costs at most 0.2 dB: not worth cancelling.
    clearGains();
    if (drift_ > 0.05 * noise_) {
        reuseGains();
        tapGains(bc_, gains_);
    }
    parts_ = 0;
    tabulated_ = false;
    spacing_ = 0;
    inputFresh_ = false;
    if (options_.truth)
        givenChannel();
    else if (options_.track)
        spacing_ = trackingSpacing();
}

// The block's transform, planned once for every block of its length.
Transform& FrameWork::transform() {
    if (!tr_) tr_ = &transforms_.try_emplace(b_.length, b_.length).first->second;
    return *tr_;
}

// The true taps at every symbol of the block, and the figures from them.
void FrameWork::givenChannel() {
    const std::size_t n = b_.length, T = bc_.delays.size();
    reuseGains();
    gains_.resize(T * n);
    for (std::size_t t = 0; t < T; ++t)
        for (std::size_t i = 0; i < n; ++i) {
            const cplx h = (*options_.truth)(b_.first + i, bc_.delays[t]);
            if (!std::isfinite(h.real()) || !std::isfinite(h.imag()))
                raise(ids::kNonFiniteInput, "equalizeWithSymbolChannel: a tap is not finite.");
            gains_[t * n + i] = h;
        }
    tabulatedFigures();
}

// The knot spacing that balances the tracking's noise, T noise / (Es L) per knot and about 2/3
// of it between knots, against the error of a line between knots over a channel turning at
// omega radians a symbol, P (omega L)^4 / 120 (docs/equalizer.md, "Tracking"), at most a third
// of the block; 0 where the taps do not change at all.
std::size_t FrameWork::trackingSpacing() {
    const std::size_t n = b_.length, T = bc_.delays.size();
    if (T == 0 || T > kMaxTrackedTaps) return 0;
    double power = 0;
    for (const cplx& h : mean_) power += std::norm(h);
    if (!(power > 0) || !(rate_ > 0)) return 0;
    const double omega2 = rate_ / (Es_ * power);
    const double a = (2.0 / 3.0) * static_cast<double>(T) * noise_ / Es_;
    const double c = power * omega2 * omega2 / 120;
    const double L = std::pow(a / (4 * c), 0.2);
    omega_ = std::sqrt(omega2);
    // The polynomial's own rate understates a channel that turns faster than the probes
    // follow (it aliases), so a spacing past a third of the block is taken at a third.
    return static_cast<std::size_t>(std::clamp(L, 16.0, static_cast<double>(n) / 3));
}

// The decisions the re-estimate may use: from each end of the data frame inwards, as far as
// every stretch of kTrustWindow symbols is explained by the taps as they stand and the hard
// decisions, its mean residual power below kTrustRatio times the noise and the taps' own
// error, or 5% of the channel's power (docs/equalizer.md, "Tracking"). Past a stretch the taps
// no longer explain, the decisions are not to be believed, and taking them would only teach
// the taps their errors. Marks the others with a variance of -1 in trustVariance_; returns
// how many are trusted.
std::size_t FrameWork::markTrusted(DataAlphabet& alphabet) {
    const std::size_t T = bc_.delays.size(), U = layout_.data;
    // The probes' symbols stay through the block's passes: copied at its first re-estimate.
    if (tracked_ == 1) decided_ = xbar_;
    alphabet.nearestPoints(xbar_.data() + b_.dataAt, 0, U, decided_.data() + b_.dataAt);
    // The residual is the block less the weak taps through the soft decisions (the fit's input)
    // less the strong taps through the hard ones: the weak taps carry too little to sway it.
    if (!inputFresh_) formTrackInput();
    const SymbolTaps strong = symbolTaps();
    double power = 0;
    for (const cplx& h : mean_) power += std::norm(h);
    const double limit =
        std::max(kTrustRatio * (noise_ + channel_.tapNoise * Es_ * static_cast<double>(T)),
                 0.05 * power * Es_);
    const std::size_t windows = (U + kTrustWindow - 1) / kTrustWindow;
    std::vector<char>& good = trustGood_;
    good.assign(windows, 0);
    // Stretches w0 .. w1 - 1 (at most kSide) judged into good, from their residual: each one's
    // power summed in the order of its positions, whole stretches side by side (the sums are
    // bound by the additions' latency).
    constexpr std::size_t kSide = 4;
    const cplx* res = rest_.data() + b_.dataAt;
    auto judge = [&](std::size_t w0, std::size_t w1) {
        const std::size_t j0 = w0 * kTrustWindow, j1 = std::min(U, w1 * kTrustWindow);
        subtractTapsOver(trackInput_.data(), strong, strong_.data(), strong_.size(),
                         decided_.data(), b_.dataAt + j0, j1 - j0, rest_.data());
        double e[kSide] = {};
        if (j1 - j0 == kSide * kTrustWindow)
            for (std::size_t j = 0; j < kTrustWindow; ++j)
                for (std::size_t l = 0; l < kSide; ++l)
                    e[l] += std::norm(res[j0 + l * kTrustWindow + j]);
        else
            for (std::size_t w = w0; w < w1; ++w)
                for (std::size_t j = w * kTrustWindow; j < std::min(U, (w + 1) * kTrustWindow); ++j)
                    e[w - w0] += std::norm(res[j]);
        for (std::size_t w = w0; w < w1; ++w) {
            const std::size_t from = w * kTrustWindow, to = std::min(U, from + kTrustWindow);
            good[w] = e[w - w0] / static_cast<double>(to - from) < limit;
            // Decisions the chains are sure of stand even where the taps do not yet explain them.
            if (!good[w] && posterior_) {
                double sure = 0;
                for (std::size_t j = from; j < to; ++j) sure += prior_[b_.dataAt + j];
                good[w] = sure / static_cast<double>(to - from) < kSureVariance * Es_;
            }
        }
    };
    // From each end inwards as far as the stretches are explained: those past the first that
    // is not are not wanted, and not judged. `left` is not good where it is a stretch.
    std::size_t left = 0;
    while (left < windows) {
        const std::size_t w1 = std::min(windows, left + kSide);
        judge(left, w1);
        while (left < w1 && good[left]) ++left;
        if (left < w1) break;
    }
    std::size_t end = windows;  // the stretches from here on are good
    while (end > left + 1) {
        const std::size_t w0 = end - std::min(kSide, end - left - 1);
        judge(w0, end);
        std::size_t e = end;
        while (e > w0 && good[e - 1]) --e;
        const bool stop = e > w0;
        end = e;
        if (stop) break;
    }
    const std::size_t right = windows - end;
    const std::size_t from = std::min(U, left * kTrustWindow);
    const std::size_t to = right ? std::max(from, (windows - right) * kTrustWindow) : U;
    for (std::size_t j = from; j < to; ++j) trustVariance_[b_.dataAt + j] = -1;
    gapFrom_ = from;
    gapTo_ = to;
    return U - (to - from);
}

// The taps re-estimated from the received block and the soft decisions, and the figures
// from them. The decisions are trusted from the probes inwards, a quarter of the way further
// each time (docs/equalizer.md, "Tracking"), so that the taps are carried into the middle of
// the frame from where the decisions are sound.
void FrameWork::retrack(DataAlphabet& alphabet) {
    const std::size_t n = b_.length, T = bc_.delays.size();
    if (!tabulated_) {
        // gains_ holds the polynomial's gains: the strong taps' are the tracking's prior (copied
        // to strongPrior_ before their re-estimates replace them), the weak ones keep them.
        if (gains_.empty()) {
            reuseGains();
            tapGains(bc_, gains_);
        }
        // Every tap's figures from the polynomial's gains: the weak taps keep theirs through the
        // block, and the taps' powers pick the strong ones.
        tabulatedFigures();
        RVec power(T, 0.0);
        double total = 0;
        for (std::size_t t = 0; t < T; ++t) {
            power[t] = tapFigures_[t].power / static_cast<double>(n);
            total += power[t];
        }
        // The strong taps are tracked; the weak ones keep the polynomial's course, which costs
        // little against their share of the power and saves the square of their number.
        strong_.clear();
        for (std::size_t t = 0; t < T; ++t)
            if (power[t] >= kStrongShare * total) strong_.push_back(t);
        std::sort(strong_.begin(), strong_.end(),
                  [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
        if (strong_.size() > kMaxStrongTaps) strong_.resize(kMaxStrongTaps);
        strongDelays_.clear();
        strongPrior_.resize(strong_.size() * n);
        trackPrior_.power.clear();
        for (std::size_t s = 0; s < strong_.size(); ++s) {
            strongDelays_.push_back(bc_.delays[strong_[s]]);
            std::copy_n(gains_.begin() + static_cast<std::ptrdiff_t>(strong_[s] * n), n,
                        strongPrior_.begin() + static_cast<std::ptrdiff_t>(s * n));
            trackPrior_.power.push_back(power[strong_[s]] + 1e-3 * total);
        }
        trackPrior_.gains = &strongPrior_;
        trackPrior_.omega = omega_;
        trackPrior_.tapNoise = channel_.tapNoise;
        tracked_ = 0;
        trusted_ = 0;
        judged_ = ending_ = false;
    }
    ++tracked_;
    // The received block less the weak taps' part, unless explained formed it just now for the
    // same decisions (the weak taps' gains stay through the block).
    if (!inputFresh_) formTrackInput();
    // Then the trust, which reads it.
    trustVariance_ = prior_;
    std::size_t trusted = 0;
    if (priorTrust_) {
        trusted = trustPriors();
    } else if (judged_) {
        // explained judged it just now, on the same taps and decisions.
        for (std::size_t j = judgedFrom_; j < judgedTo_; ++j) trustVariance_[b_.dataAt + j] = -1;
        gapFrom_ = judgedFrom_;
        gapTo_ = judgedTo_;
        trusted = layout_.data - (judgedTo_ - judgedFrom_);
    } else {
        trusted = markTrusted(alphabet);
    }
    judged_ = false;
    grew_ = trusted > trusted_;
    trusted_ = trusted;
    // The strong taps' gains re-estimated in place, and their figures; the weak taps keep the
    // polynomial's, and their figures from the first re-estimate.
    cplx* strongGains[kMaxStrongTaps];
    for (std::size_t s = 0; s < strong_.size(); ++s)
        strongGains[s] = gains_.data() + strong_[s] * n;
    trackTaps(trackInput_, xbar_, trustVariance_, strongDelays_, spacing_, noise_, trackPrior_,
              trackWork_, strongGains);
    tabulatedFigures(&strong_);
}

// trackInput_: the received block less the weak taps' part through xbar_ (theirs the
// polynomial's gains), the fit's input and the trust's. A tracked block has at most
// kMaxTrackedTaps taps (trackingSpacing).
void FrameWork::formTrackInput() {
    const std::size_t n = b_.length, T = bc_.delays.size();
    if (T > kMaxTrackedTaps) raise(ids::kInternal, "wfEqualize: too many taps to track.");
    std::size_t weak[kMaxTrackedTaps], count = 0;
    for (std::size_t t = 0; t < T; ++t)
        if (std::find(strong_.begin(), strong_.end(), t) == strong_.end()) weak[count++] = t;
    trackInput_.resize(n);
    subtractTaps(r_.data() + b_.first, symbolTaps(), weak, count, xbar_.data(), trackInput_.data());
    inputFresh_ = true;
}

// Whether the first pass's outputs spread about their decisions far more than its own figures
// allow: the sign that the channel moves in ways the polynomial does not follow, which
// tracking is for. Where the polynomial follows it, tracking would only add its noise.
bool FrameWork::modelMisses(DataAlphabet& alphabet, const cplx* out, const double* variance) {
    const std::size_t U = layout_.data;
    const double spread = alphabet.missPower(out, variance, 1e6 * Es_, 0, U);
    double expected = 0;
    for (std::size_t j = 0; j < U; ++j)
        if (variance[j] < 1e6 * Es_) expected += std::min(variance[j], Es_);
    // A miss below 1e-3 of the symbol power (30 dB) is not worth tracking.
    miss_ = spread / static_cast<double>(U);
    if (!(spread > 1e-3 * Es_ * static_cast<double>(U))) return false;
    // A filter that leaves much noise on a channel changing over the frame by more than the
    // noise is no measure of the channel: the change is what it cannot follow.
    const bool poor = expected > kPoorFilter * Es_ * static_cast<double>(U) && dataDrift_ > noise_;
    return poor || spread > kMissRatio * expected;
}

// The whole block's mean taps, their transform and the change about them, from gains_. Only
// the taps in `changed` (all when null) are summed again; the others keep their figures. A
// tracked block's passes from here on cancel symbol by symbol, which takes the taps' means and
// powers alone: the change's figures (drift_, dataDrift_, rate_, for the block filter) are
// left unsummed, NaN, there.
void FrameWork::tabulatedFigures(const std::vector<std::size_t>* changed) {
    const std::size_t n = b_.length, U = layout_.data, T = bc_.delays.size();
    const std::size_t d0 = b_.dataAt;
    const bool change = spacing_ == 0;
    tabulated_ = true;
    tapFigures_.resize(T);
    // The taps' figures a few at a time: their sums run side by side.
    const std::size_t count = changed ? changed->size() : T;
    constexpr std::size_t kChunk = 8;
    for (std::size_t c = 0; c < count; c += kChunk) {
        const std::size_t m = std::min(kChunk, count - c);
        const cplx* g[kChunk];
        GainFigures f[kChunk];
        for (std::size_t k = 0; k < m; ++k)
            g[k] = gains_.data() + (changed ? (*changed)[c + k] : c + k) * n;
        if (change)
            gainFigures(g, m, n, d0, U, f);
        else
            gainMeans(g, m, n, d0, U, f);
        for (std::size_t k = 0; k < m; ++k) tapFigures_[changed ? (*changed)[c + k] : c + k] = f[k];
    }
    mean_.resize(T);
    double gain = 0, drift = 0, dataDrift = 0, rate = 0;
    for (std::size_t t = 0; t < T; ++t) {
        const GainFigures& tf = tapFigures_[t];
        mean_[t] = tf.mean;
        gain += std::norm(tf.mean);
        drift += tf.drift;
        dataDrift += tf.dataDrift;
        rate += tf.rate;
    }
    H_.clear();  // to follow mean_ when next wanted
    drift_ = Es_ * drift / static_cast<double>(n);
    dataDrift_ = Es_ * dataDrift / static_cast<double>(U);
    rate_ = Es_ * rate / static_cast<double>(n - 1);
    floor_ = 1e-12 * Es_ * gain;
    parts_ = 0;
}

// Mean taps over the block positions from .. to - 1; returns their power.
double FrameWork::tabulatedMean(std::size_t from, std::size_t to, CVec& taps) const {
    const std::size_t n = b_.length, T = bc_.delays.size();
    taps.assign(T, cplx{});
    double gain = 0;
    for (std::size_t t = 0; t < T; ++t) {
        for (std::size_t i = from; i < to; ++i) taps[t] += gains_[t * n + i];
        taps[t] /= static_cast<double>(to - from);
        gain += std::norm(taps[t]);
    }
    return gain;
}

// Es times the mean power of the change about `taps` over from .. to - 1.
double FrameWork::tabulatedDrift(std::size_t from, std::size_t to, const CVec& taps) const {
    const std::size_t n = b_.length, T = bc_.delays.size();
    double d = 0;
    for (std::size_t t = 0; t < T; ++t)
        for (std::size_t i = from; i < to; ++i) d += std::norm(gains_[t * n + i] - taps[t]);
    return Es_ * d / static_cast<double>(to - from);
}

// The sum of the data frame's prior variances, in order.
double FrameWork::dataPriorSum() const {
    double sum = 0;
    for (std::size_t j = 0; j < layout_.data; ++j) sum += prior_[b_.dataAt + j];
    return sum;
}

// The probes' symbols are known, the data symbols start unknown.
void FrameWork::setPriors(std::size_t f) {
    const std::size_t n = b_.length, U = layout_.data;
    const auto d0 = static_cast<std::ptrdiff_t>(b_.dataAt),
               d1 = d0 + static_cast<std::ptrdiff_t>(U);
    xbar_.resize(n);
    prior_.resize(n);
    // The probes' symbols run through their period from the first one's (no division each).
    const std::size_t N = probes_.period();
    auto probe = [&](std::size_t i0, std::size_t i1, std::size_t first, std::size_t phase) {
        std::size_t at = (first + phase) % N;
        for (std::size_t i = i0; i < i1; ++i, at = at + 1 == N ? 0 : at + 1)
            xbar_[i] = probes_.base[at];
    };
    probe(0, b_.dataAt, b_.start, layout_.probePhase(f - 1));
    probe(b_.dataAt + U, n, 0, layout_.probePhase(f));
    std::fill(xbar_.begin() + d0, xbar_.begin() + d1, cplx{});
    std::fill(prior_.begin(), prior_.begin() + d0, 0.0);
    std::fill(prior_.begin() + d0, prior_.begin() + d1, Es_);
    std::fill(prior_.begin() + d1, prior_.end(), 0.0);
    // U times Es added in order is U Es where every partial sum is exact: where Es's odd
    // significand times U stays below 2^53 (Es = 1, the unit alphabets). The sum in order, one
    // addition's latency after the other, costs a few microseconds.
    bool exact = false;
    if (std::isfinite(Es_) && Es_ > 0) {
        int e = 0;
        auto odd = static_cast<std::uint64_t>(std::ldexp(std::frexp(Es_, &e), 53));
        while (odd % 2 == 0) odd /= 2;
        exact = odd < (std::uint64_t{1} << 53) / std::max<std::size_t>(U, 1);
    }
    priorSum_ = exact ? Es_ * static_cast<double>(U) : dataPriorSum();
}

// The data priors of frame f given in the options, over the unknown data symbols.
void FrameWork::setDataPriors(std::size_t f) {
    const std::size_t U = layout_.data, at = (f - 1) * U;
    std::copy_n(options_.dataMean->begin() + static_cast<std::ptrdiff_t>(at), U,
                xbar_.begin() + static_cast<std::ptrdiff_t>(b_.dataAt));
    std::copy_n(options_.dataVariance->begin() + static_cast<std::ptrdiff_t>(at), U,
                prior_.begin() + static_cast<std::ptrdiff_t>(b_.dataAt));
    priorSum_ = dataPriorSum();
}

// The re-estimate's trust from the data priors alone: a symbol whose prior is sure enough is
// taken as known, wherever it stands, the residual being no judge of a stretch whose taps
// and decisions slipped together. Leaves no gap to mend; returns how many are trusted.
std::size_t FrameWork::trustPriors() {
    const std::size_t U = layout_.data;
    std::size_t trusted = 0;
    for (std::size_t j = 0; j < U; ++j) {
        double& v = trustVariance_[b_.dataAt + j];
        const bool sure = v < options_.dataTrust * Es_;
        trusted += sure;
        if (!sure) v = -1;
    }
    gapFrom_ = gapTo_ = 0;
    return trusted;
}

// nu: the symbols' remaining variance over the block, relative to Es.
double FrameWork::priorVariance() const {
    return priorSum_ / (static_cast<double>(b_.length) * Es_);
}

// R: the transform of the received block less the symbols' prior means through the channel as
// it changes (or through its mean, when the change is too small to matter).
void FrameWork::cancelPriors() {
    const std::size_t n = b_.length;
    if (gains_.empty() && bc_.delays.size() > kDirectTaps) {
        // Through the mean channel the cancellation is circular: R = Y - H X.
        if (Y_.empty()) {
            Y_.resize(n);
            transform().plan.forward(r_.data() + b_.first, Y_.data());
        }
        // The same symbols, to the bit, have the same transform: a first pass's, where the
        // probes are those of the block before, is kept.
        const bool kept = probesIn_.size() == n &&
                          std::memcmp(xbar_.data(), probesIn_.data(), n * sizeof(cplx)) == 0;
        if (!kept) {
            transform().plan.forward(xbar_.data(), X_.data());
            const auto data = xbar_.begin() + static_cast<std::ptrdiff_t>(b_.dataAt);
            if (std::all_of(data, data + static_cast<std::ptrdiff_t>(layout_.data),
                            [](cplx x) { return x == cplx{}; })) {
                probesIn_ = xbar_;
                probesX_ = X_;
            }
        }
        const CVec& X = kept ? probesX_ : X_;
        if (H_.empty()) spectrum(bc_, mean_, transform(), H_);
        lessProducts(Y_, H_, X, R_);
    } else {
        residual(bc_, mean_, gains_, r_.data() + b_.first, xbar_, rest_);
        transform().plan.forward(rest_.data(), R_.data());
    }
}

// The parts the data frame is cut into for this pass; returns their number. What the
// cancellation cannot remove, the change acting on the symbols' remaining uncertainty, scales
// with nu; where it would stand above a quarter of the noise, each part gets its own mean
// channel (the change about a part's mean falls as the square of its length). A NaN excess
// (values so large that the sums overflow) counts as none.
std::size_t FrameWork::layOutSegments(double nu) {
    const std::size_t n = b_.length;
    const double excess = nu * dataDrift_ / (0.25 * std::max(noise_, floor_ / Es_ + 1e-300));
    const auto count = static_cast<std::size_t>(
        std::clamp(std::ceil(std::sqrt(excess > 0 ? excess : 0.0)), 1.0,
                   static_cast<double>(tabulated_ ? kMaxTrackedSegments : kMaxSegments)));
    // The parts of the previous pass serve again when their number stays.
    if (count == 1) {
        parts_ = 1;
        segs_.resize(1);
        segs_[0].from = 0;
        segs_[0].to = n;
        segs_[0].drift = drift_;
        segs_[0].floor = floor_;
    } else if (parts_ != count) {
        segs_.resize(count);
        for (std::size_t s = 0; s < count; ++s) {
            Segment& g = segs_[s];
            g.from = partStart(s, count);
            g.to = partStart(s + 1, count);
            if (tabulated_) {
                g.floor = 1e-12 * Es_ * tabulatedMean(g.from, g.to, g.taps);
                g.drift = tabulatedDrift(g.from, g.to, g.taps);
            } else {
                const Moments& mo = momentsOf(g.from, g.to).outer;
                g.drift = driftOver(bc_, mo, Es_);
                g.floor = 1e-12 * Es_ * meanTaps(bc_, mo, g.taps);
            }
        }
        // The parts' transforms in one pass over the phasors.
        const CVec* taps[std::max(kMaxSegments, kMaxTrackedSegments)];
        CVec* H[std::max(kMaxSegments, kMaxTrackedSegments)];
        for (std::size_t s = 0; s < count; ++s) {
            taps[s] = &segs_[s].taps;
            H[s] = &segs_[s].H;
        }
        spectra(bc_, taps, count, transform(), H);
        parts_ = count;
    }
    return count;
}

// Each segment's filter on R, its symbols scaled back to x plus noise (z = g x + e gives
// noise of Es var(e) / g^2). A stretch lost in a deep fade (g near 0) gives zeros with a
// variance of 1e6 Es. Returns whether any segment was not lost.
bool FrameWork::filterSegments(double nu, std::size_t count, cplx* out, double* variance) {
    bool decided = false;
    if (count == 1 && H_.empty()) spectrum(bc_, mean_, transform(), H_);
    constexpr std::size_t kMost = std::max(kMaxSegments, kMaxTrackedSegments);
    const double slope = nu * rate_ / Es_ * span_ * span_;
    const CVec* H[kMost] = {};
    double white[kMost] = {}, floor[kMost] = {};
    RVec* invs[kMost] = {};
    RVec* spare[kMost] = {};
    Regularised reg[kMost];
    for (std::size_t s = 0; s < count; ++s) {
        const Segment& g = segs_[s];
        H[s] = count == 1 ? &H_ : &g.H;
        white[s] = (noise_ + nu * g.drift) / Es_;
        floor[s] = g.floor / Es_;
        invs[s] = count == 1 ? &invs_ : &partInvs_[2 * s];
        spare[s] = count == 1 ? &spareInvs_ : &partInvs_[2 * s + 1];
    }
    // The parts' searches side by side.
    chooseRegularisations(H, count, nu, white, slope, floor, invs, spare, reg);
    for (std::size_t s = 0; s < count; ++s) {
        Segment& g = segs_[s];
        const Pass& ps = reg[s].figures;
        const std::size_t j0 = dataFrom(g), j1 = dataTo(g);
        g.lost = !(ps.gain > 1e-6);
        const double v = g.lost ? 1e6 * Es_ : Es_ * ps.error / (ps.gain * ps.gain);
        std::fill(variance + j0, variance + j1, v);
        if (g.lost) {
            std::fill(out + j0, out + j1, cplx{});
        } else {
            // The filter's output is wanted over this segment's data alone.
            filterPass(transform().plan, *H[s], R_, *invs[s], Z_, z_, b_.dataAt + j0,
                       b_.dataAt + j1);
            unbiased(z_.data() + b_.dataAt + j0, xbar_.data() + b_.dataAt + j0, ps.gain, j1 - j0,
                     out + j0);
        }
        decided = decided || !g.lost;
    }
    return decided;
}

// Where the taps are known symbol by symbol (tracked or given), every data symbol is read with
// every other symbol's soft estimate cancelled through the taps as they stand at each of its
// readings (docs/equalizer.md, "Cancelling symbol by symbol"). Returns whether any symbol was
// reached.
bool FrameWork::cancelBySymbol(DataAlphabet& alphabet, cplx* out, double* variance) {
    posterior_ = detectAlongChains(alphabet, symbolTaps());
    // The chains' posteriors feed the next pass; the readings from them are wanted only once,
    // after the last.
    return posterior_ || readSymbols(out, variance);
}

SymbolTaps FrameWork::symbolTaps() const {
    SymbolTaps ch;
    ch.gains = gains_.data();
    ch.shifts = shifts_.data();
    ch.taps = bc_.delays.size();
    ch.n = b_.length;
    return ch;
}

// Each data symbol read with the others cancelled through their soft estimates: the priors,
// or the chains' posteriors where the last pass gave them. Returns whether any was reached.
bool FrameWork::readSymbols(cplx* out, double* variance) {
    const std::size_t U = layout_.data;
    const cplx* xbar = xbar_.data();
    const double* v = prior_.data();
    if (posterior_) {
        // The probes' priors around the chains' posteriors of the data frame.
        const std::size_t n = b_.length, d0 = b_.dataAt, d1 = b_.dataAt + U;
        readMean_.resize(n);
        readVariance_.resize(n);
        std::copy_n(xbar_.begin(), d0, readMean_.begin());
        std::copy_n(prior_.begin(), d0, readVariance_.begin());
        std::copy(chainMean_.begin(), chainMean_.end(),
                  readMean_.begin() + static_cast<std::ptrdiff_t>(d0));
        std::copy(chainVariance_.begin(), chainVariance_.end(),
                  readVariance_.begin() + static_cast<std::ptrdiff_t>(d0));
        std::copy(xbar_.begin() + static_cast<std::ptrdiff_t>(d1), xbar_.end(),
                  readMean_.begin() + static_cast<std::ptrdiff_t>(d1));
        std::copy(prior_.begin() + static_cast<std::ptrdiff_t>(d1), prior_.end(),
                  readVariance_.begin() + static_cast<std::ptrdiff_t>(d1));
        xbar = readMean_.data();
        v = readVariance_.data();
    }
    cancelSymbols(r_.data() + b_.first, symbolTaps(), xbar, v, std::max(noise_, floor_ + 1e-300),
                  b_.dataAt, U, 1e6 * Es_, cancelWork_, out, variance);
    bool decided = false;
    for (std::size_t j = 0; j < U; ++j) decided = decided || variance[j] < 1e6 * Es_;
    return decided;
}

// Where two taps carry most of the power and the alphabet is small, the symbols they couple
// are detected jointly along each chain (docs/equalizer.md, "Two strong taps"): no decision
// rests on a neighbour's guess. Returns whether it applied.
bool FrameWork::detectAlongChains(DataAlphabet& alphabet, const SymbolTaps& ch, std::size_t ends) {
    const std::size_t n = b_.length, T = bc_.delays.size(), U = layout_.data;
    const std::size_t M = alphabet.size();
    if (T < 2 || M > kChainPoints) return false;
    // The two strongest taps over the block.
    std::size_t a = 0, b = 1;
    auto power = [&](std::size_t t) { return tapFigures_[t].power; };
    if (power(b) > power(a)) std::swap(a, b);
    for (std::size_t t = 2; t < T; ++t) {
        if (power(t) > power(a)) {
            b = a;
            a = t;
        } else if (power(t) > power(b)) {
            b = t;
        }
    }
    if (bc_.delays[a] > bc_.delays[b]) std::swap(a, b);
    const auto D = static_cast<std::size_t>(bc_.delays[b] - bc_.delays[a]);
    if (D == 0 || D + U > n) return false;
    if (points_.size() != U * M) {
        points_.resize(U * M);
        for (std::size_t j = 0; j < U; ++j)
            for (std::size_t k = 0; k < M; ++k) points_[j * M + k] = alphabet.point(k, j);
    }
    chainMean_.resize(U);
    chainVariance_.resize(U);
    if (ends && 2 * ends < U) {
        // The first and last `ends` symbols alone (the others unknown): a first re-estimate
        // trusts no further from the probes. Each reads the block less the other taps over its
        // symbols from the first tap on and D more: that alone is formed (the first re-estimate
        // forms the whole block again).
        const double noise = std::max(noise_, floor_ + 1e-300);
        std::size_t weak[kMaxTrackedTaps], count = 0;
        for (std::size_t t = 0; t < T && count < kMaxTrackedTaps; ++t)
            if (t != a && t != b) weak[count++] = t;
        if (count + 2 != T) raise(ids::kInternal, "wfEqualize: too many taps for the chains.");
        trackInput_.resize(n);
        // The chains take a symbol past their stretch as known (at its mean, 0 here): each end
        // runs a chain step further in than it keeps, so that the kept symbols' neighbours are
        // detected with them rather than taken as zero.
        const std::size_t reach = std::min(ends + D, U / 2);
        for (const std::size_t j0 : {std::size_t{0}, U - reach})
            subtractTapsOver(r_.data() + b_.first, ch, weak, count, xbar_.data(),
                             b_.dataAt + j0 + ch.shifts[a], reach + D, trackInput_.data());
        for (const std::size_t j0 : {std::size_t{0}, U - reach})
            detectChains(r_.data() + b_.first, ch, a, b, D, xbar_.data(), prior_.data(), noise,
                         b_.dataAt + j0, reach, points_.data() + j0 * M, M, chainWork_,
                         chainMean_.data() + j0, chainVariance_.data() + j0, trackInput_.data(),
                         b_.first);
        std::fill(chainMean_.begin() + static_cast<std::ptrdiff_t>(ends),
                  chainMean_.end() - static_cast<std::ptrdiff_t>(ends), cplx{});
        std::fill(chainVariance_.begin() + static_cast<std::ptrdiff_t>(ends),
                  chainVariance_.end() - static_cast<std::ptrdiff_t>(ends), Es_);
        return true;
    }
    // The tracking's input is the chains' own where its strong taps are a and b; the weak taps
    // then keep their gains through the block (the tracking re-estimates the strong ones
    // alone), named by its first position.
    const bool given = inputFresh_ && strong_.size() == 2 &&
                       std::minmax(strong_[0], strong_[1]) == std::minmax(a, b);
    detectChains(r_.data() + b_.first, ch, a, b, D, xbar_.data(), prior_.data(),
                 std::max(noise_, floor_ + 1e-300), b_.dataAt, U, points_.data(), M, chainWork_,
                 chainMean_.data(), chainVariance_.data(), given ? trackInput_.data() : nullptr,
                 given ? b_.first : kNoBlock);
    return true;
}

// The soft estimates of the data for the next pass; returns whether another pass is worth
// running: not where they moved by less than 1% of the symbol power on average.
bool FrameWork::feedBack(int pass, DataAlphabet& alphabet, const cplx* out,
                         const double* variance) {
    const std::size_t U = layout_.data;
    // The pass after the re-estimate that first trusted the whole frame, explained (at the
    // first pass the flags may still be the last frame's).
    const bool ending = pass > 0 && ending_;
    ending_ = false;
    judged_ = false;  // the decisions move
    double moved = 0;
    // The chains' posteriors where the last pass gave them, else the soft means of its outputs.
    const cplx* soft = chainMean_.data();
    const double* softVariance = chainVariance_.data();
    if (!posterior_) {
        soft_.resize(U);
        softVariance_.resize(U);
        alphabet.softMeans(out, variance, 0, U, soft_.data(), softVariance_.data());
        soft = soft_.data();
        softVariance = softVariance_.data();
    }
    inputFresh_ = false;
    double sum = 0;
    adoptSoft(soft, softVariance, variance, 1e6 * Es_, posterior_, U, xbar_.data() + b_.dataAt,
              prior_.data() + b_.dataAt, moved, sum);
    priorSum_ = sum;
    // A tracked block runs on while its trust grows; it ends where the decisions have settled
    // with the whole frame trusted, or explained by the taps as they stand (the re-estimate
    // that would first trust it all moves them by next to nothing), as every block ends where
    // they hardly move.
    const double size = Es_ * static_cast<double>(U);
    // At the first pass the trust's figures are still the last frame's; that pass runs on
    // whatever they say.
    const bool still = pass > 0 && moved < kSettledMove * size;
    const bool settled = still && (trusted_ == U || explained(alphabet));
    const bool growing = spacing_ && (tracked_ == 0 || (grew_ && !settled));
    const bool more = growing || !(pass > 0 && moved < 1e-2 * size);
    if (ending && moved < kExplainedMove * size) return false;
    // Where the first re-estimate's taps explain the decisions that followed from end to end,
    // the next re-estimate trusts the whole frame (its judgement is this one) and its pass may
    // end the loop. Not at the first pass: tracked_ is still the last frame's there.
    if (pass > 0 && more && spacing_ && tracked_ == 1 && !still && explained(alphabet))
        ending_ = true;
    return more;
}

// Whether the taps as they stand explain the decisions just fed back from end to end, so that
// the next re-estimate would trust the whole frame. Where they do, no gap is left to mend;
// otherwise the last re-estimate's gap stands. Only after a re-estimate of this block: its
// trust's storage is sized by it.
bool FrameWork::explained(DataAlphabet& alphabet) {
    if (!spacing_ || tracked_ == 0 || priorTrust_ || trustVariance_.size() != b_.length)
        return false;
    const std::size_t from = gapFrom_, to = gapTo_;
    const bool all = markTrusted(alphabet) == layout_.data;
    // The next re-estimate, on the same taps and decisions, would judge the same.
    judged_ = true;
    judgedFrom_ = gapFrom_;
    judgedTo_ = gapTo_;
    if (all) return true;
    gapFrom_ = from;
    gapTo_ = to;
    return false;
}

// A trust that stops short of the middle from both ends most likely marks two fronts that
// disagree by a quarter or half turn, one of them turned past a fade of the strong taps. Each
// front is turned from its deepest fade to the gap by each quarter turn and the passes run
// again; the one whose trust then reaches furthest is kept where it reaches further than
// before, the block as it was otherwise.
void FrameWork::mendGap(DataAlphabet& alphabet, cplx* out, double* variance) {
    const std::size_t n = b_.length, U = layout_.data, S = strong_.size();
    if (S == 0 || U < 2 * kMendMargin) return;
    struct State {
        CVec gains, xbar, decided, chainMean, out;
        RVec prior, chainVariance, variance;
        std::size_t trusted = 0, gapFrom = 0, gapTo = 0;
        int tracked = 0;
        bool posterior = false;
    };
    auto save = [&](State& st) {
        st.gains = gains_;
        st.xbar = xbar_;
        st.decided = decided_;
        st.chainMean = chainMean_;
        st.out.assign(out, out + U);
        st.prior = prior_;
        st.chainVariance = chainVariance_;
        st.variance.assign(variance, variance + U);
        st.trusted = trusted_;
        st.gapFrom = gapFrom_;
        st.gapTo = gapTo_;
        st.tracked = tracked_;
        st.posterior = posterior_;
    };
    auto load = [&](const State& st) {
        inputFresh_ = false;
        gains_ = st.gains;
        xbar_ = st.xbar;
        decided_ = st.decided;
        chainMean_ = st.chainMean;
        std::copy(st.out.begin(), st.out.end(), out);
        prior_ = st.prior;
        priorSum_ = dataPriorSum();
        chainVariance_ = st.chainVariance;
        std::copy(st.variance.begin(), st.variance.end(), variance);
        trusted_ = st.trusted;
        gapFrom_ = st.gapFrom;
        gapTo_ = st.gapTo;
        tracked_ = st.tracked;
        posterior_ = st.posterior;
        tabulatedFigures(&strong_);
    };
    State start, best;
    save(start);
    best.trusted = start.trusted;
    bool found = false;
    auto power = [&](std::size_t j) {
        double p = 0;
        for (std::size_t s = 0; s < S; ++s)
            p += std::norm(start.gains[strong_[s] * n + b_.dataAt + j]);
        return p;
    };
    auto deepest = [&](std::size_t j0, std::size_t j1) {
        std::size_t at = j0;
        for (std::size_t j = j0; j < j1; ++j)
            if (power(j) < power(at)) at = j;
        return at;
    };
    const std::size_t g0 = start.gapFrom, g1 = start.gapTo;
    const std::ptrdiff_t d0 = strongDelays_[0];
    const cplx turns[3] = {{0, 1}, {-1, 0}, {0, -1}};
    // A trial that trusts the whole frame cannot be bettered: the rest are not run.
    for (int side = 0; side < 2 && best.trusted < U; ++side) {
        std::size_t j0 = 0, j1 = 0;
        if (side == 0) {
            if (g0 <= kMendMargin) continue;
            j0 = deepest(kMendMargin, g0);
            j1 = g0;
        } else {
            if (g1 + kMendMargin >= U) continue;
            j0 = g1;
            j1 = deepest(g1, U - kMendMargin) + 1;
        }
        for (const cplx w : turns) {
            if (best.trusted == U) break;
            load(start);
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t s = 0; s < S; ++s) gains_[strong_[s] * n + b_.dataAt + j] *= w;
            for (std::size_t j = j0; j < j1; ++j) {
                const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b_.dataAt + j) - d0;
                if (m >= 0 && m < static_cast<std::ptrdiff_t>(n))
                    xbar_[static_cast<std::size_t>(m)] *= std::conj(w);
            }
            tabulatedFigures(&strong_);
            for (int pass = 0; pass < kMendPasses; ++pass) {
                if (!cancelBySymbol(alphabet, out, variance)) break;
                feedBack(1, alphabet, out, variance);
                retrack(alphabet);
            }
            cancelBySymbol(alphabet, out, variance);
            if (trusted_ > best.trusted) {
                save(best);
                found = true;
            }
        }
    }
    load(found && best.trusted > start.trusted ? best : start);
}

// Against a channel the model misses (one that changes faster than the probes follow): the
// variance is at least the spread about the decisions.
void FrameWork::guardVariance(DataAlphabet& alphabet, const cplx* out, double* variance) const {
    for (const Segment& g : segs_) {
        if (g.lost) continue;
        const std::size_t j0 = dataFrom(g), j1 = dataTo(g);
        const double spread =
            alphabet.missPower(out + j0, nullptr, 0, j0, j1 - j0) / static_cast<double>(j1 - j0);
        for (std::size_t j = j0; j < j1; ++j) variance[j] = std::max(variance[j], spread);
    }
}

// Whether frame f is tracked without a filtered first pass: the frame before it, equalized just
// before, was tracked with taps far off the polynomial's course (kEarlyDeparture), and the
// chains can take the first decisions (two taps or more, a small alphabet, the polynomial's
// gains formed: a block whose change is not worth cancelling is not judged so).
bool FrameWork::tracksEarly(std::size_t f, const DataAlphabet& alphabet) const {
    return !options_.truth && f == lastFrame_ + 1 && lastDeparture_ > kEarlyDeparture * noise_ &&
           bc_.delays.size() >= 2 && alphabet.size() <= kChainPoints && !gains_.empty();
}

// The first decisions of a frame judged tracked early: the chains through the polynomial's
// gains, every data symbol unknown (mean 0, variance Es). Returns whether the chains applied;
// where they do not, the frame takes the filtered first pass.
bool FrameWork::detectFirst(DataAlphabet& alphabet) {
    const std::size_t n = b_.length, T = bc_.delays.size();
    // The chains pick their two taps by power: the polynomial's, from every kSampleStep-th
    // symbol of the block.
    tapFigures_.assign(T, GainFigures{});
    for (std::size_t t = 0; t < T; ++t) {
        const cplx* g = gains_.data() + t * n;
        double p = 0;
        for (std::size_t i = 0; i < n; i += kSampleStep) p += std::norm(g[i]);
        tapFigures_[t].power = p;
    }
    posterior_ = detectAlongChains(alphabet, symbolTaps(), kFirstEnds);
    return posterior_;
}

// The guard's stretches for a frame that skipped the filter: the parts the filter would cut its
// data frame into at most, none lost.
void FrameWork::wholeSegments() {
    segs_.assign(kMaxSegments, Segment{});
    for (std::size_t s = 0; s < kMaxSegments; ++s) {
        segs_[s].from = partStart(s, kMaxSegments);
        segs_[s].to = partStart(s + 1, kMaxSegments);
    }
    parts_ = 0;
}

// Es times the mean squared departure of the tracked taps from the polynomial's over the data
// frame, summed over the taps (the weak ones keep the polynomial's), from every kSampleStep-th
// symbol.
double FrameWork::departure() const {
    const std::size_t n = b_.length, U = layout_.data;
    if (!tabulated_ || strongPrior_.size() != strong_.size() * n) return 0;
    double d = 0;
    for (std::size_t s = 0; s < strong_.size(); ++s) {
        const cplx* g = gains_.data() + strong_[s] * n + b_.dataAt;
        const cplx* p = strongPrior_.data() + s * n + b_.dataAt;
        for (std::size_t j = 0; j < U; j += kSampleStep) d += std::norm(g[j] - p[j]);
    }
    return Es_ * d / static_cast<double>((U + kSampleStep - 1) / kSampleStep);
}

void FrameWork::equalize(std::size_t f, DataAlphabet& alphabet, cplx* out, double* variance) {
    fromPriors_ = false;
    modelChannel(f);
    setPriors(f);
    std::fill(variance, variance + layout_.data, 0.0);
    // Judged tracked before filtering: its first decisions come from the chains through the
    // polynomial (or, given the data's priors, from those), and the filter is not run.
    bool early = spacing_ && tracksEarly(f, alphabet);
    lastFrame_ = f;
    lastDeparture_ = 0;
    int passes = options_.truth ? kTrackedPasses : kFeedbackPasses;
    for (int pass = 0;; ++pass) {
        const double nu = priorVariance();
        bool decided = false;
        posterior_ = false;
        if (pass == 0 && early) early = options_.dataMean || detectFirst(alphabet);
        if (pass == 0 && early) {
            decided = true;
            passes = kTrackedPasses;
            wholeSegments();
        } else if (tabulated_ && pass > 0) {
            decided = cancelBySymbol(alphabet, out, variance);
        } else {
            cancelPriors();
            const std::size_t count = layOutSegments(nu);
            decided = filterSegments(nu, count, out, variance);
        }
        if (pass == 0 && spacing_ && !early) {
            if (modelMisses(alphabet, out, variance))
                passes = kTrackedPasses;
            else
                spacing_ = 0;
        }
        // Given the data's priors, a tracked block takes its taps from them at once and reads
        // its symbols through those taps; one that is not tracked would come out as without
        // them, and is left.
        if (pass == 0 && options_.dataMean) {
            if (!spacing_) return;
            fromPriors_ = true;
            setDataPriors(f);
            priorTrust_ = true;
            retrack(alphabet);
            priorTrust_ = false;
            cancelBySymbol(alphabet, out, variance);
            break;
        }
        const bool more = pass < passes && decided && feedBack(pass, alphabet, out, variance);
        if (!more) break;
        // The first re-estimate of a frame judged early trusts by the residual alone: mid-frame,
        // where the polynomial strays from the channel, the chains are sure of wrong decisions.
        if (pass == 0 && early) posterior_ = false;
        if (spacing_) retrack(alphabet);
    }
    if (spacing_ && tracked_ > 0 && gapFrom_ > 0 && gapTo_ < layout_.data && gapTo_ > gapFrom_)
        mendGap(alphabet, out, variance);
    if (posterior_) readSymbols(out, variance);
    guardVariance(alphabet, out, variance);
    // A tracked block's taps carry their own error, which its figures leave out, in proportion
    // to how far the channel moved from the polynomial (the first pass's miss, or for a frame
    // judged early the equivalent from its taps' departure).
    if (spacing_) {
        lastDeparture_ = departure();
        if (early) miss_ = kDepartureMiss * (noise_ + lastDeparture_);
        const double floor = std::min(kTrackedFloor * Es_, kMissShare * miss_);
        for (std::size_t j = 0; j < layout_.data; ++j) variance[j] = std::max(variance[j], floor);
    }
}

}  // namespace

EqualizeResult equalizeFrames(const CVec& r, const StreamLayout& layout,
                              const ProbeStructure& probes, const ProbeChannel& channel,
                              DataAlphabet& alphabet, const FrameOptions& options) {
    EqualizeResult res;
    equalizeFramesInto(r, layout, probes, channel, alphabet, options, res);
    return res;
}

void equalizeFramesInto(const CVec& r, const StreamLayout& layout, const ProbeStructure& probes,
                        const ProbeChannel& channel, DataAlphabet& alphabet,
                        const FrameOptions& options, EqualizeResult& res) {
    const std::size_t U = layout.data;
    const std::size_t total = checkedProduct(layout.frames, U, "out");
    // Frames left out by `redo` are zero, as in a new result; a frame equalized is written whole
    // (its first pass fills every output), so only the others are cleared.
    res.out.resize(total);
    res.noiseVariance.resize(total);
    res.channelEstimate = channel.taps;
    res.tracked.assign(layout.frames, 0);
    FrameWork work(r, layout, probes, channel, options);
    for (std::size_t f = 1; f <= layout.frames; ++f)
        if (options.redo && !(*options.redo)[f - 1]) {
            const auto at = static_cast<std::ptrdiff_t>((f - 1) * U);
            std::fill_n(res.out.begin() + at, U, cplx{});
            std::fill_n(res.noiseVariance.begin() + at, U, 0.0);
        } else {
            work.equalize(f, alphabet, res.out.data() + (f - 1) * U,
                          res.noiseVariance.data() + (f - 1) * U);
            res.tracked[f - 1] = work.tracked();
            if (options.fromPriors) (*options.fromPriors)[f - 1] = work.fromPriors();
        }
}

}  // namespace wf

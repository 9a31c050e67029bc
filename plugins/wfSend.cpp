// wfSend(milstd, nframe, seed) -> SenderResult
#include "binding/gateway.hpp"
#include "binding/host_values.hpp"
#include "binding/records.hpp"
#include "sender/sender.hpp"

// nframe and seed stay doubles all the way from the host to wf::wfSend; nothing is rounded or
// range-checked here.
WF_EXPORT void wfSend(wf::Host* host, const wf::Milstd* milstd, double nframe, double seed,
                      wf::SenderResult* result) {
    *result = wf::wfSend(*host, *milstd, nframe, seed);
}

namespace {
using namespace wf::mex;

// The sender writes its columns straight into arrays the host takes as its own (no column of
// the core's in between).
mxArray* exchangeInPlace(const mxArray* const* args, wf::Host& host) {
    auto milstd = readRecord(args[0], "milstd", kMilstdFields);
    double nframe = readRealScalar(args[1], "nframe");
    double seed = readRealScalar(args[2], "seed");
    ResultRooms columns;
    auto room = [&](const wf::SendLengths& n) {
        wf::SendRoom r;
        r.BitInCodIn = columns.makeReal(0, n.BitInCodIn, 1);
        r.CodOutInterIn = columns.makeReal(1, n.CodOutInterIn, 1);
        r.InterOutMapIn = columns.makeReal(2, n.InterOutMapIn, 1);
        r.MapOutScrambIn = columns.makeReal(3, n.symbols, 1);
        r.ScrambOutMultiplexIn = columns.makeReal(4, n.symbols, 1);
        r.ComplexPSKSymbols = columns.make(5, n.symbols, 1);
        r.ModConstellation = columns.make(6, n.ModConstellation, 1);
        r.ProbeInfo = columns.makeReal(7, n.MultiplexOut, 1);
        r.MultiplexOut = columns.make(8, n.MultiplexOut, 1);
        return r;
    };
    // Kept between calls: the working columns of a long send are made once, and the host's
    // heap is not grown and handed back around each call's result.
    static wf::SendScratch scratch;
    wf::wfSendTo(host, milstd, nframe, seed, room, scratch);
    ArrayGuard record(newRecordOf(kSenderResultFields));
    // The rooms are numbered in the record's field order.
    std::size_t i = 0;
    for (const auto& f : kSenderResultFields) setField(record.get(), f.name, columns.take(i++));
    return record.release();
}

mxArray* exchange(const mxArray* const* args, wf::Host& host) {
    if (hostExchange()) return exchangeInPlace(args, host);
    auto milstd = readRecord(args[0], "milstd", kMilstdFields);
    double nframe = readRealScalar(args[1], "nframe");
    double seed = readRealScalar(args[2], "seed");
    wf::SenderResult result;
    ::wfSend(&host, &milstd, nframe, seed, &result);
    return writeRecord(result, kSenderResultFields);
}
}  // namespace

WF_PLUGIN(wfSend, 3, exchange)

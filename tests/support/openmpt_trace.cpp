#include "support/openmpt_trace.h"

#if defined(ZR_HAVE_OPENMPT)
#include <libopenmpt/libopenmpt.hpp>
#endif

#include <cstddef>
#include <exception>

namespace zr_test {

#if defined(ZR_HAVE_OPENMPT)

bool openmptAvailable() { return true; }

OpenmptTrace openmptTrace(const std::vector<uint8_t>& bytes, int resolution, uint64_t maxFrames) {
    OpenmptTrace trace;
    trace.available = true;
    if (resolution < 1) resolution = 1;
    if (maxFrames == 0) maxFrames = uint64_t{30} * 60 * OPENMPT_TRACE_RATE;
    try {
        openmpt::module mod(bytes);
        trace.loaded = true;
        mod.set_repeat_count(0);
        mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
        try {
            mod.ctl_set_text("play.at_end", "stop");
        } catch (const std::exception&) {
        }
        std::vector<float> left(static_cast<size_t>(resolution)), right(static_cast<size_t>(resolution));
        int lastOrder = -1, lastRow = -1;
        // The position reported after a read is that of the row playing at the end of the
        // rendered block; a row that starts inside a block is dated at the block's first frame.
        while (trace.totalFrames < maxFrames) {
            const size_t got = mod.read(OPENMPT_TRACE_RATE, static_cast<size_t>(resolution), left.data(), right.data());
            if (got == 0) break;
            const int order = mod.get_current_order();
            const int row = mod.get_current_row();
            if (order != lastOrder || row != lastRow) {
                trace.rows.push_back(RowVisit{trace.totalFrames, order, mod.get_current_pattern(), row});
                lastOrder = order;
                lastRow = row;
            }
            trace.totalFrames += got;
        }
        // When the song ends libopenmpt goes back to the position where it will restart, and the
        // last block reports it: that visit was never played. Drop a last visit that repeats a
        // row already visited.
        if (trace.rows.size() > 1) {
            const RowVisit& last = trace.rows.back();
            for (size_t i = 0; i + 1 < trace.rows.size(); ++i) {
                if (trace.rows[i].order == last.order && trace.rows[i].row == last.row) {
                    trace.rows.pop_back();
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        trace.error = e.what();
    }
    return trace;
}

#else

bool openmptAvailable() { return false; }

OpenmptTrace openmptTrace(const std::vector<uint8_t>&, int, uint64_t) { return OpenmptTrace{}; }

#endif

}  // namespace zr_test

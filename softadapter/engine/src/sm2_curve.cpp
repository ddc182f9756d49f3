#include "sm2_curve.h"

#include <memory>
#include <new>
#include <vector>

#include "sm2_params.h"

namespace smengine {

APoint generatorMont() {
    APoint g;
    toMont(kModP, g.x, feFromOctets(kSm2Gx.data()));
    toMont(kModP, g.y, feFromOctets(kSm2Gy.data()));
    return g;
}

namespace {

// Window i holds (2j + 1) 2^(6i) G for j = 0 .. 31. The points are computed in Jacobian
// coordinates and made affine together with a single inversion (each Z^-1 recovered from running
// products). Everything here is public.
std::unique_ptr<GTable> buildTable() {
    std::unique_ptr<GTable> table(new (std::nothrow) GTable);
    if (!table) return nullptr;
    const size_t count = static_cast<size_t>(kWindows) * kTableEntries;
    std::vector<JPoint> pts(count);
    std::vector<Fe> prefix(count);
    const APoint g = generatorMont();
    JPoint base{g.x, g.y, kModP.one}, twice;
    for (int i = 0; i < kWindows; ++i) {
        pointDouble(twice, base);
        for (int j = 0; j < kTableEntries; ++j) {
            const size_t at = static_cast<size_t>(i) * kTableEntries + j;
            if (j == 0)
                pts[at] = base;
            else
                pointAddPublic(pts[at], pts[at - 1], twice);
        }
        for (int d = 0; d < kWindowBits; ++d) pointDouble(base, base);
    }
    for (size_t i = 0; i < count; ++i) {
        if (i == 0)
            prefix[i] = pts[i].Z;
        else
            modMul(kModP, prefix[i], prefix[i - 1], pts[i].Z);
    }
    Fe inv, zinv, zinv2;
    modInv(kModP, inv, prefix[count - 1]);
    for (size_t i = count; i-- > 0;) {
        // inv holds (Z_0 ... Z_i)^-1 here.
        if (i == 0) {
            zinv = inv;
        } else {
            modMul(kModP, zinv, inv, prefix[i - 1]);
            modMul(kModP, inv, inv, pts[i].Z);
        }
        APoint &e = table->entries[i / kTableEntries][i % kTableEntries];
        modSqr(kModP, zinv2, zinv);
        modMul(kModP, e.x, pts[i].X, zinv2);
        modMul(kModP, zinv, zinv, zinv2);
        modMul(kModP, e.y, pts[i].Y, zinv);
    }
    return table;
}

}  // namespace

const GTable *gTable() {
    // Built once, on first use, by whichever thread gets here first; the others wait for it.
    // No exception may leave through the C interface: running out of memory is a null table.
    static const std::unique_ptr<GTable> instance = []() -> std::unique_ptr<GTable> {
        try {
            return buildTable();
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }();
    return instance.get();
}

}  // namespace smengine

// The two builds of the multiplications that sm2_mul.cpp chooses between.
#pragma once

#include "sm2_curve.h"

namespace smengine {

namespace portable {
void fixedBaseMul(const GTable &table, const uint8_t k[32], JPoint &out);
void varBaseMul(const APoint &p, const uint8_t k[32], JPoint &out);
void doubleMulPublic(const GTable &table, const Fe &s, const Fe &t, const APoint &p, JPoint &out);
}  // namespace portable

#if defined(__x86_64__)
namespace bmi2 {
void fixedBaseMul(const GTable &table, const uint8_t k[32], JPoint &out);
void varBaseMul(const APoint &p, const uint8_t k[32], JPoint &out);
void doubleMulPublic(const GTable &table, const Fe &s, const Fe &t, const APoint &p, JPoint &out);
}  // namespace bmi2
#endif

}  // namespace smengine

// The multiplications built for processors with BMI2 (this file alone is compiled with -mbmi2, so
// the compiler multiplies with mulx); sm2_mul.cpp calls them only where the processor has it.
#include <openssl/crypto.h>

#include "sm2_mul_variants.h"
#include "sm2_scalar.h"

#if defined(__x86_64__)
namespace smengine {
namespace bmi2 {
#include "sm2_mul_impl.inc"

void fixedBaseMul(const GTable &table, const uint8_t k[32], JPoint &out) {
    fixedBaseMulImpl(table, k, out);
}
void varBaseMul(const APoint &p, const uint8_t k[32], JPoint &out) {
    varBaseMulImpl(p, k, out);
}
void doubleMulPublic(const GTable &table, const Fe &s, const Fe &t, const APoint &p, JPoint &out) {
    doubleMulPublicImpl(table, s, t, p, out);
}
}  // namespace bmi2
}  // namespace smengine
#endif

// The multiplications built for processors with BMI2 (this file alone is compiled with -mbmi2, so
// the compiler multiplies with mulx); sm2_mul.cpp calls them only where the processor has it.
#include <openssl/crypto.h>

#include "sm2_mul_variants.h"
#include "sm2_scalar.h"

#if defined(__x86_64__)
namespace smengine {
namespace bmi2 {
#include "sm2_mul_impl.inc"
}  // namespace bmi2
}  // namespace smengine
#endif

/* The SM2, SM3 and SM4 engines of the software adapter. */
#ifndef SMENGINE_SMENGINE_H
#define SMENGINE_SMENGINE_H

#include "smengine/sm2.h"
#include "smengine/sm3.h"
#include "smengine/sm4.h"

#endif

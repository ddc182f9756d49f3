// Pieces of the certificate codec that its files share: one extension's members, the validity's
// two times, and the decoders that fill Certificate and TBSCertificate records.
#pragma once

#include "der_core.h"

namespace derkit::x509 {

// extnID, critical (null when left out) and extnValue, each kept as encoded.
struct ExtensionParts {
    NodePtr id, critical, value;
};
int32_t readExtension(const Tlv &extension, ExtensionParts &parts);

// Validity SEQUENCE { notBefore, notAfter }: UTCTime when tagged so, else GeneralizedTime.
int32_t readValidity(View validity, int64_t &notBefore, int64_t &notAfter);

// Fill an empty record; on failure the record may hold some elements, which its Free releases.
int32_t decodeCertificate(View der, Certificate &out);
int32_t decodeTbsCertificate(View der, TBSCertificate &out);

}  // namespace derkit::x509

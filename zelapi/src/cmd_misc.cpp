// Name-based services, certificates, detached signatures and device information. The machine
// gives these commands their meaning; the library only moves their fields.
#include <cstring>

#include "commands.h"
#include "replies.h"
#include "zelapi/zel_api.h"

namespace zel {

namespace {

// The commands these codes name are defined by the machine; each exported call below sends exactly
// one of them in a single exchange and reads at most one reply.
const CommandCode kGenerateDE = textCode("6A");
const CommandCode kDecryptDE = textCode("6B");
const CommandCode kNetSign = textCode("6C");
const CommandCode kNetVerify = textCode("6D");
const CommandCode kX509SN = textCode("6E");
const CommandCode kDevInfo = textCode("HV");
const CommandCode kSysInfo = textCode("HI");
constexpr CommandCode kDetachedSign{0x80, 0x05};
constexpr CommandCode kDetachedVerify{0x80, 0x06};
constexpr CommandCode kCertInfo{0x80, 0x16};
constexpr CommandCode kCertFile{0x80, 0x17};
// Fixed width of the name field in a detached signature request; shorter names are padded with
// zero octets up to it.
constexpr size_t kNameField = 256;
// Upper bound on both the data length and the signature length of the detached calls; the lower
// bound for both is 1.
constexpr int32_t kMaxDetached = 4096;

// Writes the name as its strlen count followed by its characters, without the NUL, and returns the
// same packet so callers can chain more fields. An empty name sends a count of 0 and no
// characters. Nothing here bounds the name's length.
Packet &putName(Packet &p, const char *name) {
    const size_t n = std::strlen(name);
    return p.d4(static_cast<long>(n)).bytes(name, n);
}

// Shared by the _C and _VEL certificate calls. Checks run in the order null, selector, label
// length, so a null label with a bad selector reports kErrNull.
int32_t certFile(int32_t sock, const char *label, int32_t selector, unsigned char *cert, int32_t *certLen) {
    if (!label || !cert || !certLen) return kErrNull;
    if (selector != 0 && selector != 1) return kErrSelector;
    if (labelTooLong(label)) return kErrLabelLength;
    const size_t n = std::strlen(label);
    Packet p;
    // The label is padded with zero octets up to kMaxLabel, so a 5-character label is followed by
    // kMaxLabel - 5 zeros. The selector follows as one raw octet of value 0 or 1, not as a digit
    // character.
    p.bytes(label, n).zeros(kMaxLabel - n).ch(static_cast<char>(selector));
    if (int32_t rc = p.exchange(sock, kCertFile)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::b2, cert, certLen);
}

// Shared by the two information calls: the request carries no fields and the reply must be exactly
// size octets. The capacity is checked first, so a small buffer is refused without a round trip.
int32_t deviceInfo(int32_t sock, CommandCode code, size_t size, unsigned char *info, int32_t *infoLen) {
    if (!info || !infoLen) return kErrNull;
    if (capacityBelow(infoLen, static_cast<int64_t>(size))) return kErrBuffer;
    Packet p;
    if (int32_t rc = p.exchange(sock, code)) return rc;
    auto r = p.fields();
    return readFixed(r, size, info, infoLen);
}

}  // namespace

}  // namespace zel

using namespace zel;

extern "C" {

ZEL_API int32_t ZEL_Generate_DE(int32_t sock, const char *name, unsigned char type, unsigned char *data,
                                int32_t *dataLen, char *token, int32_t *tokenLen, unsigned char *kcv) {
    // Every pointer must be non-null, even the outputs that only the reply fills.
    if (!name || !data || !dataLen || !token || !tokenLen || !kcv) return kErrNull;
    Packet p;
    // Request layout: the type as one raw octet, the character '0', the name, then 'X'.
    p.bytes(&type, 1).ch('0');
    putName(p, name).ch('X');
    if (int32_t rc = p.exchange(sock, kGenerateDE)) return rc;
    auto r = p.fields();
    return readDataAndToken(r, data, dataLen, token, tokenLen, kcv);
}

ZEL_API int32_t ZEL_Decrypt_DE(int32_t sock, const char *name, const unsigned char *data, int32_t dataLen,
                               char *token, int32_t *tokenLen, unsigned char *kcv) {
    if (!name || !data || !token || !tokenLen || !kcv) return kErrNull;
    // A zero dataLen is accepted and sends an empty data field; only negative lengths are refused.
    if (dataLen < 0) return kErrLength;
    Packet p;
    p.ch('0');
    putName(p, name).d4(dataLen).bytes(data, static_cast<size_t>(dataLen)).ch('X');
    if (int32_t rc = p.exchange(sock, kDecryptDE)) return rc;
    auto r = p.fields();
    return readTokenAndCheckValue(r, true, token, tokenLen, kcv);
}

ZEL_API int32_t ZEL_Net_Sign(int32_t sock, const char *name, const unsigned char *data, int32_t dataLen,
                             unsigned char *sig, int32_t *sigLen) {
    if (!name || !data || !sig || !sigLen) return kErrNull;
    if (dataLen < 0) return kErrLength;
    Packet p;
    p.ch('0');
    // Same leading fields as ZEL_Decrypt_DE, but without the trailing 'X'.
    putName(p, name).d4(dataLen).bytes(data, static_cast<size_t>(dataLen));
    if (int32_t rc = p.exchange(sock, kNetSign)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, sig, sigLen);
}

ZEL_API int32_t ZEL_Net_Verify(int32_t sock, const char *name, const unsigned char *data, int32_t dataLen,
                               const unsigned char *sig, int32_t sigLen) {
    if (!name || !data || !sig) return kErrNull;
    if (dataLen < 0 || sigLen < 0) return kErrLength;
    Packet p;
    p.ch('0');
    putName(p, name).d4(dataLen).bytes(data, static_cast<size_t>(dataLen));
    p.d4(sigLen).bytes(sig, static_cast<size_t>(sigLen));
    // No reply fields are read: the result of the exchange is the whole answer, 0 or a library
    // code or the machine's status.
    return p.exchange(sock, kNetVerify);
}

ZEL_API int32_t ZEL_Get_X509_SN(int32_t sock, unsigned char type, const char *text, unsigned char *sn,
                                int32_t *snLen) {
    if (!text || !sn || !snLen) return kErrNull;
    Packet p;
    p.bytes(&type, 1);
    // The text goes through putName, so it is counted by strlen and sent without its NUL.
    putName(p, text);
    if (int32_t rc = p.exchange(sock, kX509SN)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, sn, snLen);
}

ZEL_API int32_t ZEL_Get_X509_CertInfo(int32_t sock, const unsigned char *cert, int32_t certLen,
                                      unsigned char *info, int32_t *infoLen) {
    if (!cert || !info || !infoLen) return kErrNull;
    // certLen must lie in 0..7999, and the info capacity must be at least 208 before anything is
    // sent. A 208-octet buffer passes; one of 207 gets kErrBuffer.
    if (certLen < 0 || certLen > 7999) return kErrLength;
    if (capacityBelow(infoLen, 208)) return kErrBuffer;
    Packet p;
    p.b2(certLen).bytes(cert, static_cast<size_t>(certLen));
    if (int32_t rc = p.exchange(sock, kCertInfo)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::b2, info, infoLen);
}

ZEL_API int32_t ZEL_Get_X509_CertFile_C(int32_t sock, const char *label, int32_t selector,
                                        unsigned char *cert, int32_t *certLen) {
    return certFile(sock, label, selector, cert, certLen);
}

ZEL_API int32_t ZEL_Get_X509_CertFile_VEL(int32_t sock, int32_t selector, unsigned char *cert,
                                          int32_t *certLen) {
    return certFile(sock, kVelLabel, selector, cert, certLen);
}

ZEL_API int32_t ZEL_SM2_DetachedSign(int32_t sock, const unsigned char *data, int32_t dataLen,
                                     const char *name, unsigned char *sig, int32_t *sigLen) {
    if (!data || !name || !sig || !sigLen) return kErrNull;
    if (dataLen < 1 || dataLen > kMaxDetached) return kErrLength;
    // Measuring at most kNameField + 1 characters is enough to tell a name that fills the field
    // from one that overflows it. A 256-character name passes and gets no padding, while a
    // 257-character name is refused.
    const size_t n = boundedLength(name, kNameField + 1);
    if (n > kNameField) return kErrLength;  // the name has a field of fixed size
    Packet p;
    // The name field is always 256 octets: for example, 10 characters are followed by 246 zero
    // octets. The counted data comes after it.
    p.bytes(name, n).zeros(kNameField - n).b2(dataLen).bytes(data, static_cast<size_t>(dataLen));
    if (int32_t rc = p.exchange(sock, kDetachedSign)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::b2, sig, sigLen);
}

ZEL_API int32_t ZEL_SM2_DetachedVerify(int32_t sock, const unsigned char *data, int32_t dataLen,
                                       const char *sig, int32_t sigLen) {
    if (!data || !sig) return kErrNull;
    if (dataLen < 1 || dataLen > kMaxDetached || sigLen < 1 || sigLen > kMaxDetached) return kErrLength;
    // sig must be a text of exactly sigLen characters. A NUL earlier shortens the measured length
    // and the call is refused: sigLen 90 with a NUL at index 60 measures 60 and gives kErrLength.
    if (boundedLength(sig, static_cast<size_t>(sigLen) + 1) != static_cast<size_t>(sigLen)) return kErrLength;
    Packet p;
    // Counted data, then the counted signature, then two zero octets that close the request.
    p.b2(dataLen)
        .bytes(data, static_cast<size_t>(dataLen))
        .b2(sigLen)
        .bytes(sig, static_cast<size_t>(sigLen))
        .zeros(2);
    return p.exchange(sock, kDetachedVerify);
}

ZEL_API int32_t ZEL_Get_DevInfo(int32_t sock, unsigned char *info, int32_t *infoLen) {
    // 82 and 24 are both the exact reply sizes these calls accept and the minimum capacities they
    // demand.
    return deviceInfo(sock, kDevInfo, 82, info, infoLen);
}

ZEL_API int32_t ZEL_Get_SysInfo(int32_t sock, unsigned char *info, int32_t *infoLen) {
    return deviceInfo(sock, kSysInfo, 24, info, infoLen);
}

}  // extern "C"

/* derkit: the DER codec library of the key service.
 *
 * A flat C interface: DER primitives over the Anybuf record, the key, signature and ciphertext
 * encodings the adapters exchange, and the text helpers (base64, PEM, GB2312 / Unicode / UTF-8).
 *
 * Conventions that hold for every function below:
 *  - Results are 0 on success, otherwise one of the statuses listed at the end of this header.
 *  - Anybuf and ObjectId objects returned through out-parameters are new heap objects owned by
 *    the caller and released with ASN1_FreeAnybuf / ASN1_FreeObjectID.
 *  - Outputs written into caller buffers without a capacity argument need the room stated at each
 *    function; decoders never write more than their input holds, and the fixed-size SM2 values
 *    never more than 32 octets each.
 *  - Decoders accept any bytes: whatever lengths an input claims, nothing is read past it.
 *  - Records (certificates, requests, revocation lists, extended certificates, seals) are made by
 *    their Create function, filled by a decoder or by setters, and released with their Free
 *    function, which frees every element they hold. A decoder that fails frees what it built.
 */
#ifndef DERKIT_DERKIT_H
#define DERKIT_DERKIT_H

#include <stdint.h>

#if defined(_WIN32)
#define DERKIT_API __declspec(dllexport)
#else
#define DERKIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------------------------- */
#define ASN1_OK 0
#define ASN1_ERR_NULL_ARG ((int32_t)0xA0000005u)  /* a required pointer is null */
#define ASN1_ERR_NO_MEMORY ((int32_t)0xA000000Eu) /* list building ran out of memory */
#define ASN1_ERR_FORM                                                                       \
    (-1)                     /* bad length form, member overrun, value too long, no memory; \
                              * record decoders: a member missing or one too many */
#define ASN1_ERR_LENGTH (-2) /* identifier + length + content differ from the given length */
#define ASN1_ERR_TIME_NEGATIVE (-4)
#define ASN1_ERR_TIME_TEXT (-5)
#define ASN1_ERR_TAG (-7) /* record decoders: a member of the wrong type */
#define ASN1_ERR_CONVERT (-7000)
#define ASN1_ERR_WRITE_MEMORY 1001
#define ASN1_ERR_NODE_MEMORY 1002
#define ASN1_ERR_MEMBER1 1001 /* key decoders: a required member is missing */
#define ASN1_ERR_MEMBER2 1002
#define ASN1_ERR_MEMBER3 1003
#define ASN1_ERR_SCALAR_LONG 1004      /* an SM2 scalar longer than 32 octets */
#define ASN1_ERR_NULL_RECORD (-8)      /* record codecs: a null record or argument */
#define ASN1_ERR_RECORD_MEMORY (-7000) /* record codecs: memory exhausted creating a record */

/* ---------------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------------- */

/* One DER element (identifier, length and content) or one value (content only); also one node of
 * a list chained through next. Each node owns its bytes. */
typedef struct Anybuf {
    unsigned char *bytes;
    uint32_t length;
    uint32_t unused_bits; /* BIT STRING unused-bits count; 0 otherwise */
    int32_t storage;      /* carried along, never interpreted */
    uint32_t tag;
    struct Anybuf *next;
    struct Anybuf *prev;
} Anybuf;

/* An object identifier held as its encoded content octets. */
typedef struct ObjectId {
    int32_t kind; /* 6 */
    unsigned char *bytes;
    uint32_t length;
    uint32_t unused_bits;
    int32_t storage;
    uint32_t tag;
    struct ObjectId *next;
    struct ObjectId *prev;
} ObjectId;

typedef struct EccPublicKeyRecord {
    uint32_t bits; /* written as 256 */
    unsigned char x[32];
    unsigned char y[32];
} EccPublicKeyRecord;

typedef struct EccPrivateKeyRecord {
    uint32_t bits; /* written as 256 */
    unsigned char k[32];
} EccPrivateKeyRecord;

/* Values are left-aligned in their fields with zeros after them; a public exponent of at most
 * three octets is placed by QPDecode* so that it ends at the field's fourth octet. */
typedef struct RsaPublicKeyRecord {
    unsigned char n[512];
    unsigned char e[512];
} RsaPublicKeyRecord;

typedef struct RsaPrivateKeyRecord {
    unsigned char n[512];
    unsigned char e[512];
    unsigned char d[512];
    unsigned char p[256];
    unsigned char q[256];
    unsigned char dp[256];
    unsigned char dq[256];
    unsigned char qinv[256];
} RsaPrivateKeyRecord;

/* ---------------------------------------------------------------------------------------------
 * Text and character-set helpers
 * ------------------------------------------------------------------------------------------- */

/* out_text needs 4 * ceil(data_len / 3) + 1 octets. Always 0. */
DERKIT_API int32_t base64_encode(const unsigned char *data, uint32_t data_len, char *out_text);
/* out_data needs 3 * (strlen(text) / 4) octets. CR and LF are skipped; -1 on any other
 * character outside the alphabet. */
DERKIT_API int32_t base64_decode(const char *text, unsigned char *out_data, uint32_t *out_len);
/* out_text needs header + footer + the base64 text with CR LF every 64 characters, plus a NUL.
 * header_line and footer_line are complete NUL-terminated lines; null or empty writes none. */
DERKIT_API int32_t DER2PEM_data_format(const unsigned char *der, uint32_t der_len, char *out_text,
                                       uint32_t *out_len, const char *header_line, const char *footer_line);
/* out_der needs 3 * (text_len / 4) octets. */
DERKIT_API int32_t PEM2DER_data_format(const char *text, uint32_t text_len, unsigned char *out_der,
                                       uint32_t *out_len);

/* GB2312 code (first octet * 256 + second) to Unicode; U+FFFD for a code outside GB2312. */
DERKIT_API uint32_t ctouni(uint32_t gb_code);
/* Unicode to GB2312 code; 0 when the character is not in GB2312. */
DERKIT_API uint32_t unitoc(uint32_t code_point);
/* Decodes one UTF-8 sequence (up to six octets). Returns the octets consumed, 0 when
 * available_len <= 0, -1 truncated, -2 bad lead octet, -3 bad continuation, -4 overlong. */
DERKIT_API int32_t utf8ToUni(const unsigned char *utf8, int32_t available_len, uint32_t *out_code_point);
/* Encodes one code point; out null returns the count only. -1 when capacity is too small or the
 * value has more than 31 bits. */
DERKIT_API int32_t uniToUTF8(unsigned char *out, int32_t capacity, uint32_t code_point);
/* out_gb needs utf8_len octets. Characters outside GB2312 pass as the first octet of their
 * sequence (so ASCII is unchanged). */
DERKIT_API void utf8sToZhs(const unsigned char *utf8, uint32_t utf8_len, unsigned char *out_gb,
                           uint32_t *out_len);
/* out_utf8 needs 3 * (gb_len / 2) octets. Input is read as two-octet codes only. */
DERKIT_API void zhsToUtf8s(const unsigned char *gb, uint32_t gb_len, unsigned char *out_utf8,
                           uint32_t *out_len);
/* The first two octets as a big-endian 16-bit value; 0 when fewer than two are given. */
DERKIT_API uint32_t zhToWc(const unsigned char *two_octets, int32_t count);
/* Writes value big-endian into two octets, sets *out_len to 2, returns the high octet. */
DERKIT_API int32_t wcToZh(unsigned char *out_two_octets, uint32_t *out_len, uint32_t value);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: buffers and lists
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_CreateAnybuf(const unsigned char *bytes, uint32_t len, uint32_t type, Anybuf **out);
DERKIT_API int32_t ASN1_CreateSequence(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_CreateSet(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_AddSequence(const Anybuf *element, Anybuf *list);
DERKIT_API int32_t ASN1_AddSet(const Anybuf *element, Anybuf *list);
/* Frees the node, its bytes and every node after it; null is ignored. */
DERKIT_API void ASN1_FreeAnybuf(Anybuf *node);
DERKIT_API void ASN1_FreeSequence(Anybuf *list);
DERKIT_API void ASN1_FreeSet(Anybuf *list);
DERKIT_API void ASN1_FreeObjectID(ObjectId *oid);
/* Releases a block that derkit allocated for the caller (Asn1LowIntToChar's outputs). */
DERKIT_API void ASN1_FreeBytes(void *block);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: constructed values
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_WriteSequence(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_WriteSet(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_ReadSequence(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_ReadSet(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_WriteSequenceFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out_list);
DERKIT_API int32_t ASN1_WriteSetFromDERData(const unsigned char *der, uint32_t len, Anybuf **out_list);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: element writers. Value-node form, bytes form, and the wrap form that takes one
 * already encoded element and copies it unchanged.
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_WriteBitString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBitStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBitStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBmpString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBmpStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBmpStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteCharString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteCharStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteCharStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIa5String(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIa5StringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIa5StringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIntegerArray(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIntegerArrayFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIntegerArrayFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteOctetString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteOctetStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteOctetStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteUTF8String(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteUTF8StringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteUTF8StringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);

/* Value form: BMPString (0x1E) when value->tag is 30, else PrintableString (0x13).
 * Bytes form: PrintableString when flag is non-zero, BMPString when it is 0. */
DERKIT_API int32_t ASN1_WritePrintableString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WritePrintableStringFromBytes(int32_t flag, const unsigned char *bytes, uint32_t len,
                                                      Anybuf **out);
DERKIT_API int32_t ASN1_WritePrintableStringFromDERBytes(const unsigned char *der, uint32_t len,
                                                         Anybuf **out);
DERKIT_API int32_t ASN1_WriteEnumerated(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteObjectId(const ObjectId *oid, Anybuf **out);
DERKIT_API int32_t ASN1_WriteObjectIdFromData(int32_t kind, const unsigned char *bytes, uint32_t len,
                                              Anybuf **out);
DERKIT_API int32_t ASN1_WriteObjectIdFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
/* [n] EXPLICIT around the node's octets; n is 0..30. */
DERKIT_API int32_t ASN1_WriteExplicit(const Anybuf *node, uint32_t n, Anybuf **out);
DERKIT_API int32_t ASN1_WriteExplicitFromData(uint32_t n, const unsigned char *bytes, uint32_t len,
                                              Anybuf **out);
DERKIT_API int32_t ASN1_WriteExplicitFromDERData(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteInteger(uint32_t value, Anybuf **out);
/* Minimal big-endian octets of value with a sign octet when needed. Both outputs are new blocks
 * (the octets and a 32-bit count) released with ASN1_FreeBytes. */
DERKIT_API int32_t Asn1LowIntToChar(uint32_t value, unsigned char **out_bytes, uint32_t **out_len);
DERKIT_API int32_t ASN1_WriteBoolean(const unsigned char *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteNull(Anybuf **out);
DERKIT_API int32_t ASN1_WriteUtcTime(const int64_t *time_value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteGeneralizedTime(const int64_t *time_value, Anybuf **out);
/* Re-tags one element as [n] (constructed for SEQUENCE and SET, else primitive); n is 0..30. */
DERKIT_API int32_t ASN1_WriteImplicit(const Anybuf *element, uint32_t n, Anybuf **out);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: element readers. Each takes a node holding exactly one element. The ToBytes
 * forms need room for the whole content at out_bytes.
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_ReadBitString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadBmpString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadCharString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadEnumerated(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadIa5String(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadIntegerArray(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadOctetString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadPrintableString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadUTF8String(const Anybuf *element, Anybuf **out);

DERKIT_API int32_t ASN1_ReadBitStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                             uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadCharStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                              uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadIa5StringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                             uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadIntegerArrayToBytes(const Anybuf *element, unsigned char *out_bytes,
                                                uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadOctetStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                               uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadPrintableStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                                   uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadUTF8StringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                              uint32_t *out_len);
/* BMPString content as GB2312 text (at most the content length in octets). */
DERKIT_API int32_t ASN1_ReadBmpStringToBytes(const Anybuf *element, unsigned char *out_text,
                                             uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadObjectId(const Anybuf *element, ObjectId **out);
DERKIT_API int32_t ASN1_ReadObjectIdToBytes(const Anybuf *element, unsigned char *out_bytes,
                                            uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadInteger(const Anybuf *element, uint32_t *out_int);
DERKIT_API int32_t ASN1_ReadBoolean(const Anybuf *element, unsigned char *out_octet);
DERKIT_API int32_t ASN1_ReadUtcTime(const Anybuf *element, int64_t *out_time);
DERKIT_API int32_t ASN1_ReadGeneralizedTime(const Anybuf *element, int64_t *out_time);
/* The content of [n] EXPLICIT (one inner element, not split; the node's tag is the inner
 * element's) and the whole identifier octet. */
DERKIT_API int32_t ASN1_ReadExplicit(const Anybuf *element, Anybuf **out_inner, uint32_t *out_tag);
DERKIT_API int32_t ASN1_ReadExplicitToBytes(const Anybuf *element, unsigned char *out_bytes,
                                            uint32_t *out_len, uint32_t *out_tag);
/* Constructed: the list of member elements (null when empty). Primitive: one value node tagged
 * with the identifier octet, without its first content octet when the tag number is odd. */
DERKIT_API int32_t ASN1_ReadImplicit(const Anybuf *element, Anybuf **out, uint32_t *out_number);

/* Dotted decimal text to encoded content octets; returns their count (also in *out_len), 0 on
 * malformed text. out_bytes needs 5 octets per arc. */
DERKIT_API int32_t ASN1_OBJECT_a2d(unsigned char *out_bytes, uint32_t *out_len, const char *text,
                                   uint32_t text_len);

/* ---------------------------------------------------------------------------------------------
 * Key, signature and ciphertext encodings. Encoders write the DER into out (the caller gives
 * room for it) and its length into *out_len; *out_len is set only on success.
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_SM2_PubkeyEncode(const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                         uint32_t y_len, unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_PubkeyDecode(unsigned char *x_out, uint32_t *x_len_out, unsigned char *y_out,
                                         uint32_t *y_len_out, const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_P8PubkeyEncode(const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                           uint32_t y_len, unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_PrikeyEncode(const unsigned char *k, uint32_t k_len, unsigned char *out,
                                         uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, const unsigned char *der,
                                         uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_P1PrikeyEncode(const unsigned char *k, uint32_t k_len, unsigned char *out,
                                           uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_X962PrikeyEncode(const unsigned char *k, uint32_t k_len, const unsigned char *pub,
                                             uint32_t pub_len, unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_P8PrikeyEncode(const unsigned char *k, uint32_t k_len, unsigned char *out,
                                           uint32_t *out_len);
/* k_out needs 32 octets: the scalar right-aligned, *k_len_out set to 32. */
DERKIT_API int32_t ASN1_SM2_P8PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out,
                                           const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_SM2SignatureEncode(const unsigned char *r, uint32_t r_len, const unsigned char *s,
                                               uint32_t s_len, unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_SM2SignatureDecode(unsigned char *r_out, uint32_t *r_len_out,
                                               unsigned char *s_out, uint32_t *s_len_out,
                                               const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_SM2CipherEncode(const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                            uint32_t y_len, const unsigned char *hash, uint32_t hash_len,
                                            const unsigned char *cipher, uint32_t cipher_len,
                                            unsigned char *out, uint32_t *out_len);
/* x, y and hash need 32 octets each; cipher needs der_len octets. */
DERKIT_API int32_t ASN1_SM2_SM2CipherDecode(unsigned char *x_out, uint32_t *x_len_out, unsigned char *y_out,
                                            uint32_t *y_len_out, unsigned char *hash_out,
                                            uint32_t *hash_len_out, unsigned char *cipher_out,
                                            uint32_t *cipher_len_out, const unsigned char *der,
                                            uint32_t der_len);
/* Every output needs at most der_len octets. sym_key_out and sym_key_len_out may be null. */
DERKIT_API int32_t ASN1_SM2_SM2EnvelopedKeyDecode(const unsigned char *der, uint32_t der_len,
                                                  unsigned char *alg_oid_out, uint32_t *alg_oid_len_out,
                                                  unsigned char *sym_key_out, uint32_t *sym_key_len_out,
                                                  unsigned char *pub_out, uint32_t *pub_len_out,
                                                  unsigned char *priv_out, uint32_t *priv_len_out);

DERKIT_API int32_t ASN1_ECC_X962PrikeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                             const unsigned char *k, uint32_t k_len, const unsigned char *x,
                                             uint32_t x_len, const unsigned char *y, uint32_t y_len,
                                             unsigned char *out, uint32_t *out_len);
/* k, x and y need the curve's coordinate size each (at most 66 octets). */
DERKIT_API int32_t ASN1_ECC_X962PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, unsigned char *x_out,
                                             uint32_t *x_len_out, unsigned char *y_out, uint32_t *y_len_out,
                                             const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_ECC_P8PrikeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                           const unsigned char *k, uint32_t k_len, const unsigned char *x,
                                           uint32_t x_len, const unsigned char *y, uint32_t y_len,
                                           unsigned char *out, uint32_t *out_len);
/* The inner key may leave out its [0] curve, as RFC 5915 allows inside PKCS #8; the algorithm
 * identifier's curve is used then. */
DERKIT_API int32_t ASN1_ECC_P8PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out, unsigned char *x_out,
                                           uint32_t *x_len_out, unsigned char *y_out, uint32_t *y_len_out,
                                           const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_ECC_P8PubkeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                           const unsigned char *x, uint32_t x_len, const unsigned char *y,
                                           uint32_t y_len, unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_ECC_P8PubkeyDecode(unsigned char *x_out, uint32_t *x_len_out, unsigned char *y_out,
                                           uint32_t *y_len_out, const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_Der2EccPubkey(const unsigned char *der, uint32_t der_len,
                                      EccPublicKeyRecord *record_out);
DERKIT_API int32_t ASN1_Der2EccPrikey(const unsigned char *der, uint32_t der_len,
                                      EccPrivateKeyRecord *record_out);
DERKIT_API int32_t ASN1_EccPubkey2Der(const EccPublicKeyRecord *record, unsigned char *out,
                                      uint32_t *out_len);

DERKIT_API int32_t ASN1_RSA_PubkeyEncode(const unsigned char *pkcs1_der, uint32_t len, unsigned char *out,
                                         uint32_t *out_len);
DERKIT_API int32_t ASN1_RSA_PubkeyDecode(const unsigned char *der, uint32_t der_len,
                                         RsaPublicKeyRecord *record_out);
/* out needs at most 4096 octets. */
DERKIT_API int32_t ASN1_RSA_PubkeyDecode_Card(const unsigned char *der, uint32_t der_len, unsigned char *out,
                                              uint32_t *out_len);
DERKIT_API int32_t ASN1_RSA_PrikeyEncode(const unsigned char *pkcs1_der, uint32_t len, unsigned char *out,
                                         uint32_t *out_len);
/* out needs at most 4096 octets. */
DERKIT_API int32_t ASN1_RSA_PrikeyDecode(const unsigned char *der, uint32_t der_len, unsigned char *out,
                                         uint32_t *out_len);
/* With out null only *out_len is set. */
DERKIT_API int32_t QPEncodePublicKey(const RsaPublicKeyRecord *record, unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t QPDecodePublicKey(RsaPublicKeyRecord *record_out, const unsigned char *der,
                                     uint32_t der_len);
DERKIT_API int32_t QPEncodePrivateKey(const RsaPrivateKeyRecord *record, unsigned char *out,
                                      uint32_t *out_len);
DERKIT_API int32_t QPDecodePrivateKey(RsaPrivateKeyRecord *record_out, const unsigned char *der,
                                      uint32_t der_len);

/* ---------------------------------------------------------------------------------------------
 * X.509 certificates.
 *
 * Reading: ASN1_CertificateDecode on the DER, ASN1_ParseX509Cert for the parsed record, then
 * X509CertFree and ASN1_FreeCertificate. Elements passed to setters are Anybuf nodes holding one
 * complete DER element; a SEQUENCE argument is split and joined again, so it must be well formed.
 * ------------------------------------------------------------------------------------------- */
typedef struct Certificate {
    Anybuf *tbs;                 /* TBSCertificate SEQUENCE */
    Anybuf *signature_algorithm; /* AlgorithmIdentifier SEQUENCE */
    Anybuf *signature_value;     /* BIT STRING */
} Certificate;

typedef struct TBSCertificate {
    int32_t version_number; /* set by ASN1_TBSCertificateSetVersion only */
    int32_t has_issuer_unique_id;
    int32_t has_subject_unique_id;
    int32_t has_extensions;
    Anybuf *version;                 /* [0] EXPLICIT INTEGER */
    Anybuf *serial_number;           /* INTEGER */
    Anybuf *signature;               /* AlgorithmIdentifier SEQUENCE */
    Anybuf *issuer;                  /* Name SEQUENCE */
    Anybuf *validity;                /* Validity SEQUENCE */
    Anybuf *subject;                 /* Name SEQUENCE */
    Anybuf *subject_public_key_info; /* SubjectPublicKeyInfo SEQUENCE */
    Anybuf *issuer_unique_id;        /* [1] IMPLICIT BIT STRING */
    Anybuf *subject_unique_id;       /* [2] IMPLICIT BIT STRING */
    /* After decoding: a SEQUENCE whose only member is the Extensions SEQUENCE; after
     * ASN1_TBSCertificateSetExtensions: the [3] EXPLICIT element. Written as [3] either way. */
    Anybuf *extensions;
} TBSCertificate;

typedef struct AttributeTypeAndValue {
    Anybuf *type;  /* OBJECT IDENTIFIER element */
    Anybuf *value; /* string element */
} AttributeTypeAndValue;

/* One extension of a parsed certificate, in certificate order. */
typedef struct X509CertExtension {
    Anybuf *extn_id;    /* OBJECT IDENTIFIER element */
    Anybuf *critical;   /* BOOLEAN element, null when the extension leaves it out */
    Anybuf *extn_value; /* OCTET STRING element */
    struct X509CertExtension *next;
} X509CertExtension;

/* The first attribute of one subject RelativeDistinguishedName (X509CertGetSubject). */
typedef struct X509CertAttribute {
    unsigned char *oid; /* object identifier content octets */
    uint32_t oid_length;
    unsigned char *value; /* UTF8String, PrintableString, IA5String as they are; BMPString in GB2312 */
    uint32_t value_length;
    struct X509CertAttribute *next;
} X509CertAttribute;

/* The parsed certificate. Every block is owned by the record; texts are GB2312 and carry a NUL
 * after their length (the length does not count it). */
typedef struct X509Cert {
    unsigned char *tbs; /* the TBSCertificate element's octets */
    uint32_t tbs_length;
    unsigned char *signature; /* the signature BIT STRING's value, without its unused-bits octet */
    uint32_t signature_length;
    char *signature_algorithm; /* "SM3WithSM2Encrypt", "SHA1WithRSA", "SHA256WithRSA" or empty */
    uint32_t signature_algorithm_length;
    int32_t version; /* 2 for a version 3 certificate */
    char *tbs_signature_algorithm;
    uint32_t tbs_signature_algorithm_length;
    unsigned char *serial_number; /* INTEGER content without its sign octet, at most 128 octets */
    uint32_t serial_number_length;
    char *issuer; /* name text: "O=", "OU=", "CN=" ... per RDN, each followed by a space */
    uint32_t issuer_length;
    char *subject;
    uint32_t subject_length;
    int64_t not_before; /* seconds since 1970-01-01 UTC; 0 when the validity does not read */
    int64_t not_after;
    unsigned char *public_key; /* the subjectPublicKey BIT STRING element (SM2: 03 42 00 04 x y) */
    uint32_t public_key_length;
    char *key_algorithm; /* "SM2" (any id-ecPublicKey key), "RSA" or empty */
    uint32_t key_algorithm_length;
    X509CertExtension *extension_list;
    TBSCertificate *tbs_record;
    X509CertAttribute *subject_attributes; /* filled by X509CertGetSubject */
} X509Cert;

/* Name texts are cut to 2047 octets plus the NUL, each value to 256 octets, between characters. */
#define X509_NAME_TEXT_MAX 2048
#define X509_NAME_VALUE_MAX 256
#define X509_SERIAL_MAX 128

DERKIT_API int32_t ASN1_CreateCertificate(Certificate **out);
DERKIT_API void ASN1_FreeCertificate(Certificate *cert);
DERKIT_API int32_t ASN1_CreateTBSCertificate(TBSCertificate **out);
DERKIT_API void ASN1_FreeTBSCertificate(TBSCertificate *tbs);

DERKIT_API int32_t ASN1_CertificateDecode(const unsigned char *der, uint32_t der_len, Certificate **out);
/* A version 1 certificate (no [0] version) fails. The Certificate stays the caller's. */
DERKIT_API int32_t ASN1_ParseX509Cert(const Certificate *cert, X509Cert **out);
DERKIT_API int32_t ASN1_CertificateWriteData(const Certificate *cert, Anybuf **out);
DERKIT_API int32_t ASN1_CertificateSetTbsCertificate(Certificate *cert, const Anybuf *tbs);
DERKIT_API int32_t ASN1_CertificateSetSignatureAlgorithm(Certificate *cert, const Anybuf *algorithm);
/* The BIT STRING element is kept as it is. */
DERKIT_API int32_t ASN1_CertificateSetSignatureValue(Certificate *cert, const Anybuf *signature);

DERKIT_API int32_t ASN1_TBSCertificateDecode(const Anybuf *element, TBSCertificate **out);
/* The version is left out when the record holds none (a version 1 certificate). */
DERKIT_API int32_t ASN1_TBSCertificateWriteData(const TBSCertificate *tbs, Anybuf **out);
DERKIT_API int32_t ASN1_TBSCertificateSetVersion(TBSCertificate *tbs, int32_t version);
DERKIT_API int32_t ASN1_TBSCertificateSetSerialNumber(TBSCertificate *tbs, const unsigned char *serial,
                                                      uint32_t len);
DERKIT_API int32_t ASN1_TBSCertificateSetSignatureAlg(TBSCertificate *tbs, const Anybuf *algorithm);
DERKIT_API int32_t ASN1_TBSCertificateSetIssuer(TBSCertificate *tbs, const Anybuf *name);
DERKIT_API int32_t ASN1_TBSCertificateSetValidity(TBSCertificate *tbs, const Anybuf *validity);
DERKIT_API int32_t ASN1_TBSCertificateSetSubject(TBSCertificate *tbs, const Anybuf *name);
DERKIT_API int32_t ASN1_TBSCertificateSetSubjectPublicKeyInfo(TBSCertificate *tbs, const Anybuf *spki);
DERKIT_API int32_t ASN1_TBSCertificateSetIssuerUniqueID(TBSCertificate *tbs, const Anybuf *bit_string);
DERKIT_API int32_t ASN1_TBSCertificateSetSubjectUniqueID(TBSCertificate *tbs, const Anybuf *bit_string);
DERKIT_API int32_t ASN1_TBSCertificateSetExtensions(TBSCertificate *tbs, const Anybuf *extensions);

/* Names and extension lists are lists of elements under their own names. */
DERKIT_API int32_t ASN1_CreateName(const Anybuf *rdn, Anybuf **out);
DERKIT_API int32_t ASN1_AddName(const Anybuf *rdn, Anybuf *list);
DERKIT_API int32_t ASN1_CreateExtensions(const Anybuf *extension, Anybuf **out);
DERKIT_API int32_t ASN1_AddExtensions(const Anybuf *extension, Anybuf *list);
DERKIT_API int32_t ASN1_CreateRelativeDistinguishedName(const Anybuf *attribute, Anybuf **out);
DERKIT_API int32_t ASN1_AddRelativeDistinguishedName(const Anybuf *attribute, Anybuf *list);
DERKIT_API int32_t ASN1_GetDerName(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_WriteExtensions(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_GetDerRelativeDistinguishedName(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_ReadDerName(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_ReadExtensions(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_ReadRelativeDistinguishedName(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_ReadRelativeDistinguishedNameFromByte(const unsigned char *der, uint32_t len,
                                                              Anybuf **out_list);
DERKIT_API void ASN1_FreeNames(Anybuf *list);
DERKIT_API void ASN1_FreeExtensions(Anybuf *list);
DERKIT_API void ASN1_FreeExtension(Anybuf *element);
DERKIT_API void ASN1_FreeAlgorithmIdentifier(Anybuf *element);
DERKIT_API void ASN1_FreeRSAPublicKey(Anybuf *element);
DERKIT_API void ASN1_FreeSubjectPublicKeyInfo(Anybuf *element);
DERKIT_API void ASN1_FreeValidity(Anybuf *element);
DERKIT_API void ASN1_FreeRelativeDistinguishedName(Anybuf *list);

DERKIT_API int32_t ASN1_SetAttributeTypeAndValue(const Anybuf *type, const Anybuf *value,
                                                 AttributeTypeAndValue **out);
DERKIT_API void ASN1_FreeAttributeTypeAndValue(AttributeTypeAndValue *attribute);
DERKIT_API int32_t ASN1_GetDerAttributeTypeAndValue(const AttributeTypeAndValue *attribute, Anybuf **out);
/* *out_value is null unless the value is a UTF8String, PrintableString or IA5String. */
DERKIT_API int32_t ASN1_DecodeDerAttributeTypeAndValue(const Anybuf *element, Anybuf **out_type,
                                                       Anybuf **out_value);
/* The first attribute of an RDN SET: its value as GB2312 text (out_text needs 256 octets; a value
 * that does not convert gives length 0) and its object identifier's content octets (out_oid needs
 * the RDN element's length). */
DERKIT_API int32_t ASN1_DecodeDerRelativeDistinguishedNameOne(const Anybuf *rdn, unsigned char *out_text,
                                                              uint32_t *out_text_len, unsigned char *out_oid,
                                                              uint32_t *out_oid_len);
/* SET { SEQUENCE { OID from the dotted text, value } }; the value must be a UTF8String,
 * PrintableString or IA5String element. */
DERKIT_API int32_t ASN1_GetDerRelativeDistinguishedNameOne(const Anybuf *value, int32_t kind,
                                                           const char *oid_text, uint32_t oid_text_len,
                                                           Anybuf **out);

/* SEQUENCE { OID, parameter }: the parameter element when given; else NULL when kind is 1; else
 * the parameter SEQUENCE when given; else none. */
DERKIT_API int32_t ASN1_SetAlgorithmIdentifier(int32_t kind, const Anybuf *oid, const Anybuf *param_sequence,
                                               const Anybuf *param, Anybuf **out);
/* Each out-parameter may be null. A NULL parameter yields neither parameter output; a SEQUENCE
 * goes to out_param_sequence, anything else is taken as an OBJECT IDENTIFIER (a curve). */
DERKIT_API int32_t ASN1_GetAlgorithmIdentifier(const Anybuf *element, Anybuf **out_oid,
                                               Anybuf **out_param_sequence, Anybuf **out_param_oid);
/* key is a value node: its octets become the BIT STRING's value, its unused_bits the count. */
DERKIT_API int32_t ASN1_SetSubjectPublicKeyInfo(const Anybuf *algorithm, const Anybuf *key, Anybuf **out);
DERKIT_API int32_t ASN1_GetSubjectPublicKeyInfo(const Anybuf *element, Anybuf **out_algorithm,
                                                Anybuf **out_bit_string);
DERKIT_API int32_t ASN1_SetRSAPublicKey(const Anybuf *modulus, const Anybuf *exponent, Anybuf **out);
DERKIT_API int32_t ASN1_GetRSAPublicKey(const Anybuf *element, Anybuf **out_modulus, Anybuf **out_exponent);
DERKIT_API int32_t ASN1_SetValidity(const Anybuf *not_before, const Anybuf *not_after, Anybuf **out);
DERKIT_API int32_t ASN1_GetValidity(const Anybuf *element, int64_t *out_not_before, int64_t *out_not_after);
DERKIT_API int32_t ASN1_SetExtension(const Anybuf *oid, const Anybuf *critical, const Anybuf *value,
                                     Anybuf **out);
/* *out_critical is null when the extension has no critical member. Outputs may be null. */
DERKIT_API int32_t ASN1_GetExtension(const Anybuf *element, Anybuf **out_oid, Anybuf **out_critical,
                                     Anybuf **out_value);
/* The BOOLEAN (TRUE, FF) is included only when critical is non-zero. */
DERKIT_API int32_t ASN1_GetExtensionOne(int32_t kind, const unsigned char *oid, uint32_t oid_len,
                                        int32_t critical, const unsigned char *value, uint32_t value_len,
                                        Anybuf **out);

/* Returns the new zeroed record and stores it in *out when out is not null. */
DERKIT_API X509Cert *X509CertCreate(X509Cert **out);
DERKIT_API void X509CertFree(X509Cert *cert);
DERKIT_API int32_t X509CertGetDate(X509Cert *cert);
/* Extension getters: the extension whose extnID is the dotted OID text. 0 with the output
 * untouched when there is no such extension; out needs room for the extension's value. */
DERKIT_API int32_t X509CertGetOIDValue_2(const X509Cert *cert, const char *oid_text, uint32_t oid_text_len,
                                         unsigned char *out, uint32_t *out_len);
/* The content of the string element that the extension's value holds. */
DERKIT_API int32_t X509CertGetOIDValue_sm2(const X509Cert *cert, const char *oid_text, uint32_t oid_text_len,
                                           unsigned char *out, uint32_t *out_len);
/* The OCTET STRING of member 1.2.156.1.8888.148 of the extension's SEQUENCE OF SEQUENCE { OID,
 * OCTET STRING }; -1 when the record holds no TBSCertificate or the certificate no extensions. */
DERKIT_API int32_t X509CertGetOIDValue(const X509Cert *cert, const char *oid_text, uint32_t oid_text_len,
                                       unsigned char *out, uint32_t *out_len);
/* Appends one subject_attributes node per subject RDN. */
DERKIT_API int32_t X509CertGetSubject(X509Cert *cert);

/* ---------------------------------------------------------------------------------------------
 * PKCS #10 certification requests.
 * ------------------------------------------------------------------------------------------- */
typedef struct CertificationRequest {
    Anybuf *certification_request_info; /* SEQUENCE */
    Anybuf *signature_algorithm;        /* AlgorithmIdentifier SEQUENCE */
    Anybuf *signature;                  /* BIT STRING */
} CertificationRequest;

typedef struct CertificationRequestInfo {
    Anybuf *version;         /* INTEGER */
    Anybuf *subject;         /* Name SEQUENCE */
    Anybuf *subject_pk_info; /* SubjectPublicKeyInfo SEQUENCE */
    Anybuf *attributes;      /* [0] IMPLICIT SET, optional */
} CertificationRequestInfo;

DERKIT_API int32_t ASN1_CreatePKCS10Request(CertificationRequest **out);
DERKIT_API void ASN1_FreePKCS10Request(CertificationRequest *request);
DERKIT_API int32_t ASN1_CreatePKCS10(CertificationRequestInfo **out);
DERKIT_API void ASN1_FreePKCS10(CertificationRequestInfo *info);
DERKIT_API int32_t ASN1_PKCS10RequestDecode(const unsigned char *der, uint32_t der_len,
                                            CertificationRequest **out);
DERKIT_API int32_t ASN1_PKCS10Decode(const Anybuf *element, CertificationRequestInfo **out);
DERKIT_API int32_t ASN1_PKCS10RequestWriteData(const CertificationRequest *request, Anybuf **out);
DERKIT_API int32_t ASN1_PKCS10WriteData(const CertificationRequestInfo *info, Anybuf **out);
DERKIT_API int32_t ASN1_PKCS10SetVersion(CertificationRequestInfo *info, int32_t version);
DERKIT_API int32_t ASN1_PKCS10SetSubject(CertificationRequestInfo *info, const Anybuf *name);
DERKIT_API int32_t ASN1_PKCS10SetSubjectPublicKeyInfo(CertificationRequestInfo *info, const Anybuf *spki);
/* A SET element, stored re-tagged [0] IMPLICIT. */
DERKIT_API int32_t ASN1_PKCS10SetAttributes(CertificationRequestInfo *info, const Anybuf *set);
DERKIT_API int32_t ASN1_PKCS10RequestSetCertificationRequestInfo(CertificationRequest *request,
                                                                 const Anybuf *info);
DERKIT_API int32_t ASN1_PKCS10RequestSetAlgorithmIdentifier(CertificationRequest *request,
                                                            const Anybuf *algorithm);
DERKIT_API int32_t ASN1_PKCS10RequestSetSignature(CertificationRequest *request, const Anybuf *bit_string);

/* SET { SEQUENCE { OID 2.5.4.x (type: its 3 content octets), string } }; string_tag 19
 * (PrintableString) or 12 (UTF8String). */
DERKIT_API int32_t ASN1_PKCS10RawDataToSet(const unsigned char *type, const unsigned char *value,
                                           uint32_t string_tag, uint32_t value_len, Anybuf **out);
/* Name of C (PrintableString, required), ST, L, O, OU (UTF8Strings, skipped when null) and CN
 * (required), NUL-terminated. out needs the value lengths plus 24 octets per value plus 6. */
DERKIT_API int32_t ASN1_PKCS10CreateSubject(const char *c, const char *st, const char *l, const char *o,
                                            const char *ou, const char *cn, unsigned char *out,
                                            uint32_t *out_len);
/* 31 (L+9) 30 (L+7) 06 03 type tag L value: value_len must be below 119; out needs L + 11. */
DERKIT_API int32_t ASN1_PKCS10BatchRawDataToSet(const unsigned char *type, const unsigned char *value,
                                                uint32_t string_tag, uint32_t value_len, unsigned char *out,
                                                uint32_t *out_len);
/* 30, the length, the content into out->bytes (room for len + 6); sets out->length. */
DERKIT_API int32_t ASN1_PKCS10BatchSubject(const unsigned char *content, uint32_t len, Anybuf *out);

/* ---------------------------------------------------------------------------------------------
 * Certificate revocation lists.
 * ------------------------------------------------------------------------------------------- */
typedef struct CertificateList {
    Anybuf *tbs_cert_list;       /* SEQUENCE */
    Anybuf *signature_algorithm; /* AlgorithmIdentifier SEQUENCE */
    Anybuf *signature_value;     /* BIT STRING */
} CertificateList;

typedef struct TBSCertList {
    int32_t has_revoked_certificates;
    int32_t has_extensions;
    int32_t has_next_update;
    int32_t time_kind;      /* 1 UTCTime, 0 GeneralizedTime */
    int32_t version_number; /* the INTEGER's value: 1 for a v2 list; 0 leaves the version out */
    Anybuf *signature;      /* AlgorithmIdentifier SEQUENCE */
    Anybuf *issuer;         /* Name SEQUENCE */
    int64_t this_update;
    int64_t next_update;
    Anybuf *revoked_certificates; /* SEQUENCE */
    Anybuf *crl_extensions;       /* Extensions SEQUENCE, written as [0] EXPLICIT */
} TBSCertList;

typedef struct RevokedCertificate {
    int32_t has_extensions;
    Anybuf *user_certificate;     /* INTEGER */
    Anybuf *revocation_date;      /* UTCTime or GeneralizedTime element */
    Anybuf *crl_entry_extensions; /* SEQUENCE */
} RevokedCertificate;

DERKIT_API int32_t ASN1_CRL_CreateCertificateList(CertificateList **out);
DERKIT_API void ASN1_CRL_FreeCertificateList(CertificateList *list);
DERKIT_API int32_t ASN1_CRL_CreateTbsCertList(TBSCertList **out);
DERKIT_API void ASN1_CRL_FreeTbsCertList(TBSCertList *tbs);
DERKIT_API int32_t ASN1_CRL_CreateRevokedCertificate(RevokedCertificate **out);
DERKIT_API void ASN1_CRL_FreeRevokedCertificate(RevokedCertificate *entry);

DERKIT_API int32_t ASN1_CRL_CertificateListDecode(const unsigned char *der, uint32_t der_len,
                                                  CertificateList **out);
DERKIT_API int32_t ASN1_CRL_TbsCertListDecode(const Anybuf *element, TBSCertList **out);
DERKIT_API int32_t ASN1_CRL_RevokedCertificateDecode(const Anybuf *element, RevokedCertificate **out);
DERKIT_API int32_t ASN1_CRL_CertificateListWriteData(const CertificateList *list, Anybuf **out);
/* Times as UTCTime when time_kind is 1 (GeneralizedTime from 2050 on, as RFC 5280 requires), else
 * GeneralizedTime. Fails with 0xA0000005 without crl_extensions. */
DERKIT_API int32_t ASN1_CRL_TbsCertListWriteData(const TBSCertList *tbs, Anybuf **out);
DERKIT_API int32_t ASN1_CRL_RevokedCertificateWriteData(const RevokedCertificate *entry, Anybuf **out);

DERKIT_API int32_t ASN1_CRL_SetCertificateListTBSCertList(CertificateList *list, const Anybuf *tbs);
DERKIT_API int32_t ASN1_CRL_SetCertificateListAlgorithmIdentifier(CertificateList *list,
                                                                  const Anybuf *algorithm);
DERKIT_API int32_t ASN1_CRL_SetCertificateListSignatureValue(CertificateList *list, const Anybuf *bit_string);
DERKIT_API int32_t ASN1_CRL_TbsCertListSetVersion(TBSCertList *tbs, int32_t version);
DERKIT_API int32_t ASN1_CRL_TbsCertListSetSignatureAlgorithmIdentifier(TBSCertList *tbs,
                                                                       const Anybuf *algorithm);
DERKIT_API int32_t ASN1_CRL_TbsCertListSetIssuer(TBSCertList *tbs, const Anybuf *name);
DERKIT_API int32_t ASN1_CRL_TbsCertListSetThisUpdate(TBSCertList *tbs, const int64_t *time_value,
                                                     int32_t time_kind);
/* Also marks nextUpdate present. */
DERKIT_API int32_t ASN1_CRL_TbsCertListSetNextUpdate(TBSCertList *tbs, const int64_t *time_value);
DERKIT_API int32_t ASN1_CRL_TbsCertListSetRevokedCertificates(TBSCertList *tbs, const Anybuf *sequence);
DERKIT_API int32_t ASN1_CRL_TbsCertListSetCrlExtensions(TBSCertList *tbs, const Anybuf *extensions);
DERKIT_API int32_t ASN1_CRL_SetRevokedCertificateCertificateSerialNumber(RevokedCertificate *entry,
                                                                         const Anybuf *integer);
DERKIT_API int32_t ASN1_CRL_SetRevokedCertificateRevocationDate(RevokedCertificate *entry,
                                                                const Anybuf *time_element);
DERKIT_API int32_t ASN1_CRL_SetRevokedCertificateCrlEntryExtensions(RevokedCertificate *entry,
                                                                    const Anybuf *extensions);

/* ---------------------------------------------------------------------------------------------
 * PKCS #6 extended certificates.
 * ------------------------------------------------------------------------------------------- */
typedef struct ExtendedCertificate {
    Anybuf *extended_certificate_info; /* SEQUENCE */
    Anybuf *signature_algorithm;       /* AlgorithmIdentifier SEQUENCE */
    Anybuf *signature;                 /* BIT STRING */
} ExtendedCertificate;

typedef struct ExtendedCertificateInfo {
    int32_t version_number;
    Anybuf *certificate; /* Certificate SEQUENCE */
    Anybuf *attributes;  /* SET */
} ExtendedCertificateInfo;

DERKIT_API int32_t ASN1_PKCS6_CreateExtendedCertificate(ExtendedCertificate **out);
DERKIT_API void ASN1_PKCS6_FreeExtendedCertificate(ExtendedCertificate *cert);
DERKIT_API int32_t ASN1_PKCS6_CreateExtendedCertificateInfo(ExtendedCertificateInfo **out);
DERKIT_API void ASN1_PKCS6_FreeExtendedCertificateInfo(ExtendedCertificateInfo *info);
DERKIT_API int32_t ASN1_PKCS6_CertificateDecode(const unsigned char *der, uint32_t der_len,
                                                ExtendedCertificate **out);
DERKIT_API int32_t ASN1_PKCS6_CertificateInfoDecode(const Anybuf *element, ExtendedCertificateInfo **out);
DERKIT_API int32_t ASN1_PKCS6_CertificateWriteData(const ExtendedCertificate *cert, Anybuf **out);
DERKIT_API int32_t ASN1_PKCS6_CertificateInfoWriteData(const ExtendedCertificateInfo *info, Anybuf **out);
DERKIT_API int32_t ASN1_PKCS6_SetCertificateInfoVersion(ExtendedCertificateInfo *info, int32_t version);
DERKIT_API int32_t ASN1_PKCS6_SetCertificateInfoX509(ExtendedCertificateInfo *info,
                                                     const Anybuf *certificate);
DERKIT_API int32_t ASN1_PKCS6_SetCertificateInfoAttributes(ExtendedCertificateInfo *info, const Anybuf *set);
DERKIT_API int32_t ASN1_PKCS6_SetCertificateCertificateInfo(ExtendedCertificate *cert, const Anybuf *info);
DERKIT_API int32_t ASN1_PKCS6_SetCertificateSignatureAlgorithmIdentifier(ExtendedCertificate *cert,
                                                                         const Anybuf *algorithm);
DERKIT_API int32_t ASN1_PKCS6_SetCertificateSignature(ExtendedCertificate *cert, const Anybuf *bit_string);

/* ---------------------------------------------------------------------------------------------
 * Electronic seals (GM/T 0031): header, property, picture, signature information, extension data
 * and the seal, each written as one SEQUENCE of the fields it holds.
 * ------------------------------------------------------------------------------------------- */
typedef struct SES_Header {
    Anybuf *id;      /* IA5String */
    Anybuf *version; /* INTEGER */
    Anybuf *vid;     /* IA5String */
} SES_Header;

typedef struct SES_ESProperty {
    Anybuf *type;        /* INTEGER */
    Anybuf *name;        /* UTF8String */
    Anybuf *cert_list;   /* SEQUENCE of certificates */
    Anybuf *create_date; /* UTCTime */
    Anybuf *valid_start; /* UTCTime */
    Anybuf *valid_end;   /* UTCTime */
} SES_ESProperty;

typedef struct SES_ESPictrueInfo {
    Anybuf *type;   /* IA5String */
    Anybuf *data;   /* OCTET STRING */
    Anybuf *width;  /* INTEGER */
    Anybuf *height; /* INTEGER */
} SES_ESPictrueInfo;

typedef struct SES_SignInfo {
    Anybuf *cert;                /* OCTET STRING */
    Anybuf *signature_algorithm; /* OBJECT IDENTIFIER */
    Anybuf *sign_data;           /* BIT STRING */
} SES_SignInfo;

typedef struct ExtData {
    Anybuf *extn_id;    /* OBJECT IDENTIFIER */
    Anybuf *critical;   /* BOOLEAN */
    Anybuf *extn_value; /* OCTET STRING */
} ExtData;

typedef struct SESeal {
    Anybuf *header;    /* SES_Header SEQUENCE */
    Anybuf *es_id;     /* IA5String */
    Anybuf *property;  /* SES_ESProperty SEQUENCE */
    Anybuf *picture;   /* SES_ESPictrueInfo SEQUENCE */
    Anybuf *ext_datas; /* [0] EXPLICIT SEQUENCE of ExtData */
} SESeal;

DERKIT_API int32_t ASN1_CreateSES_Header(SES_Header **out);
DERKIT_API void ASN1_FreeSES_Header(SES_Header *header);
DERKIT_API int32_t ASN1_CreateSES_ESProperty(SES_ESProperty **out);
DERKIT_API void ASN1_FreeSES_ESProperty(SES_ESProperty *property);
DERKIT_API int32_t ASN1_CreateSES_ESPictrueInfo(SES_ESPictrueInfo **out);
DERKIT_API void ASN1_FreeSES_ESPictrueInfo(SES_ESPictrueInfo *picture);
DERKIT_API int32_t ASN1_CreateSES_SignInfo(SES_SignInfo **out);
DERKIT_API void ASN1_FreeSES_SignInfo(SES_SignInfo *sign_info);
DERKIT_API int32_t ASN1_CreateExtData(ExtData **out);
DERKIT_API void ASN1_FreeExtData(ExtData *ext_data);
DERKIT_API int32_t ASN1_CreateSESeal(SESeal **out);
DERKIT_API void ASN1_FreeSESeal(SESeal *seal);

DERKIT_API int32_t ASN1_SES_HeaderSetID(SES_Header *header, const unsigned char *id, uint32_t len);
DERKIT_API int32_t ASN1_SES_HeaderSetVersion(SES_Header *header, int32_t version);
DERKIT_API int32_t ASN1_SES_HeaderSetVid(SES_Header *header, const unsigned char *vid, uint32_t len);
DERKIT_API int32_t ASN1_SES_ESPropertySetType(SES_ESProperty *property, int32_t type);
DERKIT_API int32_t ASN1_SES_ESPropertySetname(SES_ESProperty *property, const unsigned char *name,
                                              uint32_t len);
/* The certificate list (ASN1_CreateCertList) written as one SEQUENCE. */
DERKIT_API int32_t ASN1_SES_ESPropertySetCertList(SES_ESProperty *property, const Anybuf *cert_list);
DERKIT_API int32_t ASN1_SES_ESPropertySetcreatetime(SES_ESProperty *property, const int64_t *time_value);
DERKIT_API int32_t ASN1_SES_ESPropertySetvalidtime(SES_ESProperty *property, const int64_t *start,
                                                   const int64_t *end);
DERKIT_API int32_t ASN1_SES_ESPictrueInfoSettype(SES_ESPictrueInfo *picture, const unsigned char *type,
                                                 uint32_t len);
DERKIT_API int32_t ASN1_SES_ESPictrueInfoSetData(SES_ESPictrueInfo *picture, const unsigned char *data,
                                                 uint32_t len);
DERKIT_API int32_t ASN1_SES_ESPictrueInfoSetSize(SES_ESPictrueInfo *picture, uint32_t width, uint32_t height);
DERKIT_API int32_t ASN1_SES_SignInfoSetCert(SES_SignInfo *sign_info, const unsigned char *cert, uint32_t len);
/* oid: the algorithm's object identifier content octets. */
DERKIT_API int32_t ASN1_SES_SignInfoSetSignAlg(SES_SignInfo *sign_info, const unsigned char *oid,
                                               uint32_t len);
DERKIT_API int32_t ASN1_SES_SignInfoSetSignData(SES_SignInfo *sign_info, const unsigned char *data,
                                                uint32_t len);
/* oid_text: dotted decimal, NUL-terminated. */
DERKIT_API int32_t ASN1_ExtDataSetExtnID(ExtData *ext_data, const char *oid_text);
DERKIT_API int32_t ASN1_ExtDataSetCritical(ExtData *ext_data, int32_t critical);
DERKIT_API int32_t ASN1_ExtDataSetextnValue(ExtData *ext_data, const unsigned char *value, uint32_t len);
DERKIT_API int32_t ASN1_SESealSetHeader(SESeal *seal, const Anybuf *header);
DERKIT_API int32_t ASN1_SESealSetesID(SESeal *seal, const unsigned char *id, uint32_t len);
DERKIT_API int32_t ASN1_SESealSetProperty(SESeal *seal, const Anybuf *property);
DERKIT_API int32_t ASN1_SESealSetPicture(SESeal *seal, const Anybuf *picture);
/* The SEQUENCE of ExtData (ASN1_WriteExtDatastoSequence), stored as [0] EXPLICIT. */
DERKIT_API int32_t ASN1_SESealSetextDatas(SESeal *seal, const Anybuf *ext_datas);

DERKIT_API int32_t ASN1_SES_HeaderWriteSequence(const SES_Header *header, Anybuf **out);
DERKIT_API int32_t ASN1_SES_ESPropertyWriteSequence(const SES_ESProperty *property, Anybuf **out);
DERKIT_API int32_t ASN1_SES_ESPictrueInfoWriteSequence(const SES_ESPictrueInfo *picture, Anybuf **out);
DERKIT_API int32_t ASN1_SES_SignInfoWriteSequence(const SES_SignInfo *sign_info, Anybuf **out);
DERKIT_API int32_t ASN1_ExtDataWriteSequence(const ExtData *ext_data, Anybuf **out);
DERKIT_API int32_t ASN1_SESealWriteSequence(const SESeal *seal, Anybuf **out);

/* Certificate lists: each certificate is decoded and its re-encoded element added. */
DERKIT_API int32_t ASN1_CreateCertList(const unsigned char *der, uint32_t len, Anybuf **out_list);
DERKIT_API int32_t ASN1_AddCertList(const unsigned char *der, uint32_t len, Anybuf *list);
DERKIT_API void ASN1_FreeCertList(Anybuf *list);
/* Extension-data lists of ExtData elements. */
DERKIT_API int32_t ASN1_CreateExtDatas(const Anybuf *ext_data, Anybuf **out_list);
DERKIT_API int32_t ASN1_AddExtDatas(const Anybuf *ext_data, Anybuf *list);
DERKIT_API int32_t ASN1_WriteExtDatastoSequence(const Anybuf *list, Anybuf **out);
DERKIT_API void ASN1_FreeExtDatas(Anybuf *list);

#ifdef __cplusplus
}
#endif

#endif /* DERKIT_DERKIT_H */

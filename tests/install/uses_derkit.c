/* A caller of derkit outside this repository: base64, a request subject, and a certificate
 * decoder refusing what is no certificate. */
#include <derkit/derkit.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char text[8];
    unsigned char name[64];
    uint32_t len = 0;
    Anybuf *element = NULL, *rdns = NULL;
    Certificate *cert = NULL;
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    int ok;

    base64_encode((const unsigned char *)"abc", 3, text);
    ok = strcmp(text, "YWJj") == 0;
    ok = ok && ASN1_PKCS10CreateSubject("CN", NULL, NULL, NULL, NULL, "user", name, &len) == 0;
    ok = ok && ASN1_CreateAnybuf(name, len, 16, &element) == 0;
    ok = ok && ASN1_ReadDerName(element, &rdns) == 0 && rdns && rdns->next && !rdns->next->next;
    ok = ok && ASN1_CertificateDecode(junk, sizeof junk, &cert) != 0 && cert == NULL;
    ASN1_FreeNames(rdns);
    ASN1_FreeAnybuf(element);
    puts(ok ? "derkit: ok" : "derkit: FAILED");
    return ok ? 0 : 1;
}

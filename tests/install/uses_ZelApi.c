/* A caller of ZelApi outside this repository: the local conversions and error texts, which need
 * no cipher machine. */
#include <zelapi/zel_api.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    const unsigned char bin[] = {0x01, 0xAB};
    char hex[8] = {0};
    char message[64] = {0};
    int ok;

    ok = ZEL_BIN2HEX(bin, 2, hex) >= 0 && strncmp(hex, "01AB", 4) == 0;
    ok = ok && ZEL_Get_ErrMsg(ZEL_ERR_NULL, message) == ZEL_ERR_NULL && message[0] != '\0';
    puts(ok ? "ZelApi: ok" : "ZelApi: FAILED");
    return ok ? 0 : 1;
}

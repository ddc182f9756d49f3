// Texts for result codes, in GBK (code page 936) as operators' tools on the machine's platform
// expect. The bytes are kept escaped so that no editor or compiler setting can change them; the
// UTF-8 form of each is beside it.
#include <cstdio>

#include "zelapi/zel_api.h"

namespace {

struct Message {
    int32_t code;
    const char *gbk;
};

constexpr char kNetwork[] = "\xCD\xF8\xC2\xE7\xB4\xED\xCE\xF3";                       // 网络错误
constexpr char kBadSignature[] = "\xC7\xA9\xC3\xFB\xD1\xE9\xD6\xA4\xCA\xA7\xB0\xDC";  // 签名验证失败

constexpr Message kMessages[] = {
    {2, kBadSignature},
    {0x8002, kBadSignature},
    {4,
     "DER\xB1\xE0\xC2\xEB\xB5\xC4\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3(\xB9\xAB\xD4\xBF)"},  // DER编码的格式错误(公钥)
    {19, "\xCA\xFD\xBE\xDD\xBD\xE2\xC3\xDC\xB4\xED\xCE\xF3(C3)"},                  // 数据解密错误(C3)
    {21, "\xCA\xFD\xBE\xDD\xCA\xE4\xC8\xEB\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3"},      // 数据输入格式错误
    {33, "\xD3\xC3\xBB\xA7\xC3\xDC\xD4\xBF\xB2\xBB\xB4\xE6\xD4\xDA!"},             // 用户密钥不存在!
    {0x8006, "\xD6\xA4\xCA\xE9\xBB\xF2\xC7\xA9\xC3\xFB\xB8\xF1\xCA\xBD\xB4\xED"},  // 证书或签名格式错
    {0x9004,
     "DN\xCB\xF9\xD6\xB8\xCF\xF2\xB5\xC4\xCA\xB5\xCC\xE5\xB2\xBB\xB4\xE6\xD4\xDA"},  // DN所指向的实体不存在
    {-26,
     "\xD3\xC3\xBB\xA7\xB1\xEA\xCA\xB6\xB3\xAC\xB3\xA4(\xD3\xA6\xB8\xC3<=16\xCE\xBB"},  // 用户标识超长(应该<=16位
    {-25,
     "HASH\xD6\xB5\xB3\xA4\xB6\xC8\xD3\xA6\xB8\xC3=32\xB8\xF6\xD7\xD6\xBD\xDA"},  // HASH值长度应该=32个字节
    {-9,
     "\xB0\xFC\xCD\xB7\xB3\xA4\xB6\xC8\xB3\xAC\xB3\xA4("
     "\xB4\xF3\xD3\xDA\xBD\xD3\xCA\xD5\xBB\xBA\xB3\xE5\xC7\xF8)"},
    // 包头长度超长(大于接收缓冲区)
    {-6, "\xBB\xBA\xB3\xE5\xC7\xF8\xD4\xA4\xC1\xF4\xCC\xAB\xD0\xA1"},  // 缓冲区预留太小
    {-5, "\xB7\xB5\xBB\xD8\xB0\xFC\xB5\xC4\xC3\xFC\xC1\xEE\xC2\xEB\xD3\xD0\xCE\xF3!"},  // 返回包的命令码有误!
    {-4, "\xB7\xB5\xBB\xD8\xB0\xFC\xB5\xC4\xD0\xF2\xC1\xD0\xBA\xC5\xD3\xD0\xCE\xF3!"},  // 返回包的序列号有误!
    {-3, kNetwork},
    {-2, kNetwork},
    {-1, kNetwork},
};

constexpr char kOtherFormat[] = "\xC6\xE4\xCB\xFC\xB4\xED\xCE\xF3[%04X][%d]";  // 其它错误[%04X][%d]
constexpr size_t kTextSize = 32;  // the longest text with its NUL

}  // namespace

extern "C" ZEL_API int32_t ZEL_Get_ErrMsg(int32_t code, char *text) {
    if (!text) return code;
    for (const Message &m : kMessages) {
        if (m.code == code) {
            std::snprintf(text, kTextSize, "%s", m.gbk);
            return code;
        }
    }
    std::snprintf(text, kTextSize, kOtherFormat, static_cast<unsigned>(code), static_cast<int>(code));
    return code;
}

// The built plug-in as the key service loads it: by path, binding the adapter functions by name.
#include <gtest/gtest.h>

#include <string>

#include "adapter/adapter.h"
#include "platform/dynlib.h"

TEST(AdapterPlugin, LoadsAndBindsTheSeventeenFunctions) {
    std::string error;
    void *library = platform::openLibrary(ZEL_ADAPTER_LIBRARY, &error);
    ASSERT_NE(library, nullptr) << error;  // finds libZelApi.so through its own run path
    const char *names[] = VEL_ADAPTER_FUNCTION_NAMES;
    for (const char *name : names) {
        const bool absent =
            std::string(name) == "cb_generate_keypair_" || std::string(name) == "cb_get_pubkey_";
        EXPECT_EQ(platform::findSymbol(library, name) == nullptr, absent) << name;
    }
}

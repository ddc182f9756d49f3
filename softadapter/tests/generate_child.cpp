// The program the crash test kills: in its working directory it announces itself with the file
// "ready", waits for the file "go", then generates a new pair for the index "k" under the default
// pass phrase. The wait keeps process start-up out of the moment the kill lands in.
#include <cstdio>
#include <filesystem>

#include "keystore/softkey.h"

int main() {
    namespace fs = std::filesystem;
    soft_handle h{};
    if (softkey::deriveMasterKey(softkey::kDefaultPassphrase, h.master_key) != 0) return 2;
    h.refs = 1;
    FILE *ready = std::fopen("ready", "wb");
    if (!ready) return 3;
    std::fclose(ready);
    while (!fs::exists("go")) {
        // Polled without sleeping, so that generation starts the moment the file appears.
    }
    return softkey::generateKeypairs(&h, "k") == 0 ? 0 : 1;
}

// The program the crash test kills: in its working directory it announces itself with the file
// "ready", waits for the file "go", then generates a new pair for the index "k" under the default
// pass phrase. The wait keeps process start-up out of the moments the kills are spread over.
#include <cstdio>
#include <filesystem>

#include "keystore/softkey.h"

int main() {
    namespace fs = std::filesystem;
    soft_handle h{};
    if (softkey::deriveMasterKey(softkey::kDefaultPassphrase, h.master_key) != 0) return 2;
    h.refs = 1;
    // A process's first generation also loads OpenSSL's configuration and seeds its random
    // generator, which takes longer than a generation itself: that is done on an index of its own
    // before the announcement, so that the kill falls within the generation that counts.
    if (softkey::generateKeypairs(&h, "warm") != 0) return 4;
    FILE *ready = std::fopen("ready", "wb");
    if (!ready) return 3;
    std::fclose(ready);
    while (!fs::exists("go")) {
        // Polled without sleeping, so that generation starts the moment the file appears.
    }
    return softkey::generateKeypairs(&h, "k") == 0 ? 0 : 1;
}

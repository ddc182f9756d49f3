// The linkfront program: runs the front-server emulator until SIGINT or SIGTERM (Ctrl+C or
// Ctrl+Break on Windows).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "front.h"
#include "platform/atomic_file.h"
#include "platform/stop_request.h"

namespace {

const char kUsage[] =
    "usage: linkfront [options]\n"
    "Emulates an exchange front server for the trading-link library: accepts sessions, echoes\n"
    "every message with its type and body, and answers heartbeats.\n"
    "\n"
    "  --host ADDR        IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N           TCP port (default 0: any free port)\n"
    "  --port-file FILE   write the port to FILE once ready\n"
    "  --refuse           hold the port without listening, so every connect is refused\n"
    "  --silent           accept sessions and read them, but never answer anything\n"
    "  --close-after N    end each session after echoing N messages\n"
    "  --quiet            print nothing once ready\n"
    "  --help             this text\n"
    "\n"
    "Prints 'linkfront listening on ADDR:PORT' (or 'linkfront refusing on ADDR:PORT') when ready;\n"
    "stops on SIGINT or SIGTERM.\n";

// Accepts only a whole decimal string without overflow and not above max. A leading '-' is
// refused, because strtoull would wrap "-1" to the largest value.
bool parseNumber(const char *text, unsigned long long max, unsigned long long &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && out <= max && text[0] != '-';
}

}  // namespace

// Exit status 2 means a usage error, 1 means the server could not start or the port file could not
// be written, and 0 means a normal stop.
int main(int argc, char **argv) {
    linkfront::Options options;
    std::string portFile;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument, or exits with status 2 if there is none.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "linkfront: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        unsigned long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            // The comma expression prints the message and then returns 2.
            if (!parseNumber(value(), 65535, n)) return std::fputs("linkfront: bad --port\n", stderr), 2;
            options.port = static_cast<uint16_t>(n);
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--refuse") {
            options.refuse = true;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--close-after") {
            // Zero is refused here because in Options it means never close.
            if (!parseNumber(value(), ~0ULL, n) || n == 0)
                return std::fputs("linkfront: bad --close-after\n", stderr), 2;
            options.closeAfter = n;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "linkfront: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }

    // Before the serving thread starts, so that the request reaches only the wait below.
    platform::catchStopRequest();

    // On the early returns below, front's destructor still calls stop.
    linkfront::Front front(options);
    std::string error;
    if (front.start(error) != 0) {
        std::fprintf(stderr, "linkfront: %s\n", error.c_str());
        return 1;
    }
    const std::string port = std::to_string(front.port());
    // Written only after start, so the file holds the bound port even with --port 0.
    if (!portFile.empty() && platform::replaceFileAtomically(portFile, std::string_view(port + "\n")) != 0) {
        std::fprintf(stderr, "linkfront: cannot write %s\n", portFile.c_str());
        return 1;
    }
    if (!quiet) {
        std::printf("linkfront %s on %s:%s\n", options.refuse ? "refusing" : "listening",
                    options.host.c_str(), port.c_str());
        // Flushed so a reader on a pipe sees the ready line at once, since stdout is not
        // line-buffered there.
        std::fflush(stdout);
    }
    // Blocks until SIGINT or SIGTERM arrives. Only then is the server stopped.
    platform::waitForStopRequest();
    front.stop();
    return 0;
}

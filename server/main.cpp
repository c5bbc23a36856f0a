// Korva3Server: runs in the foreground until SIGTERM or SIGINT.
//
//   Korva3Server [--bind ADDR] [--port N] [--data-dir DIR]
//
// Defaults: every address, port 5010, the executable's folder.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Service.h"
#include "server/db/ConfigDB.h"
#include "server/db/DBLogger.h"
#include "server/base/Logger.h"
#include "server/service/ServiceHost.h"

namespace {

const char kUsage[] = "usage: Korva3Server [--bind ADDR] [--port N] [--data-dir DIR]\n";

bool ParsePort(const char* text, int& port) {
    if (!text || !*text || std::strlen(text) > 5)
        return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    port = std::atoi(text);
    return port >= 1 && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the dispatcher takes these signals itself.
    Platform::BlockServiceSignals();

    Ravo::ServiceOptions options;
    std::string dataDir;
    bool dataDirGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option != "--bind" && option != "--port" && option != "--data-dir") {
            std::fprintf(stderr, "Korva3Server: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        }
        if (!value || !*value) {
            std::fprintf(stderr, "Korva3Server: %s needs a value\n%s", argv[i], kUsage);
            return 2;
        }
        ++i;
        if (option == "--bind") {
            options.bindAddress = value;
        } else if (option == "--port") {
            if (!ParsePort(value, options.port)) {
                std::fprintf(stderr, "Korva3Server: bad port '%s'\n%s", value, kUsage);
                return 2;
            }
        } else {
            dataDir = value;
            dataDirGiven = true;
        }
    }

    // The program folder: the path up to its last separator, or "" (stay where we are).
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    size_t cut = program.find_last_of("/\\");
    std::string programDir = cut == std::string::npos ? std::string() : program.substr(0, cut + 1);
    if (!dataDirGiven)
        dataDir = programDir;

    // The database files are bare names: they follow the working directory.
    Ravo::SetDBDirectory(programDir);
    if (!dataDir.empty()) {
        std::error_code error;
        std::filesystem::current_path(dataDir, error);
        if (error) {
            std::fprintf(stderr, "Korva3Server: cannot use data folder '%s': %s\n", dataDir.c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    Ravo::SetServiceOptions(options);

    Ravo::SetLogger(new Ravo::DBLogger);
    Ravo::Log1(Ravo::LogGroupService, "Starting service");

    Platform::ServiceTableEntry table[] = {{"Korva3Server", Ravo::ServiceMain}, {nullptr, nullptr}};
    bool dispatched = Platform::StartServiceCtrlDispatcher(table);
    Ravo::Log1(Ravo::LogGroupService, dispatched ? "Service started" : "Service start failure");

    Ravo::SetLogger(nullptr);  // closes log.db
    if (!dispatched)
        return 1;
    return Ravo::ServiceExitCode();
}

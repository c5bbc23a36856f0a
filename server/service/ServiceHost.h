// The service host: service main, control handler, the start and stop of the
// server and the one-second tick that drives the hourly statistics dump.
#pragma once

#include <cstdint>
#include <string>

namespace Ravo {

// Where the server listens and the limits of its clients; set before the
// dispatcher starts. A time of 0 means none.
struct ServiceOptions {
    std::string bindAddress;  // empty: every interface
    int port = 5010;
    unsigned statementTimeoutSeconds = 0;
    unsigned loginTimeoutSeconds = 30;
    unsigned idleTimeoutSeconds = 0;
    int maxConnections = 0;  // 0: no limit
    uint64_t answerLimitBytes = 536870912;  // the longest answer text of a query
};
void SetServiceOptions(const ServiceOptions& options);

void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(uint32_t control);
// True when the server runs.
bool ServerStart();
// Safe when no server exists.
void ServerStop();
// One second of the service loop.
void ServiceTick();

// What the process should end with: 0, or 1 when the server could not start
// (config.db unusable, or its port).
int ServiceExitCode();

// The one line on standard error for a database file the server cannot make
// or open: its absolute path and why.
void SayFileUnusable(const char* path, const std::string& why);

// Seconds counted since the last statistics dump.
int GetServiceTickCount();
// Replaces the one-second sleep of the tick (tests).
void SetServiceTickSleep(void (*sleep)(uint32_t milliseconds));

}  // namespace Ravo

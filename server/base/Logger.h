// Process-wide logging: one installed logger, one lock, a minimum level.
#pragma once

#include <cstdarg>
#include <cstdio>

#define RAVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace Ravo {

enum LogGroup {
    LogGroupConfigError = 100,
    LogGroupService = 200,
    LogGroupStatistics = 201,
    LogGroupTcpServer = 300,
    LogGroupTcpClient = 301,
    LogGroupRpcTrace = 302,
    LogGroupSql = 400,
    LogGroupStart = 501,
    LogGroupStop = 503,
    LogGroupStopEnd = 600,
};

class Logger {
public:
    virtual void Log(int level, int group, const char* format, va_list args) = 0;
    virtual ~Logger() = default;
};

// Appends "level:group:unixtime message" lines to a text file.
class FileLogger : public Logger {
public:
    explicit FileLogger(const char* path);  // path is not copied
    void Log(int level, int group, const char* format, va_list args) override;
    ~FileLogger() override;

private:
    const char* path;
    FILE* file;
};

// Prints "level:group message" lines on standard output.
class StdoutLogger : public Logger {
public:
    void Log(int level, int group, const char* format, va_list args) override;
};

// Defined by the program's choice at link time: `ravo_logging` writes the lines,
// `ravo_quiet` (the field client) drops them and wants none.
void LogWrite(int level, int group, const char* format, va_list args);
void LogAt(int level, int group, const char* format, ...) RAVO_PRINTF(3, 4);
void Log0(int group, const char* format, ...) RAVO_PRINTF(2, 3);
void Log1(int group, const char* format, ...) RAVO_PRINTF(2, 3);
void Log2(int group, const char* format, ...) RAVO_PRINTF(2, 3);
void Log3(int group, const char* format, ...) RAVO_PRINTF(2, 3);
void Log4(int group, const char* format, ...) RAVO_PRINTF(2, 3);
void LogError100(const char* text);
void SetLogger(Logger* logger);  // deletes the logger installed before
void SetLogLevel(int level);
int GetLogLevel();
// False when a line of this level would be dropped, so callers can skip
// building its text.
bool LogWanted(int level);
// A debug trace on Qt's debug output (not the logger).
void DebugTrace(const char* format, ...) RAVO_PRINTF(1, 2);


}  // namespace Ravo

/*
 * Routes every log call through LogWrite. LogWrite drops lines below the minimum level and passes
 * the rest, with their format and arguments, to the one installed Logger under a process-wide
 * lock. SetLogger swaps the installed logger and deletes the one it replaces; while none is
 * installed, wanted lines are dropped too. FileLogger appends timestamped lines and reopens its
 * file when opening or writing failed, while StdoutLogger prints to standard output. DebugTrace
 * bypasses all of this and goes to the platform debug output.
 */
#include "server/base/Logger.h"

#include <atomic>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/Mutex.h"
#include "server/base/UnixTime.h"

namespace Ravo {

namespace {

// Never destroyed: threads and static destructors may still log at exit.
Platform::CriticalSection& LogLock()
{
    static Platform::CriticalSection* lock = new Platform::CriticalSection;
    return *lock;
}

Logger* installedLogger = nullptr;
// Lines below this level are dropped: with the default of 1, Log0 lines go nowhere until
// SetLogLevel(0).
std::atomic<int> minimumLevel{1};

}  // namespace

void LogWrite(int level, int group, const char* format, va_list args)
{
    // A dropped line never waits for the lock.
    if (!LogWanted(level))
        return;
    // Held for the whole Log call, so lines from two threads do not mix and the logger cannot be
    // swapped partway through a line.
    std::lock_guard<Platform::CriticalSection> guard(LogLock());
    if (installedLogger)
        installedLogger->Log(level, group, format, args);
}

void LogAt(int level, int group, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWrite(level, group, format, args);
    va_end(args);
}

// Defines Log0 to Log4, each a variadic front end that passes its own fixed level to LogWrite.
#define RAVO_LOG_AT_LEVEL(name, level)              \
    void name(int group, const char* format, ...)   \
    {                                               \
        va_list args;                               \
        va_start(args, format);                     \
        LogWrite(level, group, format, args);       \
        va_end(args);                               \
    }

RAVO_LOG_AT_LEVEL(Log0, 0)
RAVO_LOG_AT_LEVEL(Log1, 1)
RAVO_LOG_AT_LEVEL(Log2, 2)
RAVO_LOG_AT_LEVEL(Log3, 3)
RAVO_LOG_AT_LEVEL(Log4, 4)

#undef RAVO_LOG_AT_LEVEL

void LogError100(const char* text)
{
    Log4(LogGroupConfigError, "%s", text);
}

void SetLogger(Logger* logger)
{
    Logger* previous;
    {
        // Swapped under the lock so no thread is inside the old logger's Log
        // when it goes; deleted outside it, as its destructor may count stats.
        std::lock_guard<Platform::CriticalSection> guard(LogLock());
        previous = installedLogger;
        installedLogger = logger;
    }
    // Installing the logger already in place must not delete it.
    if (previous != logger)
        delete previous;
}

void SetLogLevel(int level)
{
    minimumLevel.store(level, std::memory_order_relaxed);
}

bool LogWanted(int level)
{
    return level >= minimumLevel.load(std::memory_order_relaxed);
}

void DebugTrace(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // Text longer than 255 characters is cut; vsnprintf still ends the buffer with a terminator.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Platform::DebugLine(text);
}

int GetLogLevel()
{
    return minimumLevel.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------

FileLogger::FileLogger(const char* path) : path(path), file(nullptr)
{
    // A null path leaves the logger without a file, and Log then writes nothing.
    if (path)
        file = fopen(path, "a+");
}

FileLogger::~FileLogger()
{
    if (file)
        fclose(file);
}

void FileLogger::Log(int level, int group, const char* format, va_list args)
{
    if (!file) {
        // An open that failed before is tried again on each line.
        if (!path || !(file = fopen(path, "a+")))
            return;
    }
    const long now = static_cast<long>(GetUnixTime());
    // fprintf returns a negative count on a write error, which this test catches.
    if (fprintf(file, "%d:%d:%ld ", level, group, now) < 1) {
        // The stream broke (file removed, disk error): start a fresh one.
        fclose(file);
        file = fopen(path, "a+");
        if (!file)
            return;
        // The prefix is written again to the new stream; args has not been read yet, so vfprintf
        // below still takes it once.
        fprintf(file, "%d:%d:%ld ", level, group, now);
    }
    vfprintf(file, format, args);
    fputc('\n', file);
    // Flushed after each line, so the file holds every line logged so far.
    fflush(file);
}

void StdoutLogger::Log(int level, int group, const char* format, va_list args)
{
    // Lines on standard output carry no time stamp, unlike FileLogger's.
    printf("%d:%d ", level, group);
    vprintf(format, args);
    putchar('\n');
    fflush(stdout);
}

}  // namespace Ravo

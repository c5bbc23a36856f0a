// The field client's choice of the log and statistics functions: it writes no
// log lines or debug traces and keeps no statistics.
#include "server/base/Logger.h"
#include "server/base/StatCounter.h"

namespace Ravo {

void LogWrite(int, int, const char*, va_list) {}
void LogAt(int, int, const char*, ...) {}
void Log0(int, const char*, ...) {}
void Log1(int, const char*, ...) {}
void Log2(int, const char*, ...) {}
void Log3(int, const char*, ...) {}
void Log4(int, const char*, ...) {}
void LogError100(const char*) {}
void DebugTrace(const char*, ...) {}

void SetLogger(Logger* logger)
{
    delete logger;
}

void SetLogLevel(int) {}

int GetLogLevel()
{
    return 0;
}

bool LogWanted(int)
{
    return false;
}

void StatAdd(unsigned, uint32_t) {}
void StatSub(unsigned, uint32_t) {}
void StatJsonGet() {}
void StatJsonPut() {}
void StatMark(unsigned) {}
void StatMarkAt(unsigned, uint32_t) {}
void StatResetMarks() {}
void SetStatMemorySource(StatMemorySource) {}
void StatDump() {}

uint32_t StatGet(unsigned)
{
    return 0;
}

}  // namespace Ravo

#include "platform/SystemLog.h"

#include <mutex>

#include <syslog.h>

namespace Platform {

int SystemLogPriority(SystemLogType type) {
    switch (type) {
    case SystemLogType::Error: return LOG_ERR;
    case SystemLogType::Warning: return LOG_WARNING;
    case SystemLogType::Information: return LOG_INFO;
    case SystemLogType::Success: break;
    }
    return LOG_NOTICE;
}

void WriteSystemLog(const std::string& source, SystemLogType type, const std::string& message) {
    // openlog keeps the identifier's pointer: one entry at a time, closed after.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    openlog(source.c_str(), LOG_PID, LOG_DAEMON);
    syslog(SystemLogPriority(type), "%s", message.c_str());
    closelog();
}

}  // namespace Platform

// The system log (syslog; the journal collects it).
#pragma once

#include <string>

namespace Platform {

enum class SystemLogType { Success, Error, Warning, Information };

// The syslog priority of a type: Error LOG_ERR, Warning LOG_WARNING,
// Information LOG_INFO, Success LOG_NOTICE.
int SystemLogPriority(SystemLogType type);

// One entry, with `source` as the identifier, from facility daemon.
void WriteSystemLog(const std::string& source, SystemLogType type, const std::string& message);

}  // namespace Platform

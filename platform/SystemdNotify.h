// Telling systemd that a Type=notify service is ready.
#pragma once

namespace Platform {

// Sends READY=1 to the service manager. Does nothing (and returns false) when
// the process was not started by one, that is without NOTIFY_SOCKET.
bool NotifyServiceReady();

}  // namespace Platform

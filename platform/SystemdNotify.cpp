/*
 * Tells the service manager the service is ready through sd_notify; true only when the message was
 * sent.
 */
#include "platform/SystemdNotify.h"

#include <systemd/sd-daemon.h>

namespace Platform {

bool NotifyServiceReady()
{
    return sd_notify(0, "READY=1") > 0;
}

}  // namespace Platform

/*
 * Makes a fresh network namespace for the calling thread with unshare, then sets IFF_UP on its
 * loopback through interface ioctls on a datagram socket, with the errno text of the failing step
 * in *error.
 */
#include "tests/support/PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva_test {

bool EnterPrivateNetwork(std::string* error)
{
    if (unshare(CLONE_NEWNET) != 0) {
        if (error)
            *error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting IFF_UP keeps the others; a failed socket leaves up
    // false.
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up && error)
        *error = std::string("cannot bring loopback up: ") + std::strerror(errno);
    if (s >= 0)
        close(s);
    return up;
}

}  // namespace korva_test

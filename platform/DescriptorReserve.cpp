/*
 * Keeps `count` descriptors on /dev/null open until the process lets them go. Hold opens only the
 * ones still missing and, if any open fails, closes every one it holds. Release closes them all,
 * and the destructor calls it. HasRoom opens `more` probe descriptors, then closes them again.
 */
#include "platform/DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

DescriptorReserve::DescriptorReserve(int count) : count(count) {}

DescriptorReserve::~DescriptorReserve() { Release(); }

bool DescriptorReserve::Hold()
{
    while (static_cast<int>(held.size()) < count) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Release();
            return false;
        }
        held.push_back(fd);
    }
    return true;
}

void DescriptorReserve::Release()
{
    for (int fd : held)
        close(fd);
    held.clear();
}

bool DescriptorReserve::HasRoom(int more) const
{
    std::vector<int> probes;
    bool room = true;
    for (int i = 0; room && i < more; ++i) {
        // The probes stay open until the loop ends, so all `more` are in use at the same moment.
        // With the reserve held they are copies of its first descriptor; otherwise /dev/null is
        // opened.
        const int fd = held.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : fcntl(held[0], F_DUPFD_CLOEXEC, 0);
        room = fd >= 0;
        if (room)
            probes.push_back(fd);
    }
    for (int fd : probes)
        close(fd);
    return room;
}

}  // namespace Platform

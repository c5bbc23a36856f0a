// Descriptors held back, so that clients never take the last ones: what the
// process needs for itself (its log, the databases of clients it serves)
// can still be opened once clients have taken the rest.
#pragma once

#include <vector>

namespace Platform {

class DescriptorReserve {
public:
    explicit DescriptorReserve(int count);
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Takes the whole reserve (again); false, holding none, when the process
    // cannot open that many.
    bool Hold();
    // Lets the reserve go for the process to use.
    void Release();
    // Whether `more` descriptors could be opened now, beside the reserve.
    bool HasRoom(int more) const;

private:
    int count;
    std::vector<int> held;
};

}  // namespace Platform

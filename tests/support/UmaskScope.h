// A umask for the length of a scope: the files a test makes get the modes
// that a user's umask would give them.
#pragma once

#include <sys/stat.h>

namespace korva_test {

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

}  // namespace korva_test

// Collects what went wrong on a test's client threads: counts every fault
// and keeps the first few texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace korva_test {

class Faults {
public:
    explicit Faults(size_t kept = 20) : kept_(kept) {}

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock_);
        if (texts_.size() < kept_)
            texts_.push_back(what);
        ++count_;
    }
    int Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }
    std::string Text() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string out;
        for (const std::string& t : texts_)
            out += t + "\n";
        return out;
    }

private:
    const size_t kept_;
    std::mutex lock_;
    std::vector<std::string> texts_;
    int count_ = 0;
};

}  // namespace korva_test

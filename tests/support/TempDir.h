// A fresh, empty folder that is removed with everything in it when the object goes.
#pragma once

#include <memory>
#include <string>

class QTemporaryDir;

namespace korva_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool IsValid() const;
    const std::string& Path() const { return path_; }
    // Path of a file inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::string path_;
};

}  // namespace korva_test

/*
 * Makes the temporary folder under the system temp path; Path() stays empty when it could not be
 * made.
 */
#include "tests/support/TempDir.h"

#include <QDir>
#include <QTemporaryDir>

namespace korva_test {

TempDir::TempDir() : dir_(new QTemporaryDir(QDir::tempPath() + "/korva-XXXXXX")) {
    if (dir_->isValid())
        path_ = dir_->path().toStdString();
}

// Defined here, where QTemporaryDir is a complete type, so the unique_ptr can delete it and the
// folder goes with it.
TempDir::~TempDir() = default;

bool TempDir::IsValid() const { return dir_->isValid(); }

}  // namespace korva_test

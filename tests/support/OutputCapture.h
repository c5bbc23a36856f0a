// Everything the process writes to its standard output and error while a
// capture lives, at the descriptors: Qt's traces, the C library's and ours
// alike, and those of child processes that share them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QByteArray>

namespace korva_test {

class OutputCapture {
public:
    OutputCapture()
    {
        std::fflush(nullptr);
        char name[] = "/tmp/korva-output-XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        out_ = dup(1);
        err_ = dup(2);
        dup2(file_, 1);
        dup2(file_, 2);
    }
    ~OutputCapture() { Stop(); }
    QByteArray Stop()
    {
        if (file_ < 0)
            return text_;
        std::fflush(nullptr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
        lseek(file_, 0, SEEK_SET);
        char buffer[65536];
        ssize_t n;
        while ((n = read(file_, buffer, sizeof buffer)) > 0)
            text_.append(buffer, static_cast<int>(n));
        close(file_);
        file_ = -1;
        return text_;
    }

private:
    int file_ = -1;
    int out_ = -1;
    int err_ = -1;
    QByteArray text_;
};

}  // namespace korva_test

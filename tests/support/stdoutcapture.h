#pragma once
// Captures what the process writes to standard output while it lives (the console writes a
// few fixed lines there, and tests check them).

#include <QByteArray>
#include <QTemporaryFile>

class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();

    // Everything written so far (flushes first).
    QByteArray text();

private:
    QTemporaryFile file;
    int savedFd = -1;
};

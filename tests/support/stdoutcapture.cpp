/*
 * Redirects descriptor 1 to a temporary file and keeps a duplicate of the old one to restore
 * later; text reopens the file by name to read from its start.
 */
#include "stdoutcapture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    file.open();
    // Flushes first, so output buffered earlier goes to the real stdout and not into the file.
    std::fflush(stdout);
    savedFd = ::dup(STDOUT_FILENO);
    ::dup2(file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    ::dup2(savedFd, STDOUT_FILENO);
    ::close(savedFd);
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    QFile reader(file.fileName());
    reader.open(QIODevice::ReadOnly);
    return reader.readAll();
}

#include "serialport.h"

// Win32 serial port with overlapped I/O: reads, writes and the wait for bytes each have an
// OVERLAPPED record of their own, so the main thread may write while the reading thread waits.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // CancelIoEx, GetTickCount64
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

struct SerialPort::Platform
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED readOverlapped {};
    OVERLAPPED writeOverlapped {};
    OVERLAPPED waitOverlapped {};
    // Filled in by a pending WaitCommEvent, so it must outlive it.
    DWORD events = 0;
    bool waitPending = false;
    // Auto-reset: a wake() before the wait ends the next wait at once.
    HANDLE wakeEvent = nullptr;
    // Event waits that ended aborted, in a row: each one backs off longer before the next.
    int aborts = 0;
    // Once waits only ever end aborted, the queue is looked at instead: looks so far, and the pause
    // before the next (short again after bytes).
    unsigned looks = 0;
    DWORD lookPause = 10;
};

namespace {

// How long one byte may wait for the line before the rest of a write is given up. The driver's own
// write time-out (5000 ms) is longer, so this is the limit that counts.
const DWORD writeWaitMs = 1000;
// A read asks only for bytes already queued, so it completes at once; this bounds a driver that
// still leaves it pending.
const DWORD readWaitMs = 1000;
// Waits that end aborted in a row before the queue is looked at instead, and how many looks (of up
// to 250 ms) go by before a wait is tried again.
const int abortsBeforeLooking = 6;
const unsigned waitRetryLooks = 16;

std::string systemMessage(DWORD code)
{
    char *text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '
                                || message.back() == '.'))
        message.pop_back();
    return message;
}

std::string openError(DWORD code, const std::string &device)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "busy: " + device + " is held by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return device + ": no such port";
    default:
        return device + ": " + systemMessage(code);
    }
}

// "COM12" and "com3" become "\\.\COM12": without the device namespace only COM1-COM9 open.
std::string win32Name(const std::string &device)
{
    const bool bareCom = device.size() > 3 && std::toupper(static_cast<unsigned char>(device[0])) == 'C'
                         && std::toupper(static_cast<unsigned char>(device[1])) == 'O'
                         && std::toupper(static_cast<unsigned char>(device[2])) == 'M'
                         && device.find_first_not_of("0123456789", 3) == std::string::npos;
    return bareCom ? "\\\\.\\COM" + device.substr(3) : device;
}

// A removed USB adapter fails every call on its handle; this query never fails on a present one.
bool present(HANDLE handle, DWORD *queued = nullptr)
{
    DWORD errors = 0;
    COMSTAT status {};
    if (!ClearCommError(handle, &errors, &status))
        return false;
    if (queued)
        *queued = status.cbInQue;
    return true;
}

// Waits for an overlapped operation that was left pending; cancels it after limitMs. Either way the
// operation has ended when this returns, so its buffer and OVERLAPPED may be reused.
bool finish(HANDLE handle, OVERLAPPED &overlapped, DWORD limitMs, DWORD &transferred)
{
    if (WaitForSingleObject(overlapped.hEvent, limitMs) != WAIT_OBJECT_0)
        CancelIoEx(handle, &overlapped);
    return GetOverlappedResult(handle, &overlapped, &transferred, TRUE) && transferred > 0;
}

} // namespace

SerialPort::SerialPort()
    : platform(new Platform)
{
    platform->wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

SerialPort::~SerialPort()
{
    close();
    if (platform->wakeEvent)
        CloseHandle(platform->wakeEvent);
    delete platform;
}

std::string SerialPort::deviceName(int portNumber)
{
    return "\\\\.\\COM" + std::to_string(portNumber);
}

std::vector<SerialPort::Found> SerialPort::list()
{
    std::vector<Found> found;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return found;
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD nameLength = sizeof valueName;
        BYTE data[64];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type, data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataLength] = 0;
        std::string name(reinterpret_cast<char *>(data));
        while (!name.empty() && name.back() == '\0')
            name.pop_back();
        if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0)
            continue;
        const int number = std::atoi(name.c_str() + 3);
        if (number < 1)
            continue;
        found.push_back({"COM" + std::to_string(number), deviceName(number), number, ""});
    }
    RegCloseKey(key);
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.number < b.number; });
    return found;
}

// Windows names no lasting identity for a COM port here; the operator's choice stands in.
std::string SerialPort::identityOf(const std::string &, const std::string &)
{
    return std::string();
}

bool SerialPort::open(int portNumber, int baudRate)
{
    return openPath(deviceName(portNumber), baudRate);
}

bool SerialPort::openPath(const std::string &device, int baudRate)
{
    if (openFlag)
        return true;
    if (baudRate <= 0) {
        problem = "unsupported speed " + std::to_string(baudRate);
        return false;
    }
    const std::string name = win32Name(device);
    // No sharing: a port another program has open fails here with "access denied".
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        problem = openError(GetLastError(), device);
        return false;
    }

    Platform &p = *platform;
    p.readOverlapped = OVERLAPPED {};
    p.writeOverlapped = OVERLAPPED {};
    p.waitOverlapped = OVERLAPPED {};
    p.waitPending = false;
    // Another device may be behind the name now: its waits get their own chance.
    p.aborts = 0;
    p.looks = 0;
    p.lookPause = 10;
    p.readOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.writeOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p.waitOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Reads return at once with what is queued; a write may take up to 5 s in the driver.
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = 5000;

    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    bool ok = p.readOverlapped.hEvent && p.writeOverlapped.hEvent && p.waitOverlapped.hEvent
              && SetCommTimeouts(handle, &timeouts) && GetCommState(handle, &dcb)
              // Only what the wait for bytes needs: received bytes, and line errors to clear.
              && SetCommMask(handle, EV_RXCHAR | EV_ERR)
              && PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (ok) {
        dcb.BaudRate = DWORD(baudRate);
        dcb.ByteSize = 8;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        dcb.XonLim = 256;
        dcb.XoffLim = 256;
        dcb.EofChar = 0x1A;
        // Vote frames carry any byte value, zeros included: a binary line with no flow control,
        // whatever a previous program left behind (XON/XOFF would swallow 0x11/0x13, fNull the
        // zeros, and CTS/DSR flow control would stall writes with RTS off). Parity and stop bits
        // stay as the port has them.
        dcb.fBinary = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        ok = SetCommState(handle, &dcb) && SetupComm(handle, 1024, 512);
    }
    if (!ok) {
        problem = device + ": line setup failed: " + systemMessage(GetLastError());
        for (OVERLAPPED *o : {&p.readOverlapped, &p.writeOverlapped, &p.waitOverlapped}) {
            if (o->hEvent)
                CloseHandle(o->hEvent);
            o->hEvent = nullptr;
        }
        CloseHandle(handle);
        return false;
    }
    p.handle = handle;
    problem.clear();
    latencyNote.clear(); // an adapter's latency timer is a driver setting on this platform
    lostFlag = false;
    openFlag = true;
    return true;
}

bool SerialPort::close()
{
    Platform &p = *platform;
    if (openFlag && p.handle != INVALID_HANDLE_VALUE) {
        if (p.waitPending) {
            // A zero mask ends a pending WaitCommEvent; its record must be idle before it goes.
            SetCommMask(p.handle, 0);
            DWORD ignored = 0;
            finish(p.handle, p.waitOverlapped, 1000, ignored);
            p.waitPending = false;
        }
        CloseHandle(p.handle);
        for (OVERLAPPED *o : {&p.readOverlapped, &p.writeOverlapped, &p.waitOverlapped}) {
            if (o->hEvent)
                CloseHandle(o->hEvent);
            o->hEvent = nullptr;
        }
    }
    p.handle = INVALID_HANDLE_VALUE;
    openFlag = false;
    return true;
}

int SerialPort::write(const unsigned char *data, int length)
{
    Platform &p = *platform;
    if (!openFlag || length <= 0 || lostFlag)
        return 0;
    // One write per byte, each allowed a second, as the receivers have always been driven.
    int sent = 0;
    for (; sent < length; ++sent) {
        DWORD written = 0;
        if (WriteFile(p.handle, data + sent, 1, &written, &p.writeOverlapped)) {
            if (written == 1)
                continue;
            break;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            if (!present(p.handle))
                lostFlag = true;
            break;
        }
        if (!finish(p.handle, p.writeOverlapped, writeWaitMs, written))
            break;
    }
    return sent;
}

int SerialPort::bytesWaiting()
{
    DWORD queued = 0;
    if (!openFlag || lostFlag)
        return 0;
    if (!present(platform->handle, &queued)) {
        lostFlag = true;
        return 0;
    }
    return int(queued);
}

int SerialPort::read(unsigned char *buffer, int capacity)
{
    Platform &p = *platform;
    if (!openFlag || capacity <= 0)
        return 0;
    const int queued = bytesWaiting();
    if (queued <= 0)
        return 0;
    // Asking for no more than is queued keeps the read from waiting for more.
    const DWORD wanted = DWORD(queued < capacity ? queued : capacity);
    DWORD got = 0;
    if (ReadFile(p.handle, buffer, wanted, &got, &p.readOverlapped))
        return int(got);
    if (GetLastError() != ERROR_IO_PENDING) {
        if (!present(p.handle))
            lostFlag = true;
        return 0;
    }
    return finish(p.handle, p.readOverlapped, readWaitMs, got) ? int(got) : 0;
}

SerialPort::Wait SerialPort::waitForBytes(int timeoutMs)
{
    Platform &p = *platform;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs < 0 ? 0 : timeoutMs);
    auto remaining = [&]() -> DWORD {
        if (timeoutMs < 0)
            return INFINITE;
        const ULONGLONG now = GetTickCount64();
        return now >= deadline ? 0 : DWORD(deadline - now);
    };
    if (!openFlag)
        return WaitForSingleObject(p.wakeEvent, remaining()) == WAIT_OBJECT_0 ? Wait::Woken : Wait::Closed;

    int quickEvents = 0;
    for (;;) {
        if (WaitForSingleObject(p.wakeEvent, 0) == WAIT_OBJECT_0)
            return Wait::Woken;
        if (bytesWaiting() > 0) {
            p.lookPause = 10;
            return Wait::Bytes;
        }
        if (lostFlag)
            return Wait::Lost;
        if (!p.waitPending && p.aborts >= abortsBeforeLooking && ++p.looks % waitRetryLooks != 0) {
            // Waits end aborted every time (Wine on a pseudo-terminal starts a thread for each one):
            // look at the queue after a pause instead, which costs one status call. A wait is tried
            // again now and then, in case the driver recovered.
            const DWORD pause = p.lookPause;
            p.lookPause = pause * 2 > 250 ? 250 : pause * 2;
            if (WaitForSingleObject(p.wakeEvent, remaining() < pause ? remaining() : pause) == WAIT_OBJECT_0)
                return Wait::Woken;
            if (remaining() == 0 && bytesWaiting() == 0)
                return lostFlag ? Wait::Lost : Wait::Timeout;
            continue;
        }
        if (!p.waitPending) {
            p.events = 0;
            if (WaitCommEvent(p.handle, &p.events, &p.waitOverlapped)) {
                // An event was already there (bytes read since, or a line error): look again, but a
                // driver that keeps reporting events without bytes must not make this spin.
                if (++quickEvents > 2 && WaitForSingleObject(p.wakeEvent, remaining() < 10 ? remaining() : 10)
                                             == WAIT_OBJECT_0)
                    return Wait::Woken;
                if (remaining() == 0)
                    return Wait::Timeout;
                continue;
            }
            if (GetLastError() != ERROR_IO_PENDING) {
                if (!present(p.handle)) {
                    lostFlag = true;
                    return Wait::Lost;
                }
                // No event wait on this driver: look again after a short pause.
                if (WaitForSingleObject(p.wakeEvent, remaining() < 10 ? remaining() : 10) == WAIT_OBJECT_0)
                    return Wait::Woken;
                if (remaining() == 0)
                    return Wait::Timeout;
                continue;
            }
            p.waitPending = true;
            // Bytes that came between the look at the queue and the start of the wait.
            if (bytesWaiting() > 0)
                return Wait::Bytes;
        }
        const HANDLE handles[2] = {p.wakeEvent, p.waitOverlapped.hEvent};
        switch (WaitForMultipleObjects(2, handles, FALSE, remaining())) {
        case WAIT_OBJECT_0:
            return Wait::Woken;
        case WAIT_OBJECT_0 + 1: {
            DWORD ignored = 0;
            p.waitPending = false;
            const bool ended = GetOverlappedResult(p.handle, &p.waitOverlapped, &ignored, FALSE);
            const DWORD why = ended ? 0 : GetLastError();
            if (!ended && !present(p.handle)) {
                lostFlag = true;
                return Wait::Lost;
            }
            if (!ended && why == ERROR_OPERATION_ABORTED) {
                // Some drivers (and Wine on an idle line) end every wait this way: waiting again at
                // once would spin. Back off 10, 20, 40 ... up to 250 ms; bytes are looked for after
                // each, and a reader that was late stamps them as the framer says.
                ++p.aborts;
                const DWORD pause = p.aborts >= abortsBeforeLooking ? 250 : DWORD(10) << (p.aborts - 1);
                if (WaitForSingleObject(p.wakeEvent, remaining() < pause ? remaining() : pause) == WAIT_OBJECT_0)
                    return Wait::Woken;
            } else {
                p.aborts = 0;
            }
            if (remaining() == 0 && bytesWaiting() == 0)
                return lostFlag ? Wait::Lost : Wait::Timeout;
            break; // look at the queue again
        }
        case WAIT_TIMEOUT:
            return Wait::Timeout;
        default:
            return present(p.handle) ? Wait::Timeout : (lostFlag = true, Wait::Lost);
        }
    }
}

void SerialPort::wake()
{
    if (platform->wakeEvent)
        SetEvent(platform->wakeEvent);
}

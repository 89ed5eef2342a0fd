#pragma once
// A receiver's serial port, without Qt: exclusive open by port number or by name, a raw 115200 8-bit
// line, reads that return at once with what is queued, and a wait for bytes that another thread can
// end early (wake) and that tells when the device went away.
//
// Threads: open/openPath/close on one thread at a time, never during a read or wait; the reading
// thread calls bytesWaiting/read/waitForBytes while another thread may write; wake() from any thread.
//
// Platform code: serialport_posix.cpp, serialport_win.cpp. On POSIX, port n is
// $QUORIX_SERIAL_DIR/COM<n> when that variable is set, else /dev/ttyUSB<n>, else /dev/ttyACM<n>.

#include <atomic>
#include <string>
#include <vector>

class SerialPort
{
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // True when the port is open and configured, also when it already was.
    bool open(int portNumber, int baudRate);
    bool openPath(const std::string &device, int baudRate);
    // Always true.
    bool close();
    // Bytes written (0 when closed, the length is not positive, or the line takes nothing for a second).
    int write(const unsigned char *data, int length);
    // Bytes in the input queue; 0 when the port is closed.
    int bytesWaiting();
    // Bytes placed in the buffer (at most capacity); 0 when none or on failure. Never waits.
    int read(unsigned char *buffer, int capacity);

    enum class Wait { Bytes, Timeout, Woken, Lost, Closed };
    // Blocks until bytes are waiting, the device is lost, wake() is called, or timeoutMs passes
    // (negative: no limit). A wake() that came before the call ends the next wait at once.
    Wait waitForBytes(int timeoutMs);
    void wake();

    bool isOpen() const { return openFlag; }
    // The device went away (unplugged, far end closed); stays set until the next open.
    bool isLost() const { return lostFlag; }
    // Why the last open failed: "busy: ..." when another program holds the port, else the system's words.
    const std::string &lastError() const { return problem; }
    // What became of the low-latency request at the last open (empty where it does not apply).
    const std::string &lowLatencyNote() const { return latencyNote; }

    static std::string deviceName(int portNumber);

    // A serial port the system knows of. name: what a user or the setting names it by (COM3,
    // /dev/serial/by-id/...); number: its port number, or -1; identity: what stays the same when the
    // device comes back under another name (the by-id name, with its USB serial number), or empty.
    struct Found
    {
        std::string name;
        std::string device;
        int number;
        std::string identity;
    };
    // Linux: $QUORIX_SERIAL_DIR/COM<n> when that is set, else /dev/serial/by-id first, then
    // ttyUSB/ttyACM devices that have no by-id name. Windows: the SERIALCOMM registry key, COM1 up.
    static std::vector<Found> list();
    // The identity of a device name as list() gives it (empty when there is none). Linux: the by-id
    // name; for a ttyUSB/ttyACM device without one, its USB vendor, product, serial number and
    // interface read from sysfs (under sysRoot), when the device has a serial number.
    static std::string identityOf(const std::string &device, const std::string &sysRoot = "/sys");

private:
    struct Platform;
    Platform *platform;
    bool openFlag = false;
    std::atomic<bool> lostFlag {false};
    std::string problem;
    std::string latencyNote;
};

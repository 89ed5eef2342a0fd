#pragma once
// A receiver's serial port: exclusive open by port number, 115200 8-bit lines, reads that
// return at once with what is queued. Failures show only in the results; nothing is logged.
//
// Threads: open/close on the main thread while no polling thread uses the object; afterwards
// the polling thread calls bytesWaiting/read while the main thread calls write.
//
// The platform code lives in serialport_<platform>.cpp. On POSIX, port n is the device
// $QUORIX_SERIAL_DIR/COM<n> when that variable is set, else /dev/ttyUSB<n>, else /dev/ttyACM<n>.

#include <QString>

class SerialPort
{
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // True when the port is open and configured, also when it already was.
    bool open(int portNumber, int baudRate);
    // Always true.
    bool close();
    // Always true; a byte the line does not take within a second is dropped.
    bool writeByte(unsigned char byte);
    // The length, or 0 when the port is closed or the length is not positive.
    int write(const unsigned char *data, int length);
    // Bytes in the input queue; 0 when the port is closed.
    int bytesWaiting();
    // Bytes placed in the buffer (at most capacity); 0 when none or on failure.
    int read(unsigned char *buffer, int capacity);
    // True when the port could be opened exclusively at this moment; touches no field.
    bool probe(int portNumber);

    // The device that port number n stands for on this machine.
    static QString deviceName(int portNumber);

private:
    int handle = -1;
    int isOpen = 0;
};

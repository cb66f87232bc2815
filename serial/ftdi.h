// The FTDI serial port: a USB-serial converter driven through the D2XX library, found by the
// COM port number named in the host's command-line option "p", with its latency timer at 0 ms.
#pragma once

#include <cstdint>
#include <string>

#include "link/icomport.h"
#include "plugin/kernel.h"
#include "serial/ftdiLoadlib.h"

class FtdiPort : public IComPort {
  public:
    // No device and no library until CheckValid.
    FtdiPort() = default;
    ~FtdiPort() override;

    FtdiPort(const FtdiPort&) = delete;
    FtdiPort& operator=(const FtdiPort&) = delete;

    // The probe: closes a device still held, takes this port's hold on the library (loading
    // it unless a complete load is held already) and opens the converter whose COM port is the
    // one the host's option "p" names. Throws SblException (SBL_PLUGIN_NOT_FOUND) when the
    // host has no command-line parser. Whatever it answers, the hold lasts until Close.
    bool CheckValid(pugg::Kernel& kernel);
    // The text of the option "p" before its first comma; empty when the option is absent.
    std::string GetPort(pugg::Kernel& kernel) const;
    // Opens the first attached converter presented as exactly `wanted` ("com" and the port
    // number, case-sensitive) and keeps it; every other converter opened is closed again.
    bool FindPort(std::string wanted);

    // Sets the latency timer to 0 ms on the device the probe opened; the names are not used.
    bool Init(const std::string& port, const std::string& extra) override;
    // Without a device these answer false at once, leaving their out-counts untouched.
    bool Write(unsigned char const* data, uint32_t length, unsigned int* sent) const override;
    bool Read(unsigned char* data, uint32_t length, unsigned int* received) const override;
    bool Purge() const override;
    // Closes the device when one is held and gives up this port's hold on the library, which
    // is unloaded when no other port holds it; always true.
    bool Close() override;
    // Read and write time-outs both; a value the device already holds is not sent again.
    bool SetTimeout(uint32_t milliseconds) override;
    bool SetBaudRate(uint32_t rate) const override;
    // "E" even, "O" odd, anything else no parity; 2 stop bits, or else 1.
    bool SetMode(uint32_t byteSize, uint32_t parity, uint32_t stopBits) const override;
    bool IsLowLatency() const override;

  private:
    static ftdi::Handle noDevice() { return reinterpret_cast<ftdi::Handle>(intptr_t{-1}); }
    bool isOpen() const { return handle != noDevice(); }
    void closeDevice();
    bool holdLibrary();
    void releaseLibrary();

    ftdi::Handle handle = noDevice();
    // Whether this port counts among the holders of the process-wide library (ftdi.cpp).
    bool holdsLibrary = false;
    // Whether the open device holds `timeout`, so SetTimeout with that value needs no call.
    // A new device starts without, as does a device whose programming failed.
    bool timeoutProgrammed = false;
};

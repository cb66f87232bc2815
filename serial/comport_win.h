// The Win32 serial port: a COM port driven through the Windows communications API, in raw
// 8-bit mode without flow control, tracing data and settings to the host's sink.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "link/icomport.h"
#include "plugin/kernel.h"

class ComPort : public IComPort {
  public:
    using AdapterMap = std::unordered_map<std::string, adapter_props_t>;

    explicit ComPort(pugg::Kernel& kernel);
    ~ComPort() override;

    bool Init(const std::string& port, const std::string& extra) override;
    bool Write(unsigned char const* data, uint32_t length, unsigned int* sent) const override;
    bool Read(unsigned char* data, uint32_t length, unsigned int* received) const override;
    bool Purge() const override;
    bool Close() override;
    bool SetTimeout(uint32_t milliseconds) override;
    // Runs adapter discovery and answers the address of the adapter map.
    void* Query(void*) override;
    bool SetBaudRate(uint32_t rate) const override;
    bool SetMode(uint32_t byteSize, uint32_t parity, uint32_t stopBits) const override;
    bool IsLowLatency() const override;

    void printBaudrate(const uint64_t& rate, const bool& ok) const;
    void printParity(const uint8_t& parity, const bool& ok) const;
    void printTimeout(uint32_t milliseconds, const bool& ok) const;

    // Runs the device query again and adds the adapters not seen before.
    AdapterMap& CreateAdaptersList();
    AdapterMap& GetAdapterList();

  private:
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    void trace(const char* prefix, const std::string& number) const;

    HANDLE handle = INVALID_HANDLE_VALUE;
    AdapterMap adapterList;
    // Whether `timeout` has been set on the handle held now (or on the closed port), so a
    // SetTimeout with the same value needs no system call. A new handle starts without.
    bool timeoutRecorded = false;
};

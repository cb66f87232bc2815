#include "serial/comport_win.h"

#include "common/utils.h"

namespace {

// Abort pending transfers and discard both queues.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// A read ends early when, after its first byte, the line stays silent this long.
constexpr DWORD kInterByteTimeoutMs = 200;

// Raw 8N1 transfer: no flow control of any kind, DTR and RTS off, nothing filtered.
// Rate and parity stay as the driver has them.
void makeRaw(DCB& dcb) {
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
}

// Byte size as given; "E" even and "N" none, any other letter odd; 1 stop bit or else 2.
void setFrame(DCB& dcb, uint32_t byteSize, uint32_t parity, uint32_t stopBits) {
    dcb.ByteSize = static_cast<BYTE>(byteSize);
    dcb.StopBits = stopBits == 1 ? ONESTOPBIT : TWOSTOPBITS;
    dcb.Parity = parity == 'E' ? EVENPARITY : parity == 'N' ? NOPARITY : ODDPARITY;
    dcb.fParity = TRUE;
}

// A read ends when its count is complete, after `total` ms (never when 0), or on a gap
// between two bytes. Writes have no time-out.
COMMTIMEOUTS readTimeouts(uint32_t total) {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = kInterByteTimeoutMs;
    timeouts.ReadTotalTimeoutConstant = total;
    return timeouts;
}

bool readState(HANDLE handle, DCB& dcb) {
    dcb = {};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle, &dcb) != 0;
}

}  // namespace

ComPort::ComPort(pugg::Kernel&) {}

ComPort::~ComPort() {
    Close();
}

bool ComPort::Init(const std::string& port, const std::string&) {
    Close();
    handle = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    if (!isOpen()) {
        return false;
    }
    timeoutRecorded = false;
    DCB dcb;
    if (!readState(handle, dcb)) {
        Close();
        return false;
    }
    makeRaw(dcb);
    if (!SetCommState(handle, &dcb)) {
        Close();
        return false;
    }
    SetTimeout(0);  // on failure it has closed the port, and the purge below fails
    if (!PurgeComm(handle, kPurgeAll)) {
        Close();
        return false;
    }
    const bool ok = true;
    printBaudrate(dcb.BaudRate, ok);
    printParity(dcb.Parity, ok);
    return true;
}

bool ComPort::Write(unsigned char const* data, uint32_t length, unsigned int* sent) const {
    *sent = 0;
    while (length != 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data + *sent, length, &written, nullptr) || written == 0) {
            return false;  // a write that takes nothing would repeat for ever
        }
        length -= written;
        *sent += written;
    }
    if (logger != nullptr) {
        logger->LogBytes("st:", data, *sent);
    }
    return true;
}

bool ComPort::Read(unsigned char* data, uint32_t length, unsigned int* received) const {
    *received = 0;
    DWORD delivered = 0;
    do {
        delivered = 0;
        if (!ReadFile(handle, data + *received, length, &delivered, nullptr)) {
            return false;
        }
        length -= delivered;
        *received += delivered;
    } while (delivered != 0 && length != 0);
    if (logger != nullptr) {
        logger->LogBytes("sr:", data, *received);
    }
    return true;
}

bool ComPort::Purge() const {
    return PurgeComm(handle, kPurgeAll) != 0;
}

bool ComPort::Close() {
    if (isOpen()) {
        CloseHandle(handle);
    }
    handle = INVALID_HANDLE_VALUE;
    return true;
}

bool ComPort::SetTimeout(uint32_t milliseconds) {
    if (!timeoutRecorded || GetTimeout() != milliseconds) {
        ILinkDriver::SetTimeout(milliseconds);
        timeoutRecorded = true;
        COMMTIMEOUTS timeouts = readTimeouts(milliseconds);
        if (!SetCommTimeouts(handle, &timeouts)) {
            printTimeout(milliseconds, false);
            Close();
            return false;
        }
    }
    printTimeout(milliseconds, true);
    return true;
}

bool ComPort::SetBaudRate(uint32_t rate) const {
    DCB dcb;
    if (!isOpen() || !readState(handle, dcb)) {
        return false;
    }
    dcb.BaudRate = rate;
    const bool ok = SetCommState(handle, &dcb) != 0;
    printBaudrate(rate, ok);
    return ok;
}

bool ComPort::SetMode(uint32_t byteSize, uint32_t parity, uint32_t stopBits) const {
    DCB dcb;
    if (!isOpen() || !readState(handle, dcb)) {
        return false;
    }
    setFrame(dcb, byteSize, parity, stopBits);
    const bool ok = SetCommState(handle, &dcb) != 0;
    printParity(dcb.Parity, ok);
    return ok;
}

bool ComPort::IsLowLatency() const {
    return false;
}

void ComPort::printBaudrate(const uint64_t& rate, const bool& ok) const {
    if (logger != nullptr) {
        trace(ok ? "s: set baudrate to " : "s: failed to set baudrate to ", std::to_string(rate));
    }
}

void ComPort::printParity(const uint8_t& parity, const bool& ok) const {
    if (logger != nullptr) {
        trace(ok ? "s: set parity to " : "s: failed set parity to ",
              std::to_string(static_cast<unsigned>(parity)));
    }
}

void ComPort::printTimeout(uint32_t milliseconds, const bool& ok) const {
    if (logger != nullptr) {
        trace(ok ? "s: set timeout to " : "s: failed to set timeout to ",
              std::to_string(static_cast<int32_t>(milliseconds)));
    }
}

void ComPort::trace(const char* prefix, const std::string& number) const {
    logger->LogMessage(prefix + number);
}

// Adapter discovery: the Plug-and-Play devices whose name holds a COM port, as PowerShell lists
// them one name per line, e.g. "USB Serial Port (COM3)".

namespace {

const char kAdapterQuery[] =
    "powershell.exe -Command "
    "\"& {Get-CimInstance  win32_pnpentity | ? name -match 'com\\d' | Select-Object Name}\"";

// With this variable present the command processor does not look for a program in the current
// directory before PATH, so a powershell.exe planted there cannot run with the host's rights.
const char kNoCurrentDirectorySearch[] = "NoDefaultCurrentDirectoryInExePath";

// Sets one variable of the process environment for the object's lifetime, then puts back its
// earlier value, or its absence.
class TemporaryEnvironmentVariable {
  public:
    TemporaryEnvironmentVariable(const char* name, const char* value)
        : name_(name), hadValue_(read(name, earlier_)) {
        SetEnvironmentVariableA(name, value);
    }
    ~TemporaryEnvironmentVariable() {
        SetEnvironmentVariableA(name_, hadValue_ ? earlier_.c_str() : nullptr);
    }
    TemporaryEnvironmentVariable(const TemporaryEnvironmentVariable&) = delete;
    TemporaryEnvironmentVariable& operator=(const TemporaryEnvironmentVariable&) = delete;

  private:
    // False when the variable is absent; an empty value is present.
    static bool read(const char* name, std::string& value) {
        SetLastError(ERROR_SUCCESS);
        DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
        if (size == 0) {
            return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        }
        value.assign(size, '\0');
        value.resize(GetEnvironmentVariableA(name, &value[0], size));
        return true;
    }

    const char* name_;
    std::string earlier_;
    bool hadValue_;
};

// PowerShell writes into the pipe in the console's output code page: the OEM code page when
// this process has no console (the command processor then gets a console of its own).
UINT pipeCodePage() {
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetOEMCP();
}

// The text re-encoded from the given code page into the ANSI code page, the code page of every
// text of the host. A character without an ANSI form becomes the system's default character
// (no look-alike substitute). Text that cannot be converted stays as it is.
std::string toAnsi(const std::string& text, UINT codePage) {
    if (text.empty() || codePage == GetACP()) {
        return text;
    }
    const int length = static_cast<int>(text.size());
    const int wideLength = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (wideLength == 0) {
        return text;
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], wideLength);
    const int ansiLength = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                               wideLength, nullptr, 0, nullptr, nullptr);
    if (ansiLength == 0) {
        return text;
    }
    std::string ansi(static_cast<size_t>(ansiLength), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, &ansi[0], ansiLength,
                        nullptr, nullptr);
    return ansi;
}

// Reads "Description (COMn)" into an adapter; false for a line without a port part.
bool parseAdapterLine(const std::string& line, IComPort::adapter_props_t& adapter) {
    const size_t open = line.find("(COM");
    if (open == std::string::npos) {
        return false;
    }
    const size_t close = line.find(')', open);
    if (close == std::string::npos) {
        return false;
    }
    adapter.description = open < 2 ? std::string() : line.substr(0, open - 1);
    adapter.port = line.substr(open + 1, close - open - 1);
    return true;
}

std::string runAdapterQuery() {
    TemporaryEnvironmentVariable noCurrentDirectory(kNoCurrentDirectorySearch, "1");
    return SBL::exec(kAdapterQuery);
}

}  // namespace

void* ComPort::Query(void*) {
    return &CreateAdaptersList();
}

ComPort::AdapterMap& ComPort::CreateAdaptersList() {
    const std::string output = runAdapterQuery();
    const UINT codePage = pipeCodePage();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        adapter_props_t adapter;
        if (parseAdapterLine(output.substr(start, end - start), adapter)) {
            adapter.description = toAnsi(adapter.description, codePage);
            adapterList.emplace(adapter.port, adapter);  // the first name seen for a port stays
        }
        start = end + 1;
    }
    return adapterList;
}

ComPort::AdapterMap& ComPort::GetAdapterList() {
    return adapterList;
}

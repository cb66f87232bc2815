// The exception types and status codes that cross the plug-in boundary.
#pragma once

#include <exception>

enum SBLSTATUS {
    SBL_INVALID_ARGUMENT = 1,  // option text without a number, or an unsupported rate
    SBL_NO_RESPONSE = 3,       // the target device does not answer
    SBL_FAILURE = 4,           // generic failure, e.g. a factory that yields no object
    SBL_PLUGIN_NOT_FOUND = 5,  // a plug-in the caller needs is not filed in the kernel
};

class SblException : public std::exception {
  public:
    SblException();
    explicit SblException(SBLSTATUS code);
    ~SblException() override;

    SBLSTATUS GetLastErrorCode();

  protected:
    SBLSTATUS errorCode;
};

// The target device does not answer.
class ResponseException : public SblException {
  public:
    ResponseException();
    ~ResponseException() override;

    const char* what() const noexcept override;
};

/*
 * Carries a status code through a throw; without an explicit code it is SBL_FAILURE.
 */
#include "common/sblexceptions.h"

SblException::SblException() : errorCode(SBL_FAILURE) {}

SblException::SblException(SBLSTATUS code) : errorCode(code) {}

SblException::~SblException() = default;

SBLSTATUS SblException::GetLastErrorCode() {
    return errorCode;
}

ResponseException::ResponseException() {
    // The base constructor has already stored SBL_FAILURE, so this assignment must replace it.
    errorCode = SBL_NO_RESPONSE;
}

ResponseException::~ResponseException() = default;

const char* ResponseException::what() const noexcept {
    return "Failure to establish communication with target device.\n";
}

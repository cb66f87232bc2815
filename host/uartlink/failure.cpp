/*
 * Turns a status code into text for messages; a value without a case of its own falls past the
 * switch and is shown as its number.
 */
#include "host/uartlink/failure.h"

std::string statusName(SBLSTATUS status) {
    switch (status) {
        case SBL_INVALID_ARGUMENT:
            return "SBL_INVALID_ARGUMENT";
        case SBL_NO_RESPONSE:
            return "SBL_NO_RESPONSE";
        case SBL_FAILURE:
            return "SBL_FAILURE";
        case SBL_PLUGIN_NOT_FOUND:
            return "SBL_PLUGIN_NOT_FOUND";
    }
    return "SBL status " + std::to_string(static_cast<int>(status));
}

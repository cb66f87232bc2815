/*
 * Upper-cases a port name byte by byte, replacing the stored one.
 */
#include "link/icomport.h"

#include <cctype>

void IComPort::SetName(std::string text) {
    name.clear();
    for (char c : text) {
        // A negative char would be undefined input for toupper.
        name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
}

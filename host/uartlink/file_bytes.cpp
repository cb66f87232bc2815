/*
 * Loads whole files into memory and cuts file names out of paths, turning a failed read into a
 * ToolFailure with the image exit code.
 */
#include "host/uartlink/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/utils.h"
#include "host/uartlink/failure.h"

std::vector<uint8_t> readFileBytes(const std::string& path) {
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    // Cleared first, so that an error left by an earlier call is not reported as the reason for
    // this one.
    errno = 0;
    const bool whole = SBL::GetImageContent(path.c_str(), &buffer, &size);
    const std::unique_ptr<unsigned char[]> owned(buffer);  // handed over after a short read too
    if (!whole) {
        const std::string why = errno != 0 ? std::strerror(errno) : "it could not be read whole";
        throw ToolFailure(kExitImage, "cannot read the image file " + path + ": " + why);
    }
    return std::vector<uint8_t>(owned.get(), owned.get() + size);
}

std::string fileNameOf(const std::string& path) {
    // "C:\fw\app.bin" gives "app.bin"; a path that ends in a separator gives an empty name.
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

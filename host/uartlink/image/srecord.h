// Motorola S-records: a header (S0), data at 16-, 24- or 32-bit addresses (S1, S2, S3), the
// count of data records so far (S5, S6), and the end with the entry address (S9, S8, S7).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/uartlink/memory_image.h"

// The image the file's records place; the end record's address is its entry. `file` names it in
// failures. Throws ToolFailure (image), with the file and line, for a bad checksum, a bad,
// reserved (S4) or unknown record, a count record that disagrees with the data records before
// it, a record after the end record, overlapping data, data beyond 32 bits, a file that nothing
// proves whole (truncated: no end record, nor a matching count record after the last data
// record, as srec_cat writes by default) and a file without data (empty).
MemoryImage readSRecords(const std::vector<uint8_t>& text, const std::string& file);

// The image as S-records, one line each ending in LF: an empty header, data records of up to
// 32 bytes with the narrowest addresses that reach every byte and the entry, and the end
// record of that width with the entry (0 where the image has none).
std::string writeSRecords(const MemoryImage& image);

// writeSRecords as the ImageWriter main hands the jobs.
class SRecordWriter : public ImageWriter {
  public:
    std::string write(const MemoryImage& image) const override { return writeSRecords(image); }
};

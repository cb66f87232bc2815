// Firmware image files and the CRC-8: SBL::FileExists, SBL::GetFileSize, SBL::GetImageContent
// and Crc, on real files in a directory of the test's own.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/utils.h"
#include "tests/support/temp_dir.h"

namespace {

// Bytes that text-mode reading would change or stop at (CR LF, Ctrl-Z, NUL), then noise.
std::string ImageBytes(size_t length) {
    std::string bytes("\r\n\x1a\0\xff", 5);
    std::mt19937 noise(7);
    while (bytes.size() < length) {
        bytes.push_back(static_cast<char>(noise()));
    }
    return bytes;
}

// The captured output of a call, both streams.
struct Printed {
    std::string out;
    std::string err;
};

template <typename Call>
Printed Capture(Call call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

#ifndef _WIN32
size_t OpenDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}
#endif

// Whether the call left the file closed: natively no descriptor is left over; on Windows the
// file can be deleted, which fails while the C run time holds it (it opens without delete
// sharing).
template <typename Call>
bool ClosedAfter(const std::string& path, Call call) {
#ifdef _WIN32
    call();
    std::error_code failed;
    return std::filesystem::remove(path, failed);
#else
    (void)path;
    const size_t before = OpenDescriptors();
    call();
    return OpenDescriptors() == before;
#endif
}

// A file of the given size that occupies no data blocks, or empty when one cannot be made.
std::string SparseFile(const TempDir& dir, uintmax_t size) {
    const std::string path = dir.Write("sparse.bin", "");
    std::error_code failed;
    std::filesystem::resize_file(path, size, failed);
    return failed ? std::string() : path;
}

class ImageFiles : public testing::Test {
  protected:
    TempDir dir;
    unsigned char untouchedByte = 0;
    unsigned char* buffer = &untouchedByte;
    uint32_t size = 77;

    struct Outcome {
        bool read = false;
        Printed printed;
        bool closed = false;
    };

    // SBL::GetImageContent into the fixture's out-parameters: its answer, what it printed and
    // whether it left the file closed.
    Outcome ReadImage(const std::string& path) {
        Outcome outcome;
        outcome.printed = Capture([&] {
            outcome.closed = ClosedAfter(
                path, [&] { outcome.read = SBL::GetImageContent(path.c_str(), &buffer, &size); });
        });
        return outcome;
    }

    void ExpectOutParametersUntouched() const {
        EXPECT_EQ(buffer, &untouchedByte);
        EXPECT_EQ(size, 77u);
    }
};

TEST_F(ImageFiles, FileExistsWhenTheFileOpens) {
    EXPECT_TRUE(SBL::FileExists(dir.Write("empty.bin", "").c_str()));
    const std::string path = dir.Write("image.bin", "x");
    EXPECT_TRUE(ClosedAfter(path, [&] { EXPECT_TRUE(SBL::FileExists(path.c_str())); }));
    EXPECT_FALSE(SBL::FileExists((dir.path() / "missing.bin").string().c_str()));
}

TEST_F(ImageFiles, GetFileSizeOfMissingEmptyAndNormalFile) {
    EXPECT_EQ(SBL::GetFileSize((dir.path() / "missing.bin").string().c_str()), -1);
    EXPECT_EQ(SBL::GetFileSize(dir.Write("empty.bin", "").c_str()), 0);
    const std::string path = dir.Write("image.bin", ImageBytes(1000));
    EXPECT_TRUE(ClosedAfter(path, [&] { EXPECT_EQ(SBL::GetFileSize(path.c_str()), 1000); }));
}

TEST_F(ImageFiles, GetFileSizeMeasuresBeyondFourGiB) {
    const uintmax_t fiveGiB = uintmax_t{5} << 30;
    const std::string path = SparseFile(dir, fiveGiB);
    if (path.empty()) {
        GTEST_SKIP() << "no sparse file of 5 GiB can be made here";
    }
    EXPECT_EQ(SBL::GetFileSize(path.c_str()), static_cast<int64_t>(fiveGiB));
}

TEST_F(ImageFiles, ReadsNormalFileWholeInBinaryMode) {
    const std::string content = ImageBytes(100000);
    Outcome outcome = ReadImage(dir.Write("image.bin", content));
    EXPECT_TRUE(outcome.read);
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.printed.out + outcome.printed.err, "");
    ASSERT_NE(buffer, &untouchedByte);
    ASSERT_EQ(size, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), content);
    delete[] buffer;
}

TEST_F(ImageFiles, EmptyFileGivesZeroLengthBuffer) {
    Outcome outcome = ReadImage(dir.Write("empty.bin", ""));
    EXPECT_TRUE(outcome.read);
    EXPECT_TRUE(outcome.closed);
    EXPECT_NE(buffer, &untouchedByte);
    EXPECT_EQ(size, 0u);
    delete[] buffer;
}

TEST_F(ImageFiles, MissingFileLeavesOutParametersAndPrintsNothing) {
    Outcome outcome = ReadImage((dir.path() / "missing.bin").string());
    EXPECT_FALSE(outcome.read);
    ExpectOutParametersUntouched();
    EXPECT_EQ(outcome.printed.out, "");
    EXPECT_EQ(outcome.printed.err, "");
}

// A file beyond 32-bit positions is refused like a failing size query, before anything is
// allocated.
TEST_F(ImageFiles, FileBeyondThirtyTwoBitPositionsIsRefused) {
    const std::string path = SparseFile(dir, uintmax_t{1} << 31);
    if (path.empty()) {
        GTEST_SKIP() << "no sparse file of 2 GiB can be made here";
    }
    Outcome outcome = ReadImage(path);
    EXPECT_FALSE(outcome.read);
    EXPECT_TRUE(outcome.closed);
    ExpectOutParametersUntouched();
    EXPECT_EQ(outcome.printed.out, "");
    EXPECT_EQ(outcome.printed.err,
              std::string("Ftell failed for image: ") + std::strerror(EOVERFLOW) + "\n");
}

// A pipe opens but cannot seek: the one failure of a seek that can be produced for real.
TEST_F(ImageFiles, UnseekableFileReportsSeekEndFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "named pipes are not files that fopen opens on Windows";
#else
    const std::string path = (dir.path() / "pipe").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    int writer = open(path.c_str(), O_RDWR);  // a writer, so that opening to read does not block
    ASSERT_GE(writer, 0) << std::strerror(errno);
    Outcome outcome = ReadImage(path);
    close(writer);
    EXPECT_FALSE(outcome.read);
    EXPECT_TRUE(outcome.closed);
    ExpectOutParametersUntouched();
    EXPECT_EQ(outcome.printed.out, "Seek end failed for image");
    EXPECT_EQ(outcome.printed.err, "");
#endif
}

// A file that measures more than a read of it delivers: a Linux sysfs attribute, measured as
// one page by a seek to its end, read as a few bytes of text. The Windows build reaches it
// through Wine's drive Z:; empty where there is none.
std::string FileLongerThanItsContent() {
#ifdef _WIN32
    const std::string path = "Z:\\sys\\devices\\system\\cpu\\online";
#else
    const std::string path = "/sys/devices/system/cpu/online";
#endif
    std::error_code failed;
    return std::filesystem::exists(path, failed) ? path : std::string();
}

// A short read answers false, yet hands over the buffer and the measured size; the caller
// releases the buffer with array delete (AddressSanitizer checks the kind natively).
TEST_F(ImageFiles, ShortReadAnswersFalseAndStillHandsOverBufferAndSize) {
    const std::string path = FileLongerThanItsContent();
    if (path.empty()) {
        GTEST_SKIP() << "no file here measures more than it delivers";
    }
    std::ifstream file(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
    const int64_t measured = SBL::GetFileSize(path.c_str());
    ASSERT_GT(measured, static_cast<int64_t>(content.size()));

    bool read = true;
    const Printed printed =
        Capture([&] { read = SBL::GetImageContent(path.c_str(), &buffer, &size); });
    EXPECT_FALSE(read);
    EXPECT_EQ(printed.out + printed.err, "");
    ASSERT_NE(buffer, &untouchedByte);
    EXPECT_EQ(size, static_cast<uint64_t>(measured));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), content.size()), content);
    delete[] buffer;
}

// No 32-bit process can have a buffer of 2 GiB - 1 bytes: the allocation failure passes to the
// caller, the file closed and nothing handed over.
TEST_F(ImageFiles, AllocationFailurePassesWithTheFileClosed) {
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "a 64-bit process can have the buffer, and AddressSanitizer would end the "
                        "process on a failed allocation instead of throwing";
    }
    const std::string path = SparseFile(dir, INT32_MAX);
    if (path.empty()) {
        GTEST_SKIP() << "no sparse file of 2 GiB - 1 bytes can be made here";
    }
    EXPECT_TRUE(ClosedAfter(path, [&] {
        EXPECT_THROW(SBL::GetImageContent(path.c_str(), &buffer, &size), std::bad_alloc);
    }));
    ExpectOutParametersUntouched();
}

// CRC-8/HITAG computed another way: a table of the register's value after each byte.
uint8_t ReferenceCrc(const std::vector<unsigned char>& data) {
    std::array<uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc << 1) ^ ((crc & 0x80) ? 0x11D : 0);
        }
        table[value] = static_cast<uint8_t>(crc);
    }
    uint8_t crc = 0xFF;
    for (unsigned char byte : data) {
        crc = table[crc ^ byte];
    }
    return crc;
}

uint8_t CrcOf(std::vector<unsigned char> data) {
    return Crc(data.data(), static_cast<uint16_t>(data.size()));
}

TEST(Crc, PublishedValues) {
    const std::string check = "123456789";
    EXPECT_EQ(CrcOf({check.begin(), check.end()}), 0xB4);
    EXPECT_EQ(ReferenceCrc({check.begin(), check.end()}), 0xB4);
    EXPECT_EQ(CrcOf({'a', 'b', 'c'}), 0x65);
    EXPECT_EQ(CrcOf({0}), 0xC4);
}

TEST(Crc, NoBytesAnswersInitialValueAndReadsNothing) {
    EXPECT_EQ(Crc(nullptr, 0), 0xFF);
}

TEST(Crc, LongestBufferInOneCall) {
    std::vector<unsigned char> data(65535);
    std::mt19937 noise(11);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(noise());
    }
    EXPECT_EQ(Crc(data.data(), 65535), ReferenceCrc(data));
}

}  // namespace

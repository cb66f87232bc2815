#include "host/uartlink/progress.h"

#include <string>
#include <utility>

namespace {

constexpr unsigned kBarWidth = 40;

}  // namespace

Progress::Progress(std::FILE* out, uint32_t total, bool terminal, std::string label)
    : out_(out), total_(total), terminal_(terminal), label_(std::move(label)) {}

void Progress::show(uint32_t done) {
    const unsigned percent =
        total_ == 0 ? 100 : static_cast<unsigned>(uint64_t{done} * 100 / total_);
    const int step = terminal_ ? static_cast<int>(percent) : static_cast<int>(percent / 10);
    if (step == shown_) {
        return;
    }
    shown_ = step;
    if (terminal_) {
        drawBar(percent, done);
    } else {
        std::fprintf(out_, "%s: %3u%% (%u of %u bytes)\n", label_.c_str(), percent, done, total_);
    }
    std::fflush(out_);
}

void Progress::finish() {
    if (terminal_ && shown_ >= 0) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void Progress::drawBar(unsigned percent, uint32_t done) {
    const unsigned filled = percent * kBarWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    std::fprintf(out_, "\r%s [%s] %3u%% %u of %u bytes", label_.c_str(), bar.c_str(), percent, done,
                 total_);
}

// Output captured from a child, in pieces (see process.h).
//
// Pieces start at 64 KiB, a pipe's usual capacity, and double up to 16 MiB:
// a short output costs one small piece, a long one a few hundred pieces, and
// no byte is ever moved until `take` joins them once.
#include "runtime/platform/process.h"

#include <algorithm>

namespace kel {

namespace {

constexpr size_t kFirstPiece = size_t(64) << 10;
constexpr size_t kLargestPiece = size_t(16) << 20;

}  // namespace

char* ProcessCapture::room(size_t most, size_t* length) {
    if (pieces_.empty() || pieces_.back().used == pieces_.back().capacity) {
        size_t capacity = pieces_.empty() ? kFirstPiece : std::min(pieces_.back().capacity * 2, kLargestPiece);
        pieces_.push_back({std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
    }
    Piece& last = pieces_.back();
    *length = std::min(last.capacity - last.used, std::max<size_t>(most, 1));
    return last.bytes.get() + last.used;
}

void ProcessCapture::added(size_t n) {
    pieces_.back().used += n;
    size_ += n;
}

std::string ProcessCapture::take() {
    std::string joined;
    joined.reserve(size_);
    for (const Piece& p : pieces_) joined.append(p.bytes.get(), p.used);
    pieces_.clear();
    size_ = 0;
    return joined;
}

}  // namespace kel

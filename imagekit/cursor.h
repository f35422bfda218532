// The byte cursor the kit's own readers read through.
//
// A cursor walks bytes held in memory. Every read is checked against the end; the first read
// that does not fit (or a field the reader calls bad with Fail) marks the cursor failed, and
// from then on every read gives 0 and no bytes, so a reader runs straight through its fields
// and asks Ok() where a decision depends on them.
#ifndef RULOX_IMAGEKIT_CURSOR_H
#define RULOX_IMAGEKIT_CURSOR_H

#include <cstddef>
#include <cstdint>

#include "codecs.h"

namespace imagekit {

class Cursor {
public:
    explicit Cursor(Bytes in, size_t at = 0) : in_(in), pos_(at) {
        if (at > in.size)
            Fail();
    }

    bool Ok() const { return ok_; }
    void Fail() {
        ok_ = false;
        pos_ = in_.size;
    }
    size_t Pos() const { return pos_; }
    size_t Left() const { return in_.size - pos_; }
    // Moves to offset `at` of the bytes; past the end fails.
    void Seek(size_t at) {
        if (!ok_ || at > in_.size)
            Fail();
        else
            pos_ = at;
    }

    // The next `n` bytes, passed over; null (and the cursor failed) when fewer are left.
    const uint8_t *Take(size_t n) {
        if (!ok_ || n > in_.size - pos_) {
            Fail();
            return nullptr;
        }
        const uint8_t *p = in_.data + pos_;
        pos_ += n;
        return p;
    }
    void Skip(size_t n) { Take(n); }
    uint8_t U8() {
        const uint8_t *p = Take(1);
        return p != nullptr ? p[0] : 0;
    }
    uint16_t Le16() {
        const uint8_t *p = Take(2);
        return p != nullptr ? imagekit::Le16(p) : 0;
    }
    uint32_t Le32() {
        const uint8_t *p = Take(4);
        return p != nullptr ? imagekit::Le32(p) : 0;
    }
    uint16_t Be16() {
        const uint8_t *p = Take(2);
        return p != nullptr ? imagekit::Be16(p) : 0;
    }
    uint32_t Be32() {
        const uint8_t *p = Take(4);
        return p != nullptr ? imagekit::Be32(p) : 0;
    }
    // The next byte without passing it; -1 at the end or after a failure.
    int Peek() const { return ok_ && pos_ < in_.size ? in_.data[pos_] : -1; }

    // Text headers. Passes over `text` when the bytes continue with it.
    bool Match(const char *text) {
        size_t n = 0;
        while (text[n] != '\0' && pos_ + n < in_.size && in_.data[pos_ + n] == uint8_t(text[n]))
            ++n;
        if (!ok_ || text[n] != '\0')
            return false;
        pos_ += n;
        return true;
    }
    // A decimal number of at most `limit`; no digits, or a larger number, fails.
    uint32_t Decimal(uint32_t limit) {
        if (Peek() < '0' || Peek() > '9') {
            Fail();
            return 0;
        }
        uint64_t v = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            v = v * 10 + uint64_t(in_.data[pos_++] - '0');
            if (v > limit) {
                Fail();
                return 0;
            }
        }
        return uint32_t(v);
    }

private:
    Bytes in_;
    size_t pos_;
    bool ok_ = true;
};

} // namespace imagekit

#endif // RULOX_IMAGEKIT_CURSOR_H

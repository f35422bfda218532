// Packed DIBs in global memory: the layout CopyToHandle writes and what CreateFromHANDLE takes.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

using namespace kittest;

namespace {

// Assembles four bytes lowest first, so the result doesn't depend on the host's byte order. The
// top byte is made unsigned before its shift, which keeps a value of 0x80 or more out of an int's
// sign bit.
uint32_t Field(const uint8_t *p, size_t at) {
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24;
}

// The bytes of a block, leaving it as unlocked as it was.
ByteVec Contents(HGLOBAL block) {
    // The pointer holds only while the block is locked, so the bytes are copied out before the
    // unlock. Callers can then free the block and go on reading the copy.
    const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    ByteVec bytes(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

// The caller owns the block and frees it. An empty vector still gives a block, of size zero, but
// there is nothing to lock or copy.
HGLOBAL BlockWith(const ByteVec &bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) {
        std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
        GlobalUnlock(block);
    }
    return block;
}

// A block as the engine returns it: palette white then black, resolution fields 0.
ByteVec EngineBlock(uint32_t width, uint32_t height, int32_t heightField, int32_t ppm = 0) {
    // Rows are padded to whole 32-bit words: width 45 gives 76 / 32 = 2 words, so 8 bytes.
    const uint32_t stride = (width + 31) / 32 * 4;
    Out o;
    o.le32(40).le32(width).le32(uint32_t(heightField)).le16(1).le16(1).le32(0);
    o.le32(stride * height).le32(ppm).le32(ppm).le32(2).le32(2);
    o.le32(0x00FFFFFF).le32(0);
    // Pad bits must be zero, because CopyToHandle writes them cleared and the result is compared
    // byte for byte. A partly used byte keeps just its leftmost pixel: at width 45, bytes 0 to 4
    // carry the full pattern, byte 5 is masked with 0x80, and bytes 6 and 7 are 0.
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t i = 0; i < stride; ++i)
            o.u8(i * 8 < width ? uint8_t(r * 37 + i * 11) & (i * 8 + 8 <= width ? 0xFF : 0x80) : 0);
    return o.b;
}

TEST(Dib, OnePixelWideLayout) {
    CxImage image;
    ASSERT_TRUE(image.Create(1, 3, 1));
    // Raw writes dirty the padding on purpose: the row must come out as 0x80, 0, 0, 0, with the
    // 0x5A gone as well.
    image.GetBits(0)[0] = 0xFF; // pixel white, pad bits set
    image.GetBits(0)[3] = 0x5A;
    image.SetPixelIndex(0, 2, 1);
    HGLOBAL block = image.CopyToHandle();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u); // handed over unlocked
    const ByteVec b = Contents(block);
    // 40 bytes of header and two 4-byte palette entries put the rows at offset 48; three rows of 4
    // bytes follow.
    ASSERT_EQ(b.size(), 48u + 4 * 3);
    const uint32_t expected[] = {40, 1, 3};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Field(b.data(), 4 * i), expected[i]);
    EXPECT_EQ(b[12] | b[13] << 8, 1);      // planes
    EXPECT_EQ(b[14] | b[15] << 8, 1);      // bits per pixel
    EXPECT_EQ(Field(b.data(), 16), 0u);    // uncompressed
    EXPECT_EQ(Field(b.data(), 20), 12u);   // stride x height
    EXPECT_EQ(Field(b.data(), 24), 3780u); // 96 dpi
    EXPECT_EQ(Field(b.data(), 28), 3780u);
    EXPECT_EQ(Field(b.data(), 32), 2u);          // colours used
    EXPECT_EQ(Field(b.data(), 36), 0u);          // important
    EXPECT_EQ(Field(b.data(), 40), 0u);          // black
    EXPECT_EQ(Field(b.data(), 44), 0x00FFFFFFu); // white
    EXPECT_EQ(ByteVec(b.begin() + 48, b.end()),
              (ByteVec{0x80, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}));
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(Dib, SizesAndResolutionPerDepth) {
    // Each width spills just past a 32-bit boundary, so a missing round-up shows: 9 pixels of 4
    // bits are 36 bits and take 8 bytes, 3 pixels of 24 bits are 72 bits and take 12. The last
    // column is dpi / 0.0254 rounded, so 72 dpi gives 2834.6 and is stored as 2835.
    const struct {
        unsigned bpp;
        uint32_t width;
        long dpi;
        size_t palette;
        uint32_t stride;
        uint32_t ppm;
    } cases[] = {{1, 33, 300, 2, 8, 11811},
                 {4, 9, 72, 16, 8, 2835},
                 {8, 5, 96, 256, 8, 3780},
                 {24, 3, 600, 0, 12, 23622}};
    for (const auto &c : cases) {
        CxImage image;
        ASSERT_TRUE(image.Create(c.width, 5, c.bpp));
        image.SetXDPI(c.dpi);
        image.SetYDPI(c.dpi);
        HGLOBAL block = image.CopyToHandle();
        ASSERT_NE(block, nullptr);
        const ByteVec b = Contents(block);
        GlobalFree(block);
        EXPECT_EQ(b.size(), 40 + 4 * c.palette + c.stride * 5) << c.bpp;
        EXPECT_EQ(Field(b.data(), 20), c.stride * 5);
        EXPECT_EQ(Field(b.data(), 24), c.ppm) << c.bpp;
        EXPECT_EQ(Field(b.data(), 32), c.palette);
    }
}

// A picture survives the trip through a block at every depth, with its resolution.
TEST(Dib, RoundTrip) {
    const CxImage pictures[] = {MonoPicture(37, 6), PalettePicture(37, 6, 4),
                                PalettePicture(37, 6, 8), ColourPicture(13, 7)};
    for (const CxImage &picture : pictures) {
        CxImage source = picture;
        // Only the horizontal resolution is changed, so swapped axes would show up as 96 and 300.
        source.SetXDPI(300);
        HGLOBAL block = source.CopyToHandle();
        ASSERT_NE(block, nullptr);
        CxImage back;
        ASSERT_TRUE(back.CreateFromHANDLE(block)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), source.GetBpp());
        EXPECT_EQ(Checksum(back), Checksum(source));
        EXPECT_EQ(back.GetXDPI(), 300);
        EXPECT_EQ(back.GetYDPI(), 96);
        EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
        GlobalFree(block);
    }
}

// The engine's result comes back byte for byte: header, palette order, resolution 0.
TEST(Dib, EngineBlockComesBackUnchanged) {
    // The widths cover a single pixel, a row that exactly fills its 4 bytes, and a row ending
    // inside a byte.
    for (const uint32_t width : {1u, 32u, 45u}) {
        const ByteVec bytes = EngineBlock(width, 5, 5);
        HGLOBAL in = BlockWith(bytes);
        CxImage image;
        ASSERT_TRUE(image.CreateFromHANDLE(in)) << image.GetLastError();
        EXPECT_EQ(GlobalFlags(in) & GMEM_LOCKCOUNT, 0u);
        EXPECT_EQ(Contents(in), bytes); // only read
        GlobalFree(in);
        EXPECT_EQ(image.GetBpp(), 1u);
        EXPECT_EQ(image.GetWidth(), width);
        EXPECT_EQ(image.GetXDPI(), 96); // resolution 0
        EXPECT_EQ(image.GetPaletteColor(0), (RGBQuad{255, 255, 255, 0}));
        HGLOBAL out = image.CopyToHandle();
        ASSERT_NE(out, nullptr);
        // The image reports 96 dpi for a field of 0, yet the block written must hold 0 again, not
        // the 3780 that 96 dpi otherwise gives.
        EXPECT_EQ(Contents(out), bytes) << "width " << width;
        GlobalFree(out);
    }
}

TEST(Dib, ResolutionFromPixelsPerMetre) {
    const struct {
        int32_t ppm;
        long dpi;
    } cases[] = {{0, 96}, {3780, 96}, {11811, 300}, {2835, 72}, {100, 3}, {-5, 96}};
    for (const auto &c : cases) {
        HGLOBAL block = BlockWith(EngineBlock(8, 2, 2, c.ppm));
        CxImage image;
        ASSERT_TRUE(image.CreateFromHANDLE(block));
        EXPECT_EQ(image.GetXDPI(), c.dpi) << c.ppm;
        EXPECT_EQ(image.GetYDPI(), c.dpi) << c.ppm;
        GlobalFree(block);
    }
}

// A negative height stores the rows top first; the image is the same picture.
TEST(Dib, TopDownBlock) {
    ByteVec bytes = EngineBlock(8, 2, -2);
    // Offset 48 is the first row after header and palette; at 4 bytes a row the second starts at
    // 52.
    bytes[48] = 0xF0; // first stored row: the top one
    bytes[52] = 0x0F;
    HGLOBAL block = BlockWith(bytes);
    CxImage image;
    ASSERT_TRUE(image.CreateFromHANDLE(block));
    // The pixels are read after the block is freed, so the image must hold its own copy of them.
    GlobalFree(block);
    EXPECT_EQ(image.GetBits(1)[0], 0xF0);
    EXPECT_EQ(image.GetBits(0)[0], 0x0F);
}

// Each case spoils one thing in a valid 64-byte block or builds an unusable one. A header the
// reader can't take is Unsupported; an acceptable header whose size, palette or rows don't fit the
// block is Damaged.
TEST(Dib, RefusesUnusableBlocks) {
    ByteVec shortRows = EngineBlock(8, 4, 4);
    shortRows.pop_back();
    ByteVec rle = EngineBlock(8, 4, 4);
    rle[16] = 1;
    ByteVec deep = EngineBlock(8, 4, 4);
    deep[14] = 2;
    ByteVec badHeader = EngineBlock(8, 4, 4);
    badHeader[0] = 41;
    ByteVec withoutPalette = EngineBlock(8, 4, 4);
    withoutPalette.resize(44);
    ByteVec huge = EngineBlock(8, 4, 4);
    // Byte 6 is the third byte of the width. Four rows of 16711688 pixels would need 8355856
    // bytes, while the block holds 16.
    huge[6] = 0xFF; // width 0xFF0008
    const struct {
        const char *name;
        ByteVec bytes;
        KitCode code;
    } cases[] = {
        {"zero size", {}, KitCode::BadArgument},
        {"shorter than a header", ByteVec(39, 0), KitCode::Unsupported},
        {"header and half a palette", withoutPalette, KitCode::Damaged},
        {"rows cut short", shortRows, KitCode::Damaged},
        {"compressed one-bit", rle, KitCode::Unsupported},
        {"two bits per pixel", deep, KitCode::Unsupported},
        {"header size 41", badHeader, KitCode::Unsupported},
        {"rows over the block", huge, KitCode::Damaged},
        {"no rows", EngineBlock(8, 0, 0), KitCode::Damaged},
    };
    for (const auto &c : cases) {
        HGLOBAL block = BlockWith(c.bytes);
        ASSERT_NE(block, nullptr);
        // Starts with a picture, so the validity check proves that a refused block also discards
        // what the image held before.
        CxImage image = MonoPicture(3, 3);
        EXPECT_FALSE(image.CreateFromHANDLE(block)) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
        EXPECT_EQ(image.LastError().code, c.code) << c.name << ": " << image.GetLastError();
        EXPECT_EQ(std::string(image.GetLastError()).rfind("CreateFromHANDLE: ", 0), 0u)
            << c.name << ": " << image.GetLastError();
        EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << c.name;
        GlobalFree(block);
    }
    CxImage image;
    EXPECT_FALSE(image.CreateFromHANDLE(nullptr));
    EXPECT_EQ(image.LastError().code, KitCode::BadArgument) << image.GetLastError();
}

TEST(Dib, MemoryFailures) {
    HGLOBAL block = BlockWith(EngineBlock(8, 2, 2));
    CxImage image;
    // The forced failure is switched off straight after the call, so that it can't reach the later
    // locks and allocations.
    GlobalTestFailLock(1);
    EXPECT_FALSE(image.CreateFromHANDLE(block));
    GlobalTestFailLock(0);
    EXPECT_EQ(image.LastError().code, KitCode::BadArgument);
    EXPECT_STREQ(image.GetLastError(), "CreateFromHANDLE: cannot lock the block");
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    GlobalFree(block);

    const CxImage picture = MonoPicture(8, 2);
    GlobalTestFailAlloc(1);
    EXPECT_EQ(picture.CopyToHandle(), nullptr);
    GlobalTestFailAlloc(0);
    EXPECT_EQ(picture.LastError().code, KitCode::OutOfMemory) << picture.GetLastError();
    // Here the allocation works and the lock fails; the writer reports that as OutOfMemory, unlike
    // the reader, which calls a failed lock BadArgument.
    GlobalTestFailLock(1);
    EXPECT_EQ(picture.CopyToHandle(), nullptr);
    GlobalTestFailLock(0);
    EXPECT_EQ(picture.LastError().code, KitCode::OutOfMemory) << picture.GetLastError();

    // An image without a picture has nothing to copy, which counts as a caller's mistake and not
    // as a memory failure.
    CxImage empty;
    EXPECT_EQ(empty.CopyToHandle(), nullptr);
    EXPECT_EQ(empty.LastError().code, KitCode::BadArgument) << empty.GetLastError();
}

} // namespace

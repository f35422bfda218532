// GIF: animations written with giflib, each frame read through the kit on its logical screen.
#include <gif_lib.h>

#include <cstdio>
#include <fstream>

#include "codec_checks.h"

namespace {

using kittest::Checksum;

struct Frame {
    int left, top, width, height;
    bool interlace;
    int transparent; // -1: no graphics control block
    bool localMap;
};

GifColorType MapColour(int i, bool local) {
    return local ? GifColorType{GifByteType(255 - i), GifByteType(i * 3), 7}
                 : GifColorType{GifByteType(i), GifByteType(i * 5), GifByteType(200 - i)};
}

// Pixel (x, y) of frame `f`, coordinates inside the frame, y from the top.
uint8_t FrameIndex(size_t f, int x, int y) {
    return uint8_t((x * 3 + y * 7 + int(f) * 11) % 64);
}

int OnGifWrite(GifFileType *gif, const GifByteType *data, int n) {
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

constexpr int kScreenW = 30;
constexpr int kScreenH = 20;
constexpr int kBackground = 9;

ColorMapObject *MakeMap(bool local) {
    GifColorType colours[64];
    for (int i = 0; i < 64; ++i)
        colours[i] = MapColour(i, local);
    return GifMakeMapObject(64, colours);
}

std::vector<uint8_t> MakeGif(const std::vector<Frame> &frames) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, OnGifWrite, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject *global = MakeMap(false);
    ColorMapObject *local = MakeMap(true);
    EXPECT_EQ(EGifPutScreenDesc(gif, kScreenW, kScreenH, 6, kBackground, global), GIF_OK);
    for (size_t f = 0; f < frames.size(); ++f) {
        const Frame &fr = frames[f];
        if (fr.transparent >= 0) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, fr.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        }
        EXPECT_EQ(EGifPutImageDesc(gif, fr.left, fr.top, fr.width, fr.height, fr.interlace,
                                   fr.localMap ? local : nullptr),
                  GIF_OK);
        // An interlaced frame's rows go out in pass order.
        std::vector<int> order;
        if (fr.interlace) {
            for (const auto &[start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < fr.height; y += step)
                    order.push_back(y);
        } else {
            for (int y = 0; y < fr.height; ++y)
                order.push_back(y);
        }
        std::vector<GifPixelType> line(size_t(fr.width));
        for (int y : order) {
            for (int x = 0; x < fr.width; ++x)
                line[size_t(x)] = FrameIndex(f, x, y);
            EXPECT_EQ(EGifPutLine(gif, line.data(), fr.width), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

uint64_t ExpectedChecksum(const std::vector<Frame> &frames, size_t f) {
    const Frame &fr = frames[f];
    CxImage expected;
    EXPECT_TRUE(expected.Create(kScreenW, kScreenH, 24));
    for (int y = 0; y < kScreenH; ++y) {
        for (int x = 0; x < kScreenW; ++x) {
            const bool inside =
                x >= fr.left && x < fr.left + fr.width && y >= fr.top && y < fr.top + fr.height;
            const int index = inside ? FrameIndex(f, x - fr.left, y - fr.top) : kBackground;
            // One palette for the whole picture: the background index reads through the frame's
            // map.
            const GifColorType c = MapColour(index, fr.localMap);
            expected.SetPixelColor(uint32_t(x), uint32_t(kScreenH - 1 - y),
                                   RGBQuad{c.Blue, c.Green, c.Red, 0});
        }
    }
    return Checksum(expected);
}

const std::vector<Frame> kAnimation = {
    {0, 0, kScreenW, kScreenH, false, -1, false},
    {5, 3, 17, 13, true, 4, false},
    {12, 9, 18, 11, false, 0, true},
};

TEST(Gif, DecodesEachFrameOnItsScreen) {
    const std::vector<uint8_t> file = MakeGif(kAnimation);
    for (size_t f = 0; f < kAnimation.size(); ++f) {
        SCOPED_TRACE(f);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_GIF, int(f)))
            << image.GetLastError();
        EXPECT_EQ(image.GetType(), FORMAT_GIF);
        EXPECT_EQ(image.GetNumFrames(), 3);
        EXPECT_EQ(image.GetWidth(), uint32_t(kScreenW));
        EXPECT_EQ(image.GetHeight(), uint32_t(kScreenH));
        EXPECT_EQ(image.GetBpp(), 8u);
        EXPECT_EQ(image.GetTransIndex(), kAnimation[f].transparent);
        EXPECT_EQ(Checksum(image), ExpectedChecksum(kAnimation, f));
    }
}

// Frames are read from where the one walk over the file found them: after Open the records
// before a frame are never read again, so wiping them leaves every later frame readable.
TEST(Gif, PagesReadAFrameWithoutWalkingTheOnesBefore) {
    std::vector<uint8_t> file = MakeGif(kAnimation);
    imagekit::GifPages pages;
    KitError error;
    ASSERT_TRUE(pages.Open({file.data(), file.size()}, error)) << error.message;
    ASSERT_EQ(pages.Count(), int(kAnimation.size()));
    EXPECT_FALSE(pages.WalkError().Failed()) << pages.WalkError().message;
    // The file up to frame f is what giflib writes for the first f frames, less its trailer.
    std::vector<size_t> starts;
    for (size_t f = 0; f < kAnimation.size(); ++f)
        starts.push_back(MakeGif({kAnimation.begin(), kAnimation.begin() + ptrdiff_t(f)}).size() -
                         1);
    for (size_t f = 0; f < kAnimation.size(); ++f) {
        SCOPED_TRACE(f);
        std::fill(file.begin() + ptrdiff_t(starts[0]), file.begin() + ptrdiff_t(starts[f]), 0xFF);
        CxImage image;
        ASSERT_TRUE(pages.Read(int(f), image, error)) << error.message;
        EXPECT_EQ(image.GetTransIndex(), kAnimation[f].transparent);
        EXPECT_EQ(Checksum(image), ExpectedChecksum(kAnimation, f));
    }
    // A decode from the start now stops at the wiped records.
    CxImage image;
    EXPECT_FALSE(image.Decode(file.data(), file.size(), FORMAT_GIF, 2));
}

// The page reader reads an animation's frames through that one walk, each as Decode gives it.
TEST(Gif, PageReaderReadsEveryFrame) {
    const std::vector<uint8_t> file = MakeGif(kAnimation);
    const std::string path = testing::TempDir() + "rulox_gif_pages.gif";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    PageReader reader;
    ASSERT_TRUE(reader.Open(path, FORMAT_GIF)) << reader.GetLastError();
    ASSERT_EQ(reader.Count(), int(kAnimation.size()));
    for (size_t f = kAnimation.size(); f-- > 0;) {
        SCOPED_TRACE(f);
        CxImage page;
        ASSERT_TRUE(reader.Read(int(f), page)) << reader.GetLastError();
        EXPECT_EQ(page.GetNumFrames(), int(kAnimation.size()));
        EXPECT_EQ(page.GetTransIndex(), kAnimation[f].transparent);
        EXPECT_EQ(Checksum(page), ExpectedChecksum(kAnimation, f));
    }
    std::remove(path.c_str());
}

TEST(Gif, MissingFrameIsRefused) {
    const std::vector<uint8_t> file = MakeGif(kAnimation);
    CxImage image;
    KitError error;
    int frames = 0;
    EXPECT_FALSE(imagekit::DecodeGif({file.data(), file.size()}, image, 3, frames, error));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(error.code, KitCode::BadArgument) << error.message;
}

// A frame reaching past the logical screen grows the picture instead of being cut.
TEST(Gif, FrameLargerThanTheScreen) {
    const std::vector<Frame> frames = {{20, 15, 16, 9, false, -1, false}};
    const std::vector<uint8_t> file = MakeGif(frames);
    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), FORMAT_GIF)) << image.GetLastError();
    EXPECT_EQ(image.GetWidth(), 36u);
    EXPECT_EQ(image.GetHeight(), 24u);
    EXPECT_EQ(image.GetPixelIndex(35, 0), FrameIndex(0, 15, 8));
    EXPECT_EQ(image.GetPixelIndex(0, 23), kBackground);
}

Reader GifReader(int frame) {
    return [frame](imagekit::Bytes in, CxImage &image, KitError &error) {
        int frames = 0;
        return imagekit::DecodeGif(in, image, frame, frames, error);
    };
}

// 35 bytes declaring a 16384 x 16384 frame: its eight bytes of LZW codes cannot make that
// many pixels, so nothing is allocated.
TEST(Gif, RefusesAFrameTheDataCannotHold) {
    kittest::Out gif;
    gif.text("GIF89a").le16(16384).le16(16384).u8(0).u8(0).u8(0);
    gif.u8(',').le16(0).le16(0).le16(16384).le16(16384).u8(0);
    gif.u8(2).u8(8).bytes({0x84, 0x8F, 0xA9, 0xCB, 0xED, 0x0F, 0xA3, 0x9C}).u8(0).u8(';');
    ASSERT_EQ(gif.b.size(), 35u);
    CxImage image;
    KitError error;
    int frames = 0;
    EXPECT_FALSE(imagekit::DecodeGif({gif.b.data(), gif.b.size()}, image, 0, frames, error));
    EXPECT_EQ(error.code, KitCode::Damaged);
    EXPECT_EQ(error.message, "GIF: the frame data is too short for a frame of 16384 x 16384");
}

TEST(Gif, RefusesAPictureAboveTheBudget) {
    const std::vector<uint8_t> file = MakeGif({{0, 0, kScreenW, kScreenH, false, -1, false}});
    CxImage image;
    KitError error;
    int frames = 0;
    {
        kittest::BudgetScope budget(100);
        EXPECT_FALSE(imagekit::DecodeGif({file.data(), file.size()}, image, 0, frames, error));
        EXPECT_EQ(error.code, KitCode::OverBudget);
        EXPECT_EQ(error.message.rfind(kittest::OverBudget("GIF"), 0), 0u) << error.message;
    }
    EXPECT_TRUE(imagekit::DecodeGif({file.data(), file.size()}, image, 0, frames, error))
        << error.message;
}

TEST(Gif, RefusesDamagedFiles) {
    const std::vector<uint8_t> file = MakeGif(kAnimation);
    // The last byte is the trailer; without it the frames are still whole.
    ExpectCutsRefused(file, CutLengths(file.size(), 2), GifReader(2));
    CheckFlips(file, GifReader(1));
    const std::vector<uint8_t> text{'G', 'I', 'F', '8', '9', 'b', 0, 0};
    CxImage image;
    KitError error;
    EXPECT_FALSE(GifReader(0)({text.data(), text.size()}, image, error));
    EXPECT_EQ(error.code, KitCode::Unrecognised) << error.message;
}

} // namespace

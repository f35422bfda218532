// Writes the page the Windows DLL check runs, and what this build of the engine makes of it.
//
// Usage: windows_reference DIR. Makes DIR when missing and writes DIR/page.dib, the input as a
// packed one-bit DIB, and DIR/result-1.dib, result-2.dib, result-3.dib, the whole result block of
// RX_Run with direction bits 1, 2 and 3. The Windows check compares Rulox.dll's blocks with these
// byte for byte. Fails when a run fails or when the three results are not all different from the
// page and from each other, since the comparison would then prove less than it claims.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "page.h"

namespace {

// A ruled page: a horizontal rule, a vertical rule, and a character stroke three pixels wide
// that crosses the horizontal rule from below.
Page RuledPage() {
    Page page(160, 96);
    page.Fill(8, 40, 152, 43);  // horizontal rule, rows 40..42
    page.Fill(100, 8, 103, 88); // vertical rule
    page.Fill(40, 30, 43, 56);  // stroke through the horizontal rule
    return page;
}

std::vector<uint8_t> BlockBytes(HGLOBAL h, size_t n) {
    const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
    std::vector<uint8_t> bytes(p, p + n);
    GlobalUnlock(h);
    return bytes;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: windows_reference DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    const Page page = RuledPage();
    const size_t blockSize = 48 + page.bits.size();
    HGLOBAL in = MakeDib(page);
    std::vector<std::vector<uint8_t>> blocks = {BlockBytes(in, blockSize)};
    bool ok = WriteFile(dir + "/page.dib", blocks[0]);
    for (int directions = 1; ok && directions <= 3; ++directions) {
        RxContext *ctx = RX_Init();
        const int rc = RX_Run(ctx, in, directions);
        HGLOBAL out = RX_GetRemoveLinesImage(ctx);
        if (rc != RX_OK || out == nullptr) {
            std::fprintf(stderr, "RX_Run with directions %d failed: %d\n", directions, rc);
            ok = false;
        } else {
            blocks.push_back(BlockBytes(out, blockSize));
            ok = WriteFile(dir + "/result-" + std::to_string(directions) + ".dib", blocks.back());
        }
        TV_DestroyRemoveLinesImage(out);
        RX_Done(ctx);
    }
    GlobalFree(in);
    for (size_t i = 0; ok && i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j)
            if (std::equal(blocks[i].begin() + 48, blocks[i].end(), blocks[j].begin() + 48)) {
                std::fprintf(stderr, "blocks %zu and %zu hold the same page\n", i, j);
                ok = false;
            }
    return ok ? 0 : 1;
}

// Reading the shared scanned test pages, one-bit TIFF files, as engine pages.
#ifndef RULOX_TESTS_ENGINE_TIFF_PAGE_H
#define RULOX_TESTS_ENGINE_TIFF_PAGE_H

#include <tiffio.h>

#include <string>
#include <vector>

#include "page.h"

// A one-bit TIFF page as an engine page (ink = 1), or an empty page when it cannot be read.
inline Page ReadTiff(const std::string &path) {
    TIFFSetWarningHandler(nullptr);
    Page page;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return page;
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bps == 1) {
        page = Page(int32_t(w), int32_t(h));
        std::vector<uint8_t> line(TIFFScanlineSize(tif));
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(tif, line.data(), y);
            uint8_t *row = page.Row(int32_t(h - 1 - y)); // bottom-up
            for (size_t i = 0; i < line.size(); ++i)
                row[i] = photometric == PHOTOMETRIC_MINISWHITE ? line[i] : uint8_t(~line[i]);
            // Pad bits of the last byte are background.
            if (w % 8 != 0)
                row[w / 8] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        }
    }
    TIFFClose(tif);
    return page;
}

#endif // RULOX_TESTS_ENGINE_TIFF_PAGE_H

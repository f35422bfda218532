// Reading the pages of one file in one pass.
#include "codecs.h"
#include "imagekit.h"

struct PageReader::State {
    std::vector<uint8_t> data;   // the whole file
    int format = FORMAT_UNKNOWN; // the reader that took it
    int count = 0;
    std::unique_ptr<imagekit::FilePages> pages; // TIFF, GIF and ICO pages found in one walk
    CxImage first; // page 0, decoded while finding the reader, until Read takes it
};

PageReader::PageReader() = default;
PageReader::~PageReader() = default;

namespace {

// The walker of the pages of a `format` that has one (TIFF, GIF, ICO), else none.
std::unique_ptr<imagekit::FilePages> PagesOf(int format) {
    if (format == FORMAT_TIF)
        return std::make_unique<imagekit::TiffPages>();
    if (format == FORMAT_GIF)
        return std::make_unique<imagekit::GifPages>();
    if (format == FORMAT_ICO)
        return std::make_unique<imagekit::IcoPages>();
    return nullptr;
}

} // namespace

// Finds the reader as CxImage::Load does by decoding page 0, and keeps that page for Read;
// or, for a caller starting further on, lets the named format's walker take the file alone.
bool PageReader::Open(const std::string &path, int format, int firstPage) {
    state_.reset();
    error_ = {};
    auto state = std::make_unique<State>();
    if (!imagekit::ReadWholeFile(path, state->data, error_))
        return false;
    const imagekit::Bytes bytes{state->data.data(), state->data.size()};
    if (firstPage > 0 && (state->pages = PagesOf(format)) != nullptr) {
        KitError refused; // not that format after all: found as below
        if (state->pages->Open(bytes, refused) && state->pages->Count() > firstPage) {
            state->format = format;
            state->count = state->pages->Count();
            state_ = std::move(state);
            return true;
        }
    }
    if (!state->first.Decode(bytes.data, bytes.size, format, 0)) {
        error_ = state->first.LastError();
        return false;
    }
    state->format = state->first.GetType();
    state->count = state->first.GetNumFrames();
    state->pages = PagesOf(state->format);
    if (state->pages != nullptr) {
        if (!state->pages->Open(bytes, error_))
            return false;
        state->count = state->pages->Count();
        ImageAccess::SetOrigin(state->first, state->format, state->count);
    }
    state_ = std::move(state);
    return true;
}

int PageReader::Count() const {
    return state_ == nullptr ? 0 : state_->count;
}

bool PageReader::Read(int index, CxImage &page) {
    page.Destroy();
    error_ = {};
    if (state_ == nullptr) {
        error_ = {KitCode::BadArgument, "PageReader: no file open"};
        return false;
    }
    State &s = *state_;
    if (index < 0 || index >= s.count) {
        error_ = {KitCode::BadArgument, "PageReader: page " + std::to_string(index) + " not found"};
        return false;
    }
    if (index == 0 && s.first.IsValid()) {
        page = std::move(s.first);
        s.first.Destroy();
        return true;
    }
    bool done = false;
    if (s.pages != nullptr) {
        const imagekit::InputBudgetScope input(s.data.size());
        done = s.pages->Read(index, page, error_);
        if (done)
            ImageAccess::SetOrigin(page, s.format, s.count);
    } else {
        done = page.Decode(s.data.data(), s.data.size(), s.format, index);
        if (!done)
            error_ = page.LastError();
    }
    return done;
}

const char *PageReader::GetLastError() const {
    return error_.message.c_str();
}

const KitError &PageReader::LastError() const {
    return error_;
}

// giflib's encoder as the web build needs it (gif_lib.h): the file's blocks laid out
// as giflib 5.2 lays them out, and its LZW coder, code for code: the code table
// starts after the clear and end codes; a code is written in the current code size,
// which grows by a bit once the next code to be made no longer fits; when the table
// is full (4,095 codes) a clear code starts it afresh; the bytes go out in sub-blocks
// of up to 255.
#include "gif_lib.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int LargestCode = 4095;
// Signals of the coder, past every code: flush what is left, and "no code yet".
constexpr int FlushOutput = 4096;
constexpr int FirstCode = 4097;

}  // namespace

struct GifEncoder {
    OutputFunc write = nullptr;
    bool gif89 = false;
    bool has_screen = false;
    bool in_image = false;

    // The LZW coder of the image being written.
    int bits_per_pixel = 8;
    int clear_code = 0;
    int end_code = 0;
    int running_code = 0;
    int running_bits = 0;
    int max_code1 = 0;
    int current_code = FirstCode;
    int shift_state = 0;
    std::uint32_t shift_bits = 0;
    unsigned long pixels_left = 0;
    // The sub-block being filled: its length, then its bytes.
    GifByteType block[256] = {};
    // The code of each string made so far, by (prefix code << 8) | next pixel (0:
    // none; every code made is above 257), and which entries are set.
    std::vector<std::uint16_t> codes = std::vector<std::uint16_t>(1u << 20, 0);
    std::vector<std::uint32_t> made;
};

namespace {

bool put(GifFileType* gif, const GifByteType* bytes, int count) {
    if (count == 0) return true;
    if (gif->Private->write(gif, bytes, count) != count) {
        gif->Error = E_GIF_ERR_WRITE_FAILED;
        return false;
    }
    return true;
}

bool put_word(GifFileType* gif, int word) {
    const GifByteType bytes[2] = {static_cast<GifByteType>(word & 0xff), static_cast<GifByteType>((word >> 8) & 0xff)};
    return put(gif, bytes, 2);
}

void clear_table(GifEncoder& e) {
    for (const std::uint32_t key : e.made) e.codes[key] = 0;
    e.made.clear();
}

// A byte of coded data, into the sub-block being filled (a full one goes out first);
// or, with FlushOutput, the last sub-block and the empty one that ends the data.
bool put_coded_byte(GifFileType* gif, int byte) {
    GifEncoder& e = *gif->Private;
    if (byte == FlushOutput) {
        if (e.block[0] != 0 && !put(gif, e.block, e.block[0] + 1)) return false;
        e.block[0] = 0;
        return put(gif, e.block, 1);
    }
    if (e.block[0] == 255) {
        if (!put(gif, e.block, 256)) return false;
        e.block[0] = 0;
    }
    e.block[++e.block[0]] = static_cast<GifByteType>(byte);
    return true;
}

// A code in the current code size, least significant bits first; or, with
// FlushOutput, the bits left and the end of the data.
bool put_code(GifFileType* gif, int code) {
    GifEncoder& e = *gif->Private;
    if (code == FlushOutput) {
        while (e.shift_state > 0) {
            if (!put_coded_byte(gif, static_cast<int>(e.shift_bits & 0xff))) return false;
            e.shift_bits >>= 8;
            e.shift_state -= 8;
        }
        e.shift_state = 0;
        if (!put_coded_byte(gif, FlushOutput)) return false;
    } else {
        e.shift_bits |= static_cast<std::uint32_t>(code) << e.shift_state;
        e.shift_state += e.running_bits;
        while (e.shift_state >= 8) {
            if (!put_coded_byte(gif, static_cast<int>(e.shift_bits & 0xff))) return false;
            e.shift_bits >>= 8;
            e.shift_state -= 8;
        }
    }
    // The next code made no longer fits: one bit more (the signals past 4,095 never
    // count).
    if (e.running_code >= e.max_code1 && code <= LargestCode) e.max_code1 = 1 << ++e.running_bits;
    return true;
}

bool start_coder(GifFileType* gif, int bits_per_pixel) {
    GifEncoder& e = *gif->Private;
    e.bits_per_pixel = bits_per_pixel < 2 ? 2 : bits_per_pixel;
    const auto code_size = static_cast<GifByteType>(e.bits_per_pixel);
    if (!put(gif, &code_size, 1)) return false;
    e.block[0] = 0;
    e.clear_code = 1 << e.bits_per_pixel;
    e.end_code = e.clear_code + 1;
    e.running_code = e.end_code + 1;
    e.running_bits = e.bits_per_pixel + 1;
    e.max_code1 = 1 << e.running_bits;
    e.current_code = FirstCode;
    e.shift_state = 0;
    e.shift_bits = 0;
    clear_table(e);
    return put_code(gif, e.clear_code);
}

bool code_line(GifFileType* gif, const GifPixelType* line, int length) {
    GifEncoder& e = *gif->Private;
    int i = 0;
    int current = e.current_code;
    if (current == FirstCode) current = line[i++];
    while (i < length) {
        const int pixel = line[i++];
        const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8) + static_cast<std::uint32_t>(pixel);
        if (const std::uint16_t code = e.codes[key]; code != 0) {
            current = code;
            continue;
        }
        if (!put_code(gif, current)) return false;
        current = pixel;
        if (e.running_code >= LargestCode) {
            // The table is full: a clear code, and it starts again.
            if (!put_code(gif, e.clear_code)) return false;
            e.running_code = e.end_code + 1;
            e.running_bits = e.bits_per_pixel + 1;
            e.max_code1 = 1 << e.running_bits;
            clear_table(e);
        } else {
            e.codes[key] = static_cast<std::uint16_t>(e.running_code++);
            e.made.push_back(key);
        }
    }
    e.current_code = current;
    if (e.pixels_left == 0) {
        // The image's last pixel: the last string, the end code, and what is left.
        if (!put_code(gif, current) || !put_code(gif, e.end_code) || !put_code(gif, FlushOutput)) return false;
        e.in_image = false;
    }
    return true;
}

bool put_colours(GifFileType* gif, const ColorMapObject* map) {
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifByteType rgb[3] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
        if (!put(gif, rgb, 3)) return false;
    }
    return true;
}

int bit_size(int n) {
    int bits = 1;
    while (bits < 8 && n > (1 << bits)) ++bits;
    return bits;
}

}  // namespace

GifFileType* EGifOpen(void* userPtr, OutputFunc writeFunc, int* Error) {
    auto* gif = new (std::nothrow) GifFileType{};
    auto* encoder = gif ? new (std::nothrow) GifEncoder : nullptr;
    if (!encoder) {
        delete gif;
        if (Error) *Error = E_GIF_ERR_NOT_ENOUGH_MEM;
        return nullptr;
    }
    encoder->write = writeFunc;
    gif->Private = encoder;
    gif->UserData = userPtr;
    gif->Error = E_GIF_SUCCEEDED;
    if (Error) *Error = E_GIF_SUCCEEDED;
    return gif;
}

void EGifSetGifVersion(GifFileType* GifFile, bool gif89) { GifFile->Private->gif89 = gif89; }

int EGifPutScreenDesc(GifFileType* GifFile, int GifWidth, int GifHeight, int GifColorRes, int GifBackGround,
                      const ColorMapObject* GifColorMap) {
    GifEncoder& e = *GifFile->Private;
    if (e.has_screen) {
        GifFile->Error = E_GIF_ERR_HAS_SCRN_DSCR;
        return GIF_ERROR;
    }
    const char* version = e.gif89 ? "GIF89a" : "GIF87a";
    if (!put(GifFile, reinterpret_cast<const GifByteType*>(version), 6) || !put_word(GifFile, GifWidth) ||
        !put_word(GifFile, GifHeight)) {
        return GIF_ERROR;
    }
    // Without a global colour table its size field still says 8 bits.
    GifByteType packed = static_cast<GifByteType>((GifColorMap ? 0x80 : 0x00) | ((GifColorRes - 1) << 4) |
                                                  (GifColorMap ? GifColorMap->BitsPerPixel - 1 : 0x07));
    if (GifColorMap && GifColorMap->SortFlag) packed |= 0x08;
    const GifByteType fields[3] = {packed, static_cast<GifByteType>(GifBackGround), 0};
    if (!put(GifFile, fields, 3)) return GIF_ERROR;
    if (GifColorMap && !put_colours(GifFile, GifColorMap)) return GIF_ERROR;
    e.has_screen = true;
    return GIF_OK;
}

int EGifPutImageDesc(GifFileType* GifFile, int GifLeft, int GifTop, int GifWidth, int GifHeight, bool GifInterlace,
                     const ColorMapObject* GifColorMap) {
    GifEncoder& e = *GifFile->Private;
    if (e.in_image && e.pixels_left > 0) {
        GifFile->Error = E_GIF_ERR_HAS_IMAG_DSCR;
        return GIF_ERROR;
    }
    const GifByteType introducer = ',';
    if (!put(GifFile, &introducer, 1) || !put_word(GifFile, GifLeft) || !put_word(GifFile, GifTop) ||
        !put_word(GifFile, GifWidth) || !put_word(GifFile, GifHeight)) {
        return GIF_ERROR;
    }
    const auto packed = static_cast<GifByteType>((GifColorMap ? 0x80 : 0x00) | (GifInterlace ? 0x40 : 0x00) |
                                                 (GifColorMap ? GifColorMap->BitsPerPixel - 1 : 0));
    if (!put(GifFile, &packed, 1)) return GIF_ERROR;
    // The writer always gives each frame its own colours; there is no global table.
    if (!GifColorMap) {
        GifFile->Error = E_GIF_ERR_NO_COLOR_MAP;
        return GIF_ERROR;
    }
    if (!put_colours(GifFile, GifColorMap)) return GIF_ERROR;
    e.in_image = true;
    e.pixels_left = static_cast<unsigned long>(GifWidth) * static_cast<unsigned long>(GifHeight);
    return start_coder(GifFile, GifColorMap->BitsPerPixel) ? GIF_OK : GIF_ERROR;
}

int EGifPutLine(GifFileType* GifFile, GifPixelType* GifLine, int GifLineLen) {
    GifEncoder& e = *GifFile->Private;
    if (!e.in_image || GifLineLen < 0 || e.pixels_left < static_cast<unsigned long>(GifLineLen)) {
        GifFile->Error = E_GIF_ERR_DATA_TOO_BIG;
        return GIF_ERROR;
    }
    e.pixels_left -= static_cast<unsigned long>(GifLineLen);
    // Each pixel to the code size's bits, as giflib does to the line it is given.
    const auto mask = static_cast<GifPixelType>((1 << e.bits_per_pixel) - 1);
    for (int i = 0; i < GifLineLen; ++i) GifLine[i] &= mask;
    return code_line(GifFile, GifLine, GifLineLen) ? GIF_OK : GIF_ERROR;
}

int EGifPutExtension(GifFileType* GifFile, int GifExtCode, int GifExtLen, const void* GifExtension) {
    if (GifExtCode == 0) {
        const auto length = static_cast<GifByteType>(GifExtLen);
        if (!put(GifFile, &length, 1)) return GIF_ERROR;
    } else {
        const GifByteType leader[3] = {'!', static_cast<GifByteType>(GifExtCode), static_cast<GifByteType>(GifExtLen)};
        if (!put(GifFile, leader, 3)) return GIF_ERROR;
    }
    const GifByteType end = 0;
    return put(GifFile, static_cast<const GifByteType*>(GifExtension), GifExtLen) && put(GifFile, &end, 1) ? GIF_OK
                                                                                                           : GIF_ERROR;
}

int EGifPutExtensionLeader(GifFileType* GifFile, int GifExtCode) {
    const GifByteType leader[2] = {'!', static_cast<GifByteType>(GifExtCode)};
    return put(GifFile, leader, 2) ? GIF_OK : GIF_ERROR;
}

int EGifPutExtensionBlock(GifFileType* GifFile, int GifExtLen, const void* GifExtension) {
    const auto length = static_cast<GifByteType>(GifExtLen);
    return put(GifFile, &length, 1) && put(GifFile, static_cast<const GifByteType*>(GifExtension), GifExtLen)
               ? GIF_OK
               : GIF_ERROR;
}

int EGifPutExtensionTrailer(GifFileType* GifFile) {
    const GifByteType end = 0;
    return put(GifFile, &end, 1) ? GIF_OK : GIF_ERROR;
}

int EGifCloseFile(GifFileType* GifFile, int* ErrorCode) {
    if (!GifFile) return GIF_ERROR;
    const GifByteType trailer = ';';
    const bool written = put(GifFile, &trailer, 1);
    if (ErrorCode) *ErrorCode = written ? E_GIF_SUCCEEDED : GifFile->Error;
    delete GifFile->Private;
    delete GifFile;
    return written ? GIF_OK : GIF_ERROR;
}

std::size_t EGifGCBToExtension(const GraphicsControlBlock* GCB, GifByteType* GifExtension) {
    GifExtension[0] = static_cast<GifByteType>((GCB->TransparentColor == NO_TRANSPARENT_COLOR ? 0x00 : 0x01) |
                                               (GCB->UserInputFlag ? 0x02 : 0x00) | ((GCB->DisposalMode & 0x07) << 2));
    GifExtension[1] = static_cast<GifByteType>(GCB->DelayTime & 0xff);
    GifExtension[2] = static_cast<GifByteType>((GCB->DelayTime >> 8) & 0xff);
    GifExtension[3] = static_cast<GifByteType>(GCB->TransparentColor);
    return 4;
}

ColorMapObject* GifMakeMapObject(int ColorCount, const GifColorType* ColorMap) {
    // giflib takes only a power of two, up to 256 colours.
    if (ColorCount <= 0 || ColorCount > 256 || (ColorCount & (ColorCount - 1)) != 0) return nullptr;
    auto* map = new (std::nothrow) ColorMapObject{};
    auto* colours = map ? new (std::nothrow) GifColorType[static_cast<std::size_t>(ColorCount)]() : nullptr;
    if (!colours) {
        delete map;
        return nullptr;
    }
    map->ColorCount = ColorCount;
    map->BitsPerPixel = bit_size(ColorCount);
    map->SortFlag = false;
    map->Colors = colours;
    if (ColorMap) std::memcpy(colours, ColorMap, static_cast<std::size_t>(ColorCount) * sizeof(GifColorType));
    return map;
}

void GifFreeMapObject(ColorMapObject* Object) {
    if (!Object) return;
    delete[] Object->Colors;
    delete Object;
}

const char* GifErrorString(int ErrorCode) {
    switch (ErrorCode) {
        case E_GIF_ERR_WRITE_FAILED: return "Failed to write to given file";
        case E_GIF_ERR_HAS_SCRN_DSCR: return "Screen descriptor has already been set";
        case E_GIF_ERR_HAS_IMAG_DSCR: return "Image descriptor is still active";
        case E_GIF_ERR_NO_COLOR_MAP: return "Neither global nor local color map";
        case E_GIF_ERR_DATA_TOO_BIG: return "Number of pixels bigger than width * height";
        case E_GIF_ERR_NOT_ENOUGH_MEM: return "Failed to allocate required memory";
        case E_GIF_ERR_NOT_WRITEABLE: return "Given file was not opened for write";
        default: return nullptr;
    }
}

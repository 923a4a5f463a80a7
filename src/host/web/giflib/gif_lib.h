// The part of giflib's encoding interface that record/gif_writer.cpp uses, for the
// web build, which has no giflib: the same names, types and values, so that the
// writer compiles unchanged into the module, and gif_lib.cpp beside this file writes
// the same bytes as giflib 5.2 for every call the writer makes (the page's test holds
// a GIF made on the page to the native program's, byte for byte).
#pragma once

#include <cstddef>

#define GIF_ERROR 0
#define GIF_OK 1

typedef unsigned char GifPixelType;
typedef unsigned char GifByteType;

typedef struct GifColorType {
    GifByteType Red, Green, Blue;
} GifColorType;

typedef struct ColorMapObject {
    int ColorCount;
    int BitsPerPixel;
    bool SortFlag;
    GifColorType* Colors;
} ColorMapObject;

#define GRAPHICS_EXT_FUNC_CODE 0xf9
#define APPLICATION_EXT_FUNC_CODE 0xff

struct GifEncoder;

typedef struct GifFileType {
    int Error;       // the last error, an E_GIF_ERR_ value
    void* UserData;  // the caller's, for the output function
    GifEncoder* Private;
} GifFileType;

typedef int (*OutputFunc)(GifFileType*, const GifByteType*, int);

typedef struct GraphicsControlBlock {
    int DisposalMode;
#define DISPOSAL_UNSPECIFIED 0
#define DISPOSE_DO_NOT 1
#define DISPOSE_BACKGROUND 2
#define DISPOSE_PREVIOUS 3
    bool UserInputFlag;
    int DelayTime;         // in 1/100 s
    int TransparentColor;  // a palette index, or NO_TRANSPARENT_COLOR
#define NO_TRANSPARENT_COLOR -1
} GraphicsControlBlock;

#define E_GIF_SUCCEEDED 0
#define E_GIF_ERR_WRITE_FAILED 2
#define E_GIF_ERR_HAS_SCRN_DSCR 3
#define E_GIF_ERR_HAS_IMAG_DSCR 4
#define E_GIF_ERR_NO_COLOR_MAP 5
#define E_GIF_ERR_DATA_TOO_BIG 6
#define E_GIF_ERR_NOT_ENOUGH_MEM 7
#define E_GIF_ERR_DISK_IS_FULL 8
#define E_GIF_ERR_NOT_WRITEABLE 10

GifFileType* EGifOpen(void* userPtr, OutputFunc writeFunc, int* Error);
void EGifSetGifVersion(GifFileType* GifFile, bool gif89);
int EGifPutScreenDesc(GifFileType* GifFile, int GifWidth, int GifHeight, int GifColorRes, int GifBackGround,
                      const ColorMapObject* GifColorMap);
int EGifPutImageDesc(GifFileType* GifFile, int GifLeft, int GifTop, int GifWidth, int GifHeight, bool GifInterlace,
                     const ColorMapObject* GifColorMap);
int EGifPutLine(GifFileType* GifFile, GifPixelType* GifLine, int GifLineLen);
int EGifPutExtension(GifFileType* GifFile, int GifExtCode, int GifExtLen, const void* GifExtension);
int EGifPutExtensionLeader(GifFileType* GifFile, int GifExtCode);
int EGifPutExtensionBlock(GifFileType* GifFile, int GifExtLen, const void* GifExtension);
int EGifPutExtensionTrailer(GifFileType* GifFile);
int EGifCloseFile(GifFileType* GifFile, int* ErrorCode);
std::size_t EGifGCBToExtension(const GraphicsControlBlock* GCB, GifByteType* GifExtension);

ColorMapObject* GifMakeMapObject(int ColorCount, const GifColorType* ColorMap);
void GifFreeMapObject(ColorMapObject* Object);
const char* GifErrorString(int ErrorCode);

// The built-in artwork: images and palettes made at build time by the generator in
// src/tools/assetgen and compiled in as constant tables (nothing is loaded or
// decoded at run time).
//
// TitlePalette          256 entries x (R, G, B), 6-bit. 0 black; 1-10 logo and
//                       backdrop colours; 11-222 BigTexture; 223 unused; 224-255 picture.
// PictureTargetColours  32 entries: the picture's second colouring (entries 224-255).
// TextureSheet          256 x 64: four 64x64 textures side by side, values 1-32.
// BigTexture            256 x 256, values 11-222, never 0.
// TitlePicture          320 x 200, values 224-255, then an 80-byte tail (64 x 0, 16 x 255).
// Logo                  240 x 90, values 1-10, 255 transparent; rows 0-3 and 87-89 empty.
// BackdropTile          32 x 20, values 1-10; tiles seamlessly.
#pragma once

#include <array>
#include <cstdint>

#include "machine/bus.hpp"

namespace echocube::assets {

// The picture fills the Screen.
inline constexpr int TitlePictureWidth = machine::ScreenWidth;
inline constexpr int TitlePictureHeight = machine::ScreenHeight;
inline constexpr int TitlePictureTailBytes = 80;
inline constexpr int TitlePicturePixels = TitlePictureWidth * TitlePictureHeight;
inline constexpr int TitlePictureBytes = TitlePicturePixels + TitlePictureTailBytes;
inline constexpr int LogoWidth = 240;
inline constexpr int LogoHeight = 90;
inline constexpr int BackdropTileWidth = 32;
inline constexpr int BackdropTileHeight = 20;
inline constexpr int TextureSheetWidth = 256;
inline constexpr int TextureSheetHeight = 64;
inline constexpr int BigTextureSize = 256;
inline constexpr std::uint8_t LogoTransparent = 255;

extern const std::array<std::uint8_t, machine::DacBytes> TitlePalette;
extern const std::array<std::uint8_t, 96> PictureTargetColours;
extern const std::array<std::uint8_t, 16384> TextureSheet;
extern const std::array<std::uint8_t, 65536> BigTexture;
extern const std::array<std::uint8_t, TitlePictureBytes> TitlePicture;
extern const std::array<std::uint8_t, 21600> Logo;
extern const std::array<std::uint8_t, 640> BackdropTile;

}  // namespace echocube::assets

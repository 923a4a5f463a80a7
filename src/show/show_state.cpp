#include "show/show_state.hpp"

#include <algorithm>

#include "assets/artwork.hpp"
#include "render/render.hpp"

namespace echocube::show {

ShowState::ShowState() {
    auto after_palette = std::copy(assets::TitlePalette.begin(), assets::TitlePalette.end(), palette.title.begin());
    std::copy(assets::PictureTargetColours.begin(), assets::PictureTargetColours.end(), after_palette);
    render::load_texture_block(textures);
    window_save_storage.fill(255);
}

}  // namespace echocube::show

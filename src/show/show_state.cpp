/*
 * Prepares the state the stages share, once, from the built-in artwork.
 */
#include "show/show_state.hpp"

#include "assets/artwork.hpp"
#include "platform/bytes.hpp"
#include "render/render.hpp"
#include "show/title_scene.hpp"

namespace echocube::show {

ShowState::ShowState() {
    // The two tables must fill the title palette exactly, or the second copy would overrun it or
    // leave a gap.
    static_assert(assets::TitlePalette.size() + assets::PictureTargetColours.size() == sizeof(palette.title));
    platform::copy_bytes(palette.title.data(), assets::TitlePalette.data(), assets::TitlePalette.size());
    platform::copy_bytes(palette.title.data() + assets::TitlePalette.size(), assets::PictureTargetColours.data(),
                         assets::PictureTargetColours.size());
    render::load_texture_block(textures);
    // 255 is the logo's transparent byte, so places the wave never writes draw nothing.
    window_save_storage.fill(255);
    build_logo_runs(logo_runs, assets::Logo);
}

}  // namespace echocube::show

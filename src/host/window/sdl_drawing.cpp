// The window plugin's drawing, in one of two ways, chosen by what the display offers:
// - With a GPU, SDL's accelerated renderer: the Screen goes into a 320x200 texture,
//   is enlarged by whole factors with nearest neighbour into a target texture, and
//   that is scaled linearly to the picture (or, with integer scaling, drawn at whole
//   factors).
// - Everywhere else (Xvfb, a GL that is only a software rasteriser, no GL), the
//   program scales the picture itself, sharp-bilinear, straight into the window's
//   own surface, and sends the window system only the rows that changed.
// SDL's SDL_RENDER_DRIVER setting, when given, picks SDL's renderer by name.
// The host's overlay (the on-screen display) is drawn over the picture last: into
// the surface over what the scaler drew there, which is drawn again under it each
// time; with SDL's renderer as a texture of its own, blended on top.
#include <algorithm>
#include <cstring>

#include "host/window/sdl_window.hpp"

namespace echocube::host {

void SdlWindow::create_renderer(GlKind gl) {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool named = driver != nullptr && *driver != '\0';
    // SDL's software renderer draws into the window surface, which SDL would
    // otherwise put behind a GL texture: draw straight into the window system's image.
    if (named && std::string_view(driver) == "software") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, named ? 0 : SDL_RENDERER_ACCELERATED);
    if (renderer_ == nullptr) {
        if (named || gl != GlKind::hardware) throw window_failure("draw in the window");
        return;  // the window surface it is
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        renderer_name_ = info.name != nullptr ? info.name : "";
        max_texture_width_ = info.max_texture_width;
        max_texture_height_ = info.max_texture_height;
    }
    create_screen_texture();
}

void SdlWindow::create_screen_texture() {
    screen_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        machine::ScreenWidth, machine::ScreenHeight);
    if (screen_texture_ == nullptr) throw window_failure("create the picture's texture");
    SDL_SetTextureScaleMode(screen_texture_, SDL_ScaleModeNearest);
}

void SdlWindow::destroy_textures() {
    for (SDL_Texture*& texture : overlay_textures_) {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    if (upscaled_ != nullptr) SDL_DestroyTexture(upscaled_);
    if (screen_texture_ != nullptr) SDL_DestroyTexture(screen_texture_);
    upscaled_ = nullptr;
    screen_texture_ = nullptr;
    factors_ = {0, 0};
}

void SdlWindow::draw(const picture::RefreshChanges* changes) {
    overlay_changed_ = false;
    if (renderer_ != nullptr) {
        draw_with_renderer();
        SDL_RenderPresent(renderer_);
        redraw_ = false;
    } else {
        // A surface that could not be drawn now is drawn whole the next time.
        redraw_ = !draw_into_surface(changes);
    }
}

void SdlWindow::draw_with_renderer() {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(screen_texture_, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < machine::ScreenHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* indices = refresh_->screen.data() + y * machine::ScreenWidth;
            for (int x = 0; x < machine::ScreenWidth; ++x) row[x] = refresh_->colours[indices[x]];
        }
        SDL_UnlockTexture(screen_texture_);
    }
    int output_width = 0;
    int output_height = 0;
    SDL_GetRendererOutputSize(renderer_, &output_width, &output_height);
    const picture::PictureRect rect = options_.integer ? picture::integer_picture(output_width, output_height)
                                                       : picture::fit_picture(output_width, output_height);
    SDL_Texture* picture = screen_texture_;
    if (!options_.integer) {
        const picture::ScaleFactors wanted =
            picture::upscale_factors(rect.width, rect.height, max_texture_width_, max_texture_height_);
        if (wanted != factors_) {
            if (upscaled_ != nullptr) SDL_DestroyTexture(upscaled_);
            upscaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                          machine::ScreenWidth * wanted.x, machine::ScreenHeight * wanted.y);
            if (upscaled_ != nullptr) SDL_SetTextureScaleMode(upscaled_, SDL_ScaleModeLinear);
            factors_ = wanted;
        }
        if (upscaled_ != nullptr && SDL_SetRenderTarget(renderer_, upscaled_) == 0) {
            SDL_RenderCopy(renderer_, screen_texture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            picture = upscaled_;
        }
    }
    const std::uint32_t border = refresh_->colours[0];
    SDL_SetRenderDrawColor(renderer_, static_cast<std::uint8_t>(border >> 16), static_cast<std::uint8_t>(border >> 8),
                           static_cast<std::uint8_t>(border), 0xFF);
    SDL_RenderClear(renderer_);
    const SDL_Rect destination{rect.x, rect.y, rect.width, rect.height};
    SDL_RenderCopy(renderer_, picture, nullptr, &destination);
    if (overlay_.shown()) draw_overlay_with_renderer(rect);
}

void SdlWindow::draw_overlay_with_renderer(const picture::PictureRect& picture) {
    for (std::size_t i = 0; i < std::size(OverlayParts); ++i) {
        const picture::PictureRect box = overlay_box(overlay_, OverlayParts[i], picture);
        if (box.width <= 0 || box.height <= 0) continue;
        SDL_Texture*& texture = overlay_textures_[i];
        int width = 0;
        int height = 0;
        if (texture != nullptr) SDL_QueryTexture(texture, nullptr, nullptr, &width, &height);
        if (texture == nullptr || width != box.width || height != box.height) {
            if (texture != nullptr) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, box.width,
                                        box.height);
            if (texture == nullptr) continue;
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        }
        // Drawn over opaque white, a box halves it to half-transparent black's look:
        // the texture keeps the text opaque white and the rest black at half alpha.
        overlay_pixels_.assign(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height), 0xFFFFFFFFu);
        const picture::PictureRect at_origin{picture.x - box.x, picture.y - box.y, picture.width, picture.height};
        draw_overlay(overlay_, at_origin, overlay_pixels_.data(), box.width * 4, box.width, box.height);
        for (std::uint32_t& pixel : overlay_pixels_) pixel = pixel == 0xFFFFFFFFu ? pixel : 0x80000000u;
        SDL_UpdateTexture(texture, nullptr, overlay_pixels_.data(), box.width * 4);
        const SDL_Rect destination{box.x, box.y, box.width, box.height};
        SDL_RenderCopy(renderer_, texture, nullptr, &destination);
    }
}

bool SdlWindow::draw_into_surface(const picture::RefreshChanges* changes) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
    if (surface != surface_ || surface->w != surface_width_ || surface->h != surface_height_) {
        surface_ = surface;
        surface_width_ = surface->w;
        surface_height_ = surface->h;
        scaler_.configure(surface_width_, surface_height_, options_.integer);
        redraw_ = true;
    }
    if (redraw_ || recolour_) {
        recolour_ = false;
        // The DAC's colours in the surface's own format (X11's is 0x00RRGGBB).
        for (std::size_t i = 0; i < machine::DacEntries; ++i) {
            const std::uint32_t c = refresh_->colours[i];
            surface_colours_[i] = SDL_MapRGB(surface->format, static_cast<std::uint8_t>(c >> 16),
                                             static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c));
        }
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    static const picture::RefreshChanges whole;  // as made: everything
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
    std::span<const picture::PictureRect> drawn =
        scaler_.draw(refresh_->screen, surface_colours_, changes != nullptr ? *changes : whole, pixels, surface->pitch,
                     redraw_ || changes == nullptr);
    // The picture again under the overlay's old boxes and its new ones, then the
    // overlay.
    std::vector<picture::PictureRect> boxes;
    if (!overlay_drawn_.empty() || overlay_.shown()) {
        for (const picture::PictureRect& under : overlay_drawn_) {
            drawn = scaler_.draw_under(under, refresh_->screen, surface_colours_, pixels, surface->pitch);
        }
        for (const OverlayPart part : OverlayParts) {
            drawn = scaler_.draw_under(overlay_box(overlay_, part, scaler_.picture()), refresh_->screen,
                                       surface_colours_, pixels, surface->pitch);
        }
        if (overlay_.shown()) {
            boxes = draw_overlay(overlay_, scaler_.picture(), pixels, surface->pitch, surface->w, surface->h);
            std::erase_if(boxes, [](const picture::PictureRect& box) { return box.width <= 0 || box.height <= 0; });
        }
    }
    overlay_drawn_ = boxes;
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (drawn.empty() && boxes.empty()) return true;
    std::vector<SDL_Rect>& rects = update_rects_;
    rects.clear();
    for (const picture::PictureRect& r : drawn) rects.push_back({r.x, r.y, r.width, r.height});
    for (const picture::PictureRect& box : boxes) rects.push_back({box.x, box.y, box.width, box.height});
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    return true;
}

Window::Capture SdlWindow::read_back() {
    Capture result;
    if (lost_) return result;
    if (renderer_ != nullptr) {
        draw_with_renderer();
        SDL_GetRendererOutputSize(renderer_, &result.width, &result.height);
        result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, result.pixels.data(),
                                 result.width * 4) != 0) {
            result = {};
        }
        SDL_RenderPresent(renderer_);
        return result;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return result;
    if (surface != surface_ || surface->w != surface_width_ || surface->h != surface_height_) {
        redraw_ = true;
        draw(nullptr);
        surface = SDL_GetWindowSurface(window_);
    }
    result.width = surface->w;
    result.height = surface->h;
    result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return {};
    const int failed =
        SDL_ConvertPixels(result.width, result.height, surface->format->format, surface->pixels, surface->pitch,
                          SDL_PIXELFORMAT_ARGB8888, result.pixels.data(), result.width * 4);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (failed != 0) return {};
    // The surface's unused fourth byte is not the picture's.
    for (std::uint32_t& pixel : result.pixels) pixel |= 0xFF000000u;
    return result;
}

}  // namespace echocube::host

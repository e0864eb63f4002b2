// The painter against plain memory operations on the same backing store,
// and a full repaint of a launcher-sized window. Prints, one per line:
//   fill <fill_rect ns> <memset ns> <ratio x100>        (1024 x 768, memset / fill_rect)
//   blit <blit_with_alpha ps/pixel> <copy ps/pixel>     (32 x 32 icon)
//   text <draw_text ps/pixel> <copy ps/pixel>           (80 characters, 8 x 10 cells)
//   repaint <microseconds>                              (300 x 60, three icon buttons)
// (ps = picoseconds, so the figures stay integers; the guest has no float printf.)

#include "../guest/GuestClock.h"
#include <Rastel/GraphicsBitmap.h>
#include <Rastel/Painter.h>
#include <gui.h>
#include <gui/GButton.h>
#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int s_rounds = 5;

uint32_t s_icon[32 * 32];

// Best of s_rounds batches of `iterations` calls, in microseconds.
template<typename Body> uint32_t best_us(uint32_t iterations, Body body)
{
    uint32_t best = ~0u;
    for (int round = 0; round < s_rounds; ++round) {
        uint32_t start = now_us();
        for (uint32_t i = 0; i < iterations; ++i)
            body(i);
        uint32_t elapsed = now_us() - start;
        if (elapsed < best)
            best = elapsed;
    }
    return best ? best : 1;
}

void plain_copy(uint32_t* to, const uint32_t* from, int pitch_words, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            to[y * pitch_words + x] = from[y * width + x];
}

// Repaints itself as soon as it has painted, until enough rounds are done.
class RepaintingMain final : public GWidget {
public:
    explicit RepaintingMain(uint32_t rounds)
        : m_rounds(rounds)
    {
    }
    void paint_event(GPaintEvent& event) override
    {
        GWidget::paint_event(event);
        if (m_painted++ == 0)
            m_start = now_us();
        if (m_painted <= m_rounds)
            update();
        else
            GEventLoop::main().exit(0);
    }
    uint32_t microseconds_per_round() const { return (now_us() - m_start) / m_rounds; }

private:
    uint32_t m_rounds;
    uint32_t m_painted { 0 };
    uint32_t m_start { 0 };
};

} // namespace

int main(int, char**)
{
    GEventLoop loop;
    for (int i = 0; i < 32 * 32; ++i)
        s_icon[i] = (i % 3 == 0 ? 0x00000000u : i % 3 == 1 ? 0x80000000u : 0xFF000000u) | 0x336699;
    auto icon = GraphicsBitmap::create_wrapper({ 32, 32 }, s_icon);

    {
        GWindow window;
        window.set_rect({ 0, 0, 1024, 768 });
        auto* main_widget = new GWidget(nullptr);
        window.set_main_widget(main_widget);
        window.show();
        GUI_BackingStoreInfo info;
        gui_get_window_backing_store(window.window_id(), &info);
        auto* pixels = reinterpret_cast<uint32_t*>(info.pixels);
        constexpr uint32_t bytes = 1024 * 768 * 4;

        Painter painter(*main_widget);
        constexpr uint32_t fills = 20;
        uint32_t fill_us = best_us(fills, [&](uint32_t i) {
            painter.fill_rect({ 0, 0, 1024, 768 }, Color(i * 0x010101u));
        });
        uint32_t memset_us = best_us(fills, [&](uint32_t i) { memset(pixels, int(i), bytes); });
        printf("fill %u %u %u\n", fill_us * 1000 / fills, memset_us * 1000 / fills,
            memset_us * 100 / fill_us);

        constexpr uint32_t blits = 20000;
        uint32_t blit_us = best_us(blits, [&](uint32_t i) {
            painter.blit_with_alpha({ int(i % 900), int(i % 700) }, *icon, icon->rect());
        });
        uint32_t copy_us = best_us(blits, [&](uint32_t i) {
            plain_copy(pixels + (i % 700) * 1024 + i % 900, s_icon, 1024, 32, 32);
        });
        // ps per pixel = us * 10^6 / (blits * 1024) = us * 1000 / (blits * 1024 / 1000)
        printf("blit %u %u\n", blit_us * 1000 / (blits * 1024 / 1000),
            copy_us * 1000 / (blits * 1024 / 1000));

        static const char line[]
            = "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTUVWX";
        static_assert(sizeof(line) - 1 == 80);
        String text(line);
        constexpr uint32_t texts = 2000;
        constexpr uint32_t text_pixels = 80 * 8 * 10;
        uint32_t text_us = best_us(texts, [&](uint32_t i) {
            painter.draw_text(
                { 0, int(i % 700), 1024, 10 }, text, Painter::TextAlignment::TopLeft, Color(i));
        });
        static uint32_t cells[text_pixels];
        uint32_t text_copy_us = best_us(texts,
            [&](uint32_t i) { plain_copy(pixels + (i % 700) * 1024, cells, 1024, 640, 10); });
        printf("text %u %u\n", text_us * 1000 / (texts * text_pixels / 1000),
            text_copy_us * 1000 / (texts * text_pixels / 1000));
        gui_release_window_backing_store(info.backing_store_id);
    }

    GWindow window;
    window.set_rect({ 50, 50, 300, 60 });
    constexpr uint32_t repaints = 2000;
    auto* main_widget = new RepaintingMain(repaints);
    window.set_main_widget(main_widget);
    for (int n = 0; n < 3; ++n) {
        auto* button = new GButton(main_widget);
        button->set_relative_rect({ 10 + 60 * n, 5, 50, 50 });
        button->set_icon(icon.copy_ref());
    }
    window.show();
    loop.exec();
    printf("repaint %u\n", main_widget->microseconds_per_round());
    return 0;
}

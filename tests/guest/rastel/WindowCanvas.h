#pragma once

// A real window of the window server with a main widget, for tests that
// paint through the toolkit and read the pixels back from the backing store.

#include <GuestTest.h>
#include <Rastel/Rect.h>
#include <gui.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <stdint.h>

// The window's backing store held for as long as the object lives.
class BackingStore {
public:
    explicit BackingStore(const GWindow& window)
    {
        m_ok = gui_get_window_backing_store(window.window_id(), &m_info) >= 0;
    }
    ~BackingStore()
    {
        if (m_ok)
            gui_release_window_backing_store(m_info.backing_store_id);
    }

    bool ok() const { return m_ok; }
    int width() const { return m_info.width; }
    int height() const { return m_info.height; }
    uint32_t& at(int x, int y)
    {
        return reinterpret_cast<uint32_t*>(m_info.pixels)[y * m_info.width + x];
    }

private:
    GUI_BackingStoreInfo m_info {};
    bool m_ok { false };
};

class WindowCanvas {
public:
    static constexpr uint32_t background = 0x00123456;

    WindowCanvas(int width, int height)
    {
        m_window.set_rect({ 40, 40, width, height });
        m_main = new GWidget(nullptr);
        m_window.set_main_widget(m_main);
        m_window.show();
        clear();
    }

    GWindow& window() { return m_window; }
    GWidget& main() { return *m_main; }

    void clear(uint32_t value = background)
    {
        BackingStore store(m_window);
        for (int y = 0; y < store.height(); ++y)
            for (int x = 0; x < store.width(); ++x)
                store.at(x, y) = value;
    }

    // Counts the pixels that differ from expected(x, y) and reports the first.
    template<typename Expected> int mismatches(Expected expected)
    {
        BackingStore store(m_window);
        if (!store.ok()) {
            GuestTest::report_failure(__FILE__, __LINE__, "no backing store");
            return -1;
        }
        int wrong = 0;
        for (int y = 0; y < store.height(); ++y) {
            for (int x = 0; x < store.width(); ++x) {
                uint32_t want = expected(x, y);
                uint32_t got = store.at(x, y);
                if (got != want && wrong++ == 0)
                    GuestTest::report_values(__FILE__, __LINE__, "pixel (x, y)", got, want),
                        report_position(x, y);
            }
        }
        return wrong;
    }

private:
    static void report_position(int x, int y)
    {
        GuestTest::print_string("      at x ");
        GuestTest::print_value(static_cast<long long>(x));
        GuestTest::print_string(", y ");
        GuestTest::print_value(static_cast<long long>(y));
        GuestTest::print_string("\n");
    }

    GWindow m_window;
    GWidget* m_main { nullptr };
};

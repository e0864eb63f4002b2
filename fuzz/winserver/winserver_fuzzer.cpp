// Fuzzes the window server as one guest process drives it: a byte stream
// decoded into calls 68 to 78 (with the records a guest would pass), input
// from the user, reads of the event queue and looks at the screen.

#include "winserver/WindowServer.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

using namespace spawn::ws;

namespace {

constexpr int kPid = 1;

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(byte()) << (8 * i);
        return int32_t(value);
    }
    // Mostly small numbers (big windows are slow to fill), some near the
    // size limit, now and then any 32-bit value.
    int32_t number()
    {
        uint8_t kind = byte();
        if (kind < 200)
            return int32_t(kind) - 64;
        if (kind < 232)
            return int32_t(byte()) * 4;
        if (kind < 240)
            return 4096 + int32_t(kind) - 236;
        return word();
    }
    GUI_Rect rect() { return { number(), number(), number(), number() }; }
    std::string_view text(size_t length)
    {
        length = std::min(length, m_size - std::min(m_at, m_size));
        std::string_view out(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    WindowServer server(96, 64); // small: every run builds a screen
    int last_window = 0, last_store = 0;
    // Window ids are small and handed out in order; a stream names them as
    // "the last one made" or by number, its own or not.
    auto window = [&] {
        uint8_t pick = in.byte();
        return pick < 128 ? last_window : int(pick) - 128 + (pick & 1 ? 0 : -64);
    };
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        switch (in.byte() % 16) {
        case 0: { // 68 create
            GUI_CreateWindowParams params {};
            params.rect = in.rect();
            params.color = uint32_t(in.word());
            auto title = in.text(in.byte() % (sizeof params.title + 8));
            std::memcpy(params.title, title.data(), std::min(title.size(), sizeof params.title));
            int id = server.create_window(kPid, params);
            if (id > 0)
                last_window = id;
            break;
        }
        case 1: // 69 destroy
            server.destroy_window(kPid, window());
            break;
        case 2: { // 70 get backing store; the guest paints into it
            BackingStoreGrant grant;
            if (server.get_backing_store(kPid, window(), grant) >= 0) {
                last_store = grant.store_id;
                uint8_t pixels[64];
                std::memset(pixels, in.byte(), sizeof pixels);
                off_t at = off_t(uint32_t(in.word()) % (grant.size_bytes + 1));
                if (pwrite(grant.fd, pixels, std::min<size_t>(sizeof pixels, grant.size_bytes - at),
                        at)
                    < 0)
                    break;
            }
            break;
        }
        case 3: // 71 release
            server.release_backing_store(kPid, in.byte() < 200 ? last_store : in.number());
            break;
        case 4: { // 72 invalidate
            GUI_Rect rect = in.rect();
            server.invalidate(kPid, window(), in.byte() & 1 ? &rect : nullptr);
            break;
        }
        case 5: // 73 title
            server.set_title(
                kPid, window(), in.text(in.byte() % (WindowServer::max_title_length + 1)));
            break;
        case 6: { // 74 get rect
            GUI_Rect rect {};
            server.get_rect(kPid, window(), rect);
            break;
        }
        case 7: // 75 set rect
            server.set_rect(kPid, window(), in.rect());
            break;
        case 8: // 76 paint finished
            server.paint_finished(kPid, window(), in.rect());
            break;
        case 9: // 77 cursor tracking
            server.set_cursor_tracking(kPid, window(), in.byte() & 1);
            break;
        case 10: // the event device
            while (server.pop_event(kPid) && in.byte() & 1) { }
            break;
        case 11:
            server.mouse_move(in.number(), in.number());
            break;
        case 12:
            server.mouse_button(1 << (in.byte() % 3), in.byte() & 1);
            break;
        case 13:
            server.key(in.byte(), in.byte(), in.byte(), in.byte() & 1);
            break;
        case 14: // the end of the kernel's turn, and what the automation channel looks at
            server.compose();
            server.render_screen(in.byte() & 1);
            server.window_content(window());
            server.windows();
            break;
        case 15: // another process's calls on the same windows
            server.destroy_window(kPid + 1, window());
            if (in.byte() & 1)
                server.process_exited(kPid + 1);
            break;
        }
    }
    server.process_exited(kPid);
    if (!server.windows().empty())
        __builtin_trap(); // an exited process leaves no window behind
    return 0;
}

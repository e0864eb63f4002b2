#pragma once

#include "Geometry.h"

namespace spawn::ws {

// Geometry of the frame the server draws around a window's content rect
// (screen coordinates, exclusive edges). Shared by the compositor, which draws
// it, and the server, which hit-tests presses against it.
//
//   outline (1) | side (2) | content | side (2) | outline (1)
//   above the content: outline (1), title bar (20), separator (1)
//   below the content: bottom frame (2), outline (1)
struct FrameStyle {
    static constexpr int outline = 1;
    static constexpr int side = 2;
    static constexpr int title_height = 20;
    static constexpr int separator = 1;
    static constexpr int bottom = 2;
    static constexpr int close_box_size = 14;
    static constexpr int shadow_offset = 4;
    static constexpr int title_text_inset = 6;

    static constexpr int above = outline + title_height + separator;

    static Rect outer_rect(const Rect& content)
    {
        return { content.x - side - outline, content.y - above,
            content.width + 2 * (side + outline), content.height + above + bottom + outline };
    }
    static Rect title_bar_rect(const Rect& content)
    {
        return { content.x - side, content.y - separator - title_height, content.width + 2 * side,
            title_height };
    }
    static Rect close_box_rect(const Rect& content)
    {
        Rect bar = title_bar_rect(content);
        int inset = (title_height - close_box_size) / 2;
        return { bar.right() - inset - close_box_size, bar.y + inset, close_box_size,
            close_box_size };
    }
    // Where the title text may go: left of the close box.
    static Rect title_text_rect(const Rect& content)
    {
        Rect bar = title_bar_rect(content);
        Rect box = close_box_rect(content);
        int left = bar.x + title_text_inset;
        return { left, bar.y, box.x - title_text_inset - left, bar.height };
    }
    // Everything a window touches on the screen, its drop shadow included.
    static Rect painted_bounds(const Rect& content)
    {
        Rect outer = outer_rect(content);
        return outer.united(outer.translated(shadow_offset, shadow_offset));
    }
};

enum class FramePart {
    None,
    Content,
    TitleBar,
    CloseBox,
    Border,
};

inline FramePart frame_part_at(const Rect& content, Point p)
{
    if (content.contains(p))
        return FramePart::Content;
    Rect bar = FrameStyle::title_bar_rect(content);
    if (bar.contains(p)) {
        if (FrameStyle::close_box_rect(content).intersected(bar).contains(p))
            return FramePart::CloseBox;
        return FramePart::TitleBar;
    }
    if (FrameStyle::outer_rect(content).contains(p))
        return FramePart::Border;
    return FramePart::None;
}

} // namespace spawn::ws

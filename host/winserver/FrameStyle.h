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
    static constexpr int kOutline = 1;
    static constexpr int kSide = 2;
    static constexpr int kTitleHeight = 20;
    static constexpr int kSeparator = 1;
    static constexpr int kBottom = 2;
    static constexpr int kCloseBoxSize = 14;
    static constexpr int kShadowOffset = 4;
    static constexpr int kTitleTextInset = 6;

    static constexpr int kAbove = kOutline + kTitleHeight + kSeparator;

    static Rect outer_rect(const Rect& content)
    {
        return { content.x - kSide - kOutline, content.y - kAbove,
            content.width + 2 * (kSide + kOutline), content.height + kAbove + kBottom + kOutline };
    }
    static Rect title_bar_rect(const Rect& content)
    {
        return { content.x - kSide, content.y - kSeparator - kTitleHeight,
            content.width + 2 * kSide, kTitleHeight };
    }
    static Rect close_box_rect(const Rect& content)
    {
        Rect bar = title_bar_rect(content);
        int inset = (kTitleHeight - kCloseBoxSize) / 2;
        return { bar.right() - inset - kCloseBoxSize, bar.y + inset, kCloseBoxSize, kCloseBoxSize };
    }
    // Where the title text may go: left of the close box.
    static Rect title_text_rect(const Rect& content)
    {
        Rect bar = title_bar_rect(content);
        Rect box = close_box_rect(content);
        int left = bar.x + kTitleTextInset;
        return { left, bar.y, box.x - kTitleTextInset - left, bar.height };
    }
    // Everything a window touches on the screen, its drop shadow included.
    static Rect painted_bounds(const Rect& content)
    {
        Rect outer = outer_rect(content);
        return outer.united(outer.translated(kShadowOffset, kShadowOffset));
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

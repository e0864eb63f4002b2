// Glyphwork: the system font's glyphs, one magnified for editing, and a
// button that saves the edited font.

#include "GlyphSheet.h"
#include "GlyphWidgets.h"

#include <errno.h>
#include <gui/GButton.h>
#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Loading and saving use different paths, so the system's font stays as it was and a new start
// shows it without earlier edits.
static constexpr const char* s_font_path = "/res/fonts/NelvaRegular8x10.font";
static constexpr const char* s_saved_path = "/tmp/Glyphwork.font";

// Loads the saved file back through the font loader and names the rows it
// got for the glyph, so what was written can be checked from outside.
static void report_saved(int glyph)
{
    auto font = Font::load_from_file(String(s_saved_path));
    if (!font) {
        dbgprintf("Glyphwork(%d) saved %s but cannot load it back\n", int(getpid()), s_saved_path);
        return;
    }
    dbgprintf("Glyphwork(%d) saved %s, glyph %d reads back as", int(getpid()), s_saved_path, glyph);
    for (int row = 0; row < font->glyph_height(); ++row)
        dbgprintf(" %x", font->glyph_row(char(glyph), row));
    dbgprintf("\n");
}

int main(int argc, char** argv)
{
    int environment_count = 0;
    while (environ && environ[environment_count])
        ++environment_count;
    dbgprintf("Glyphwork(%d) started: argc %d", int(getpid()), argc);
    for (int i = 0; i < argc; ++i)
        dbgprintf(" \"%s\"", argv[i]);
    dbgprintf(", %d environment strings\n", environment_count);

    // Loaded before any window exists, so a failure ends the program with status 1 and nothing on
    // the screen. The widgets and the save callback go on using the sheet, so it must outlive the
    // event loop.
    GlyphSheet* sheet = GlyphSheet::load(s_font_path);
    if (!sheet) {
        dbgprintf("Glyphwork(%d) cannot read %s\n", int(getpid()), s_font_path);
        return 1;
    }

    GEventLoop loop;
    auto* window = new GWindow(nullptr);
    window->set_title(String("Glyphwork"));
    window->set_rect({ 530, 150, 290, 218 });
    auto* widget = new GWidget(nullptr);
    widget->set_background_color(Color::LightGray);
    window->set_main_widget(widget);

    auto* grid = new GlyphGrid(*sheet, widget);
    // The grid is 161 by 193, so it ends at x = 166 and y = 198, clear of the editor at 180 and
    // the status line at 203.
    grid->move_to({ 5, 5 });
    auto* editor = new GlyphEditor(*sheet, widget);
    editor->move_to({ 180, 5 });
    auto* save = new GButton(widget);
    save->set_caption(String("Save"));
    save->set_relative_rect({ 180, 135, 97, 24 });
    auto* status = new StatusLine(widget);
    status->set_relative_rect({ 5, 203, 280, 12 });
    status->set_background_color(Color::LightGray);
    status->set_foreground_color(Color::Black);

    // Both widgets start at 'A', so no first call is needed. After a flip the grid has to repaint
    // too, as it draws from the same font image.
    grid->on_select = [editor](int glyph) { editor->set_glyph(glyph); };
    editor->on_flip = [grid](int, int, int) { grid->update(); };
    save->on_click = [sheet, grid, status](GButton&) {
        // A save can fail with no errno set, when the file took only part; clearing it first keeps
        // an older error from being reported.
        errno = 0;
        if (!sheet->save(s_saved_path)) {
            // Kept before perror(), which may change errno itself.
            int error = errno;
            perror("Glyphwork: save");
            status->set_text("Not saved: ", error ? strerror(error) : "the file took only part");
            return;
        }
        status->set_text("Saved to ", s_saved_path);
        report_saved(grid->selected());
    };

    window->set_exit_loop_on_close(true);
    window->show();
    return loop.exec();
}

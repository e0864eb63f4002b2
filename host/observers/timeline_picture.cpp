// timeline-picture: draws a --timeline file as a trace viewer lays it out
// when opened (TimelinePicture.h), into a PNG.

#include "automation/CommandLine.h"
#include "automation/PngFile.h"
#include "observers/TimelinePicture.h"
#include "winserver/SystemFont.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

// Loads the system font, parses the timeline as JSON, hands its traceEvents array to draw_timeline
// and writes the returned picture as a PNG. The output path is not touched until both font and
// input have been accepted. A failure of font, input or output prints one line to stderr and
// returns 2.
int main(int argc, char** argv)
{
    namespace command_line = spawn::command_line;
    CLI::App app("Draws a spawnhost --timeline file as a viewer shows it when opened, to a PNG.",
        "timeline-picture");
    app.formatter(std::make_shared<command_line::Formatter>("TIMELINE.json OUT.png"));
    std::string input, output;
    app.add_option("timeline", input, "the timeline file")->required();
    app.add_option("picture", output, "the PNG to write")->required();
    std::error_code unknown;
    // If the link cannot be read, the error code takes the failure instead of an exception and the
    // path comes back empty, so the default becomes the relative path "root".
    std::string root
        = (std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path() / "root")
              .string();
    app.add_option("--root", root, "where the system's font is (default: root next to this tool)")
        ->type_name("DIR");
    long long width = 1024;
    app.add_option("--width", width, "the picture's width, 320 to 8192 (default 1024)")
        ->type_name("N")
        ->check(command_line::number_in(320, 8192));
    if (int status = command_line::parse(app, argc, argv); status >= 0)
        return status;

    auto font = spawn::ws::SystemFont::load_file(root + spawn::ws::system_font_guest_path);
    if (!font) {
        fprintf(stderr, "timeline-picture: the font: %s\n", font.error().message().c_str());
        return 2;
    }
    std::ifstream in(input);
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test catches.
    nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
    // The object test has to precede the key lookup, because indexing another JSON type by name
    // throws.
    if (!in || file.is_discarded() || !file.is_object() || !file.contains("traceEvents")
        || !file["traceEvents"].is_array()) {
        fprintf(
            stderr, "timeline-picture: %s is no timeline file (trace-event JSON)\n", input.c_str());
        return 2;
    }
    auto picture = spawn::observers::draw_timeline(file["traceEvents"], *font, int(width));
    if (auto written = spawn::automation::write_png(output, picture); !written) {
        fprintf(stderr, "timeline-picture: %s\n", written.error().message().c_str());
        return 2;
    }
    return 0;
}

// A timeline of a real session: the widget panel under spawnhost
// --timeline, one of its buttons clicked through the automation channel,
// and the file read back as a viewer would.

#include "../host/TimelineChecks.h"
#include "SystemUnderTest.h"
#include "WidgetPanelLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

using e2e::SystemUnderTest;
using namespace timeline_checks;
using namespace WidgetPanelLayout;

namespace {

constexpr long long kHost = 65536; // the host's own track
const Track kPanel { 1, 1 }; // the first program's

struct Step {
    std::string phase, step;
    Track track;
    double ts;
};

} // namespace

TEST(TimelineEndToEnd, AClickOnAButtonIsFollowedFromInvalidateToPresentation)
{
    std::string path = (std::filesystem::temp_directory_path()
        / ("timeline-e2e." + std::to_string(getpid()) + ".json"))
                           .string();
    {
        SystemUnderTest system({ "/tests/widget_panel" }, { "--timeline", path });
        system.wait_idle();
        system.new_output_lines("panel clicked");
        system.click(window_x + button_x[0] + 25, window_y + button_y + 25);
        system.wait_idle();
        EXPECT_EQ(system.new_output_lines("panel clicked"),
            std::vector<std::string> { "panel clicked 0" });
        EXPECT_EQ(system.quit(), 0);
    }
    json events = read_events(path);
    std::filesystem::remove(path);
    auto slices = check_tracks(events);

    // The press reached the server as an input record for the panel.
    double pressed = -1;
    for (const json& e : select(events, "i", "MouseDown", "input"))
        if (e["args"]["pid"] == 1 && e["args"]["button"] == 1 && track_of(e).first == kHost)
            pressed = e["ts"];
    ASSERT_GE(pressed, 0) << "no MouseDown input record";

    // Every repaint that followed it, step by step.
    std::map<long long, std::vector<Step>> flows;
    for (const json& e : events)
        if (e.value("cat", "") == "repaint")
            flows[e["id"]].push_back({ e["ph"], e["args"]["step"], track_of(e), e["ts"] });
    const std::vector<std::pair<std::string, std::string>> path_of_a_repaint = {
        { "s", "invalidate" },
        { "t", "Paint record read" },
        { "t", "paint finished" },
        { "t", "composed" },
        { "f", "presented" },
    };
    // The call or server slice each step lies in, on its track.
    const std::map<std::string, std::pair<Track, std::string>> where = {
        { "invalidate", { kPanel, "gui_invalidate_window" } },
        { "Paint record read", { kPanel, "read" } },
        { "paint finished", { kPanel, "gui_notify_paint_finished" } },
        { "composed", { { kHost, kHost }, "compose" } },
        { "presented", { { kHost, kHost }, "present" } },
    };
    int complete = 0;
    for (auto& [id, steps] : flows) {
        if (steps.front().ts < pressed)
            continue;
        std::erase_if(steps, [](const Step& s) { return s.step == "invalidate (folded)"; });
        std::vector<std::pair<std::string, std::string>> seen;
        for (const Step& s : steps)
            seen.push_back({ s.phase, s.step });
        EXPECT_EQ(seen, path_of_a_repaint) << "repaint " << id;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto [track, slice] = where.at(steps[i].step);
            EXPECT_EQ(steps[i].track, track) << steps[i].step;
            EXPECT_EQ(slice_around(slices, track, steps[i].ts), slice)
                << "repaint " << id << ", " << steps[i].step;
            if (i)
                EXPECT_LE(steps[i - 1].ts, steps[i].ts) << steps[i].step;
        }
        complete += seen == path_of_a_repaint;
    }
    // The press and the release each repaint the button.
    EXPECT_GE(complete, 1);

    // The panel's track: its program, and its calls with their results.
    bool named = false;
    for (const json& m : select(events, "M", "process_name"))
        named |= track_of(m) == kPanel && m["args"]["name"] == "/tests/widget_panel";
    EXPECT_TRUE(named);
    bool opened_events = false;
    for (const Slice& s : slices[kPanel])
        opened_events |= s.name == "open" && s.args["arg1"] == "/dev/gui_events"
            && s.args["result"].is_number() && s.args["result"] >= 0;
    EXPECT_TRUE(opened_events);
    EXPECT_FALSE(select(events, "X", "compose", "screen").empty());
}

namespace {

// Each track's name ("/tests/widget_panel calls", "spawnhost window server")
// and the names of the flow steps seen: what a timeline of the docs'
// session holds, whatever its times.
std::pair<std::set<std::string>, std::set<std::string>> shape_of(const json& events)
{
    std::map<Track, std::string> names;
    std::set<std::string> steps;
    for (const json& e : events) {
        if (e.value("ph", "") == "M")
            names[track_of(e)]
                += (names[track_of(e)].empty() ? "" : " ") + e["args"].value("name", std::string());
        if (e.value("cat", "") == "repaint")
            steps.insert(e.value("name", ""));
    }
    std::set<std::string> tracks;
    for (auto& [track, name] : names)
        tracks.insert(name);
    return { tracks, steps };
}

} // namespace

TEST(TimelineEndToEnd, TheDocsPictureIsTheProjectsDrawingOfTheDocsSession)
{
    // docs/platform.md's session: the panel, its first button clicked.
    std::string path = (std::filesystem::temp_directory_path()
        / ("timeline-docs." + std::to_string(getpid()) + ".json"))
                           .string();
    {
        SystemUnderTest system({ "/tests/widget_panel" }, { "--timeline", path });
        system.wait_idle();
        system.click(window_x + button_x[0] + 25, window_y + button_y + 25);
        system.wait_idle();
        EXPECT_EQ(system.quit(), 0);
    }
    const std::string images = std::string(SPAWN_SOURCE_DIR) + "/docs/images/";
    const char* update = std::getenv("SPAWN_UPDATE_SCREENSHOTS");
    if (update && std::string(update) == "1")
        std::filesystem::copy_file(
            path, images + "timeline.json", std::filesystem::copy_options::overwrite_existing);
    // The recording the docs draw is one such session's, as this host
    // records it now.
    json documented = read_events(images + "timeline.json");
    EXPECT_EQ(shape_of(documented), shape_of(read_events(path)))
        << "docs/images/timeline.json is not what a timeline of the session holds now";
    std::filesystem::remove(path);

    // The picture is the tool's drawing of that recording.
    std::string drawn = path + ".png";
    std::string command
        = std::string(TIMELINE_PICTURE_PATH) + " '" + images + "timeline.json' '" + drawn + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    if (update && std::string(update) == "1")
        std::filesystem::copy_file(
            drawn, images + "timeline.png", std::filesystem::copy_options::overwrite_existing);
    std::string compare = std::string(SPAWNCTL_PATH) + " compare '" + images + "timeline.png' '"
        + drawn + "' > /dev/null";
    EXPECT_EQ(std::system(compare.c_str()), 0)
        << "docs/images/timeline.png is not timeline-picture's drawing of "
           "docs/images/timeline.json";
    std::filesystem::remove(drawn);
}

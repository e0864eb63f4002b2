// Record and replay, end to end: a session driven through the real spawnctl
// is recorded, replayed to the same screens, and a deliberate change to the
// recording shows up as the first differing mark, with its pictures written.
// Paint flashing, toggled through spawnctl, outlines what was repainted.

#include "HostRun.h"
#include "SystemUnderTest.h"
#include "automation/PngFile.h"
#include "record/RecordingFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using e2e::SystemUnderTest;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Records a session with window_client: a click, a key that moves the window
// ('m'), a key that renames it ('r'), each followed by a mark.
std::string record_session(SystemUnderTest& system, const std::string& path)
{
    for (const auto& command : std::vector<std::vector<std::string>> { { "click", "150", "150" },
             { "key", "m" }, { "mark", "moved" }, { "key", "r" }, { "mark", "renamed" } }) {
        auto r = system.spawnctl(command);
        EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
        // Each input settles before the next, as a person's would: the
        // idle point between them is then always in the recording.
        system.wait_idle();
    }
    EXPECT_EQ(system.quit(), 0);
    return read_file(path);
}

test::HostResult replay(const std::string& path)
{
    return test::run_host({}, { .host_arguments = { "--display=headless", "--replay", path } });
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A recording whose one mark never matches: a screen of one colour the
// window client never shows.
std::string recording_whose_mark_differs(const std::string& mark)
{
    using namespace spawn::record;
    Recording recording;
    recording.program = { "/tests/window_client" };
    Step differing;
    differing.kind = Step::Kind::Mark;
    differing.mark_name = mark;
    differing.png = spawn::automation::encode_png(spawn::ws::Image(1024, 768, 0xFF123456)).value();
    return header_line(recording) + step_line(Step {}) + step_line(differing);
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

std::string line_with(const std::string& text, const std::string& part)
{
    auto at = text.find(part);
    if (at == std::string::npos)
        return {};
    auto start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find('\n', at) - start);
}

long long flash_pixels(const spawn::ws::Image& image)
{
    long long n = 0;
    for (uint32_t p : image.pixels)
        n += p == 0xFFFF00FF;
    return n;
}

} // namespace

TEST(Replay, ARecordedSessionReplaysToTheSameMarks)
{
    char folder[] = "/tmp/spawn-replay-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string file = std::string(folder) + "/session.rec";
    std::string recorded;
    {
        SystemUnderTest system(
            { "/tests/window_client", "100", "100", "200", "120", "First" }, { "--record", file });
        recorded = record_session(system, file);
    }
    // The file says what ran and holds the steps with the idle points between.
    std::istringstream lines(recorded);
    std::string header;
    std::getline(lines, header);
    auto head = nlohmann::json::parse(header);
    EXPECT_EQ(head["format"], "spawn-recording");
    EXPECT_EQ(head["version"], 1);
    EXPECT_EQ(head["program"][5], "First");
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);)
        kinds.push_back(nlohmann::json::parse(line)["step"]);
    EXPECT_EQ(kinds,
        (std::vector<std::string> { "idle", "move", "button", "button", "idle", "key", "key",
            "idle", "mark", "key", "key", "idle", "mark" }));

    auto run = replay(file);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find("spawnhost: replay: replayed 13 steps, 2 marks matched"), std::string::npos)
        << run.err;
    // The program saw the same input.
    EXPECT_NE(run.out.find("client(1) keydown 1 109 77 0"), std::string::npos) << run.out;

    // Deliberate changes: each stops at the first mark it shows in.
    struct Change {
        const char* what;
        std::string from, to;
        const char* mark;
    };
    for (const Change& change :
        std::vector<Change> { { "another key than 'm'", "\"character\":109,\"keycode\":77",
                                  "\"character\":110,\"keycode\":78", "moved" },
            { "another title", "\"First\"", "\"Other\"", "moved" },
            { "another key than 'r'", "\"character\":114,\"keycode\":82",
                "\"character\":115,\"keycode\":83", "renamed" } }) {
        SCOPED_TRACE(change.what);
        std::string changed = std::string(folder) + "/changed.rec";
        write_file(changed, replaced(recorded, change.from, change.to));
        auto differed = replay(changed);
        EXPECT_EQ(differed.status, 3) << differed.err;
        std::string mark = change.mark;
        EXPECT_NE(differed.err.find("spawnhost: replay: mark '" + mark + "' differs: "),
            std::string::npos)
            << differed.err;
        std::string base = changed + "." + mark;
        auto expected = spawn::automation::read_png(base + ".expected.png");
        auto actual = spawn::automation::read_png(base + ".actual.png");
        auto diff = spawn::automation::read_png(base + ".diff.png");
        ASSERT_TRUE(expected && actual && diff);
        EXPECT_NE(expected->pixels, actual->pixels);
        EXPECT_EQ(diff->width, 1024);
        long long red = 0;
        for (uint32_t p : diff->pixels)
            red += p == 0xFFFF0000;
        EXPECT_GT(red, 20) << "the difference is marked";
        for (const char* kind : { ".expected.png", ".actual.png", ".diff.png" })
            std::filesystem::remove(base + kind);
    }
    std::filesystem::remove_all(folder);
}

TEST(Replay, BadRecordingsAndCommandLinesAreRefused)
{
    char folder[] = "/tmp/spawn-replay-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string file = std::string(folder) + "/bad.rec";
    struct Case {
        std::string content;
        const char* message;
    };
    const std::string header = "{\"format\":\"spawn-recording\",\"version\":1,\"screen\":{"
                               "\"width\":1024,\"height\":768},\"program\":[\"/tests/"
                               "window_client\"],\"environment\":[]}\n";
    for (const Case& c : std::vector<Case> { { "", "empty" },
             { "{\"format\":\"spawn-recording\",\"version\":2}\n", "version 2" },
             { header + "{\"t\":1,\"step\":\"teleport\"}\n", "line 2: unknown step" },
             { header + "{\"t\":1,\"step\":\"mark\",\"name\":\"../x\",\"png\":\"\"}\n",
                 "line 2: a mark's name" } }) {
        write_file(file, c.content);
        auto run = replay(file);
        EXPECT_EQ(run.status, 2) << c.content;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A mark whose picture is no PNG is found when the replay gets there.
    write_file(file, header + "{\"t\":1,\"step\":\"mark\",\"name\":\"m\",\"png\":\"AAAA\"}\n");
    auto run = replay(file);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("mark 'm': the recorded picture cannot be read"), std::string::npos)
        << run.err;
    // A mark without --record is refused, and so is an ill-named one.
    {
        SystemUnderTest system({ "/tests/window_client" });
        auto r = system.spawnctl({ "mark", "x" });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("not recording"), std::string::npos) << r.err;
    }
    {
        SystemUnderTest system({ "/tests/window_client" }, { "--record", file });
        auto r = system.spawnctl({ "mark", "a/b" });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a mark's name"), std::string::npos) << r.err;
    }
    std::filesystem::remove_all(folder);
}

// Whoever hands a user a recording may also write the folder it is replayed
// from (a shared project or download folder) and plant links where the
// pictures of its differing mark go. None is followed or replaced, the
// replay's line names each, and a previous replay's pictures are replaced.
TEST(Replay, LinksPlantedWhereThePicturesGoAreNotFollowed)
{
    char shared[] = "/tmp/spawn-replay-XXXXXX";
    char home[] = "/tmp/spawn-victim-XXXXXX";
    ASSERT_TRUE(mkdtemp(shared) && mkdtemp(home));
    const std::string victim = std::string(home) + "/precious";
    const std::string absent = std::string(home) + "/absent";
    write_file(victim, "the user's own file");
    const std::string file = std::string(shared) + "/handed-over.rec";
    write_file(file, recording_whose_mark_differs("m"));
    const std::string base = file + ".m";
    struct Plant {
        const char* picture;
        std::string target; // a file of the user's, a dangling name, a folder
    };
    const std::vector<Plant> plants { { ".expected.png", victim }, { ".actual.png", absent },
        { ".diff.png", home } };
    for (const Plant& plant : plants)
        ASSERT_EQ(symlink(plant.target.c_str(), (base + plant.picture).c_str()), 0);

    auto run = replay(file);
    EXPECT_EQ(run.status, 3) << run.err;
    std::string report = line_with(run.err, "spawnhost: replay: mark 'm' differs: ");
    EXPECT_FALSE(report.empty()) << run.err;
    EXPECT_FALSE(test::contains(report, "wrote ")) << report;
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.picture);
        EXPECT_TRUE(test::contains(
            report, "did not write " + base + plant.picture + ": a symbolic link is in its place"))
            << report;
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(base + plant.picture, error), plant.target)
            << "the link itself stays";
    }
    std::string kept = read_file(victim);
    EXPECT_TRUE(kept == "the user's own file")
        << "the user's file now holds " << kept.size() << " bytes";
    EXPECT_EQ(names_in(home), std::set<std::string> { "precious" })
        << "nothing is created where a link points";
    EXPECT_EQ(names_in(shared),
        (std::set<std::string> { "handed-over.rec", "handed-over.rec.m.expected.png",
            "handed-over.rec.m.actual.png", "handed-over.rec.m.diff.png" }))
        << "no temporary file is left";

    // Regular files of this user's where the pictures go: a previous run's.
    for (const Plant& plant : plants) {
        std::filesystem::remove(base + plant.picture);
        write_file(base + plant.picture, "an earlier replay's picture");
    }
    run = replay(file);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(test::contains(run.err,
        "; wrote " + base + ".expected.png, " + base + ".actual.png, " + base + ".diff.png\n"))
        << run.err;
    auto expected = spawn::automation::read_png(base + ".expected.png");
    ASSERT_TRUE(expected);
    EXPECT_EQ(expected->at(0, 0), 0xFF123456u);
    EXPECT_TRUE(spawn::automation::read_png(base + ".actual.png"));
    EXPECT_TRUE(spawn::automation::read_png(base + ".diff.png"));
    EXPECT_EQ(names_in(shared).size(), 4u);
    std::filesystem::remove_all(shared);
    std::filesystem::remove_all(home);
}

TEST(PaintFlash, SpawnctlTogglesOutlinesOfWhatWasRepainted)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120" });
    auto shot = [&](const std::string& name) {
        std::string path = system.temporary_path(name);
        system.wait_idle();
        EXPECT_EQ(system.spawnctl({ "screenshot", path }).status, 0);
        return spawn::automation::read_png(path).value_or(spawn::ws::Image());
    };
    system.click(150, 150);
    auto before = shot("before.png");
    EXPECT_EQ(flash_pixels(before), 0) << "off: screenshots are untouched";

    ASSERT_EQ(system.spawnctl({ "paint-flash", "on", "60000" }).status, 0);
    ASSERT_EQ(system.spawnctl({ "key", "m" }).status, 0); // the window moves by 10, 10
    auto flashing = shot("flashing.png");
    EXPECT_GT(flash_pixels(flashing), 400);
    // The moved window's old and new places are outlined; the far desktop is not.
    EXPECT_EQ(flashing.at(900, 700), before.at(900, 700));

    ASSERT_EQ(system.spawnctl({ "paint-flash", "off" }).status, 0);
    auto off = shot("off.png");
    EXPECT_EQ(flash_pixels(off), 0);
    ASSERT_EQ(system.spawnctl({ "key", "m" }).status, 0);
    EXPECT_EQ(flash_pixels(shot("off-moved.png")), 0);

    // A short moment: the outlines go by themselves.
    ASSERT_EQ(system.spawnctl({ "paint-flash", "on", "50" }).status, 0);
    ASSERT_EQ(system.spawnctl({ "key", "m" }).status, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long long left = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        left = flash_pixels(shot("fading.png"));
        if (left == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(system.spawnctl({ "paint-flash", "sideways" }).status, 2);
}

TEST(PaintFlash, TheCommandLineTurnsItOnFromTheStart)
{
    // A minute-long moment, so the first screen's outlines are still there
    // when the test looks.
    SystemUnderTest system({ "/tests/window_client" }, { "--paint-flash=60000" });
    std::string path = system.temporary_path("shot.png");
    ASSERT_EQ(system.spawnctl({ "screenshot", path }).status, 0);
    auto shot = spawn::automation::read_png(path).value();
    EXPECT_GT(flash_pixels(shot), 2 * (1024 + 768)) << "the whole first screen was composed";
    EXPECT_EQ(shot.at(0, 0), 0xFFFF00FFu);
}

namespace {

// `shot`, a picture the project made, is the one the docs show from
// docs/images/`name`: a change to what the project draws fails here until
// the docs show it too (SPAWN_UPDATE_SCREENSHOTS=1 writes it there afresh).
void expect_documented(SystemUnderTest& system, const std::string& shot, const std::string& name)
{
    std::string documented = std::string(SPAWN_SOURCE_DIR) + "/docs/images/" + name;
    const char* update = std::getenv("SPAWN_UPDATE_SCREENSHOTS");
    if (update && std::string(update) == "1") {
        std::filesystem::copy_file(
            shot, documented, std::filesystem::copy_options::overwrite_existing);
        return;
    }
    auto same = system.spawnctl({ "compare", documented, shot });
    EXPECT_EQ(same.status, 0) << "the docs' picture " << documented << " is not what the project "
                              << "makes (" << shot << "): " << same.out << same.err;
}

} // namespace

TEST(DocsPictures, TheReplaysPicturesAndPaintFlashingAreTheProjectsOwn)
{
    char folder[] = "/tmp/spawn-replay-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string file = std::string(folder) + "/session.rec";
    SystemUnderTest system(
        { "/tests/window_client", "100", "100", "200", "120", "First" }, { "--record", file });
    std::string recorded = record_session(system, file);

    // docs/replay.md: a replay whose window is titled otherwise than when
    // it was recorded stops at its first mark with the three pictures.
    std::string changed = std::string(folder) + "/session-renamed.rec";
    write_file(changed, replaced(recorded, "\"First\"", "\"Other\""));
    auto differed = replay(changed);
    EXPECT_EQ(differed.status, 3) << differed.err;
    for (const char* kind : { "expected", "actual", "diff" })
        expect_documented(system, changed + ".moved." + kind + ".png",
            std::string("replay-moved-") + kind + ".png");

    // docs/replay.md, paint flashing: the outlines after the window moved.
    SystemUnderTest flashing({ "/tests/window_client", "100", "100", "200", "120" });
    flashing.click(150, 150);
    flashing.wait_idle();
    ASSERT_EQ(flashing.spawnctl({ "paint-flash", "on", "60000" }).status, 0);
    ASSERT_EQ(flashing.spawnctl({ "key", "m" }).status, 0);
    flashing.wait_idle();
    std::string shot = flashing.temporary_path("paint-flash.png");
    ASSERT_EQ(flashing.spawnctl({ "screenshot", shot }).status, 0);
    expect_documented(flashing, shot, "paint-flash.png");
    std::filesystem::remove_all(folder);
}

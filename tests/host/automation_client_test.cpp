// spawnctl's command line turned into requests.

#include "automation/ClientOutput.h"
#include "automation/ClientRequest.h"
#include "winserver/KeyCodes.h"

#include <gtest/gtest.h>

using namespace spawn::automation;
using nlohmann::json;

// The number of positional arguments decides what they mean. For press and release, none leaves
// the request bare, one is a button, two are a position and three are a position with a button:
// "release 2" sends button 2, while "release 5 6 4" sends x 5, y 6 and button 4. Options are taken
// out before this count, so --window may stand between two coordinates.
TEST(AutomationClient, CommandLinesBecomeRequests)
{
    struct Case {
        std::vector<std::string> args;
        const char* request;
    };
    // A relative screenshot path is joined to the directory passed in, so shot.png becomes
    // /scripts/here/shot.png, while /abs/w.png stays as it is. Several words after raise join into
    // one title with spaces. A lone --delay after type has no value or text following it and is
    // itself the text to type.
    for (const auto& c :
        std::vector<Case> {
            { { "move", "10", "-5" }, R"({"execute":"pointer-move","arguments":{"x":10,"y":-5}})" },
            { { "press" }, R"({"execute":"pointer-press","arguments":{}})" },
            { { "release", "2" }, R"({"execute":"pointer-release","arguments":{"button":2}})" },
            { { "press", "5", "6" }, R"({"execute":"pointer-press","arguments":{"x":5,"y":6}})" },
            { { "release", "5", "6", "4" },
                R"({"execute":"pointer-release","arguments":{"x":5,"y":6,"button":4}})" },
            { { "drag", "1", "2", "30", "-40" },
                R"({"execute":"drag","arguments":{"x1":1,"y1":2,"x2":30,"y2":-40}})" },
            { { "drag", "1", "2", "3", "4", "2" },
                R"({"execute":"drag","arguments":{"x1":1,"y1":2,"x2":3,"y2":4,"button":2}})" },
            { { "click", "70", "20" }, R"({"execute":"click","arguments":{"x":70,"y":20}})" },
            { { "click", "1", "2", "4" },
                R"({"execute":"click","arguments":{"x":1,"y":2,"button":4}})" },
            { { "key", "a" }, R"({"execute":"key","arguments":{"keys":["a"]}})" },
            { { "key-press", "Return" },
                R"({"execute":"key-press","arguments":{"keys":["Return"]}})" },
            { { "key", "ctrl+a", "Return", "shift+Tab", "F12" },
                R"({"execute":"key","arguments":{"keys":["ctrl+a","Return","shift+Tab","F12"]}})" },
            { { "key-release", "shift+alt+code=200" },
                R"({"execute":"key-release","arguments":{"keys":["shift+alt+code=200"]}})" },
            { { "type", "hello world" },
                R"({"execute":"type","arguments":{"text":"hello world"}})" },
            { { "wait-idle" }, R"({"execute":"wait-idle","arguments":{}})" },
            { { "wait-idle", "500" }, R"({"execute":"wait-idle","arguments":{"timeout_ms":500}})" },
            { { "screenshot", "shot.png" },
                R"({"execute":"screenshot","arguments":{"path":"/scripts/here/shot.png","pointer":true}})" },
            { { "screenshot", "/abs/w.png", "3", "--no-pointer" },
                R"({"execute":"screenshot","arguments":{"path":"/abs/w.png","pointer":false,"window":3}})" },
            { { "windows" }, R"({"execute":"list-windows","arguments":{}})" },
            { { "processes" }, R"({"execute":"list-processes","arguments":{}})" },
            { { "quit", "2" }, R"({"execute":"quit","arguments":{"status":2}})" },
            { { "raw", R"({"execute":"list-commands"})" }, R"({"execute":"list-commands"})" },
            // A window: a number is its id, anything else its title; anywhere.
            { { "click", "--window", "Editor", "10", "20" },
                R"({"execute":"click","arguments":{"x":10,"y":20,"window":"Editor"}})" },
            { { "move", "10", "--window", "3", "-5" },
                R"({"execute":"pointer-move","arguments":{"x":10,"y":-5,"window":3}})" },
            { { "press", "5", "6", "2", "--window", "My doc" },
                R"({"execute":"pointer-press","arguments":{"x":5,"y":6,"button":2,"window":"My doc"}})" },
            { { "drag", "--window", "7", "1", "-10", "31", "20" },
                R"({"execute":"drag","arguments":{"x1":1,"y1":-10,"x2":31,"y2":20,"window":7}})" },
            { { "activate", "4" }, R"({"execute":"activate-window","arguments":{"window":4}})" },
            { { "raise", "Two", "words" },
                R"({"execute":"raise-window","arguments":{"window":"Two words"}})" },
            { { "close", "Editor" },
                R"({"execute":"close-window","arguments":{"window":"Editor"}})" },
            { { "type", "--delay", "25", "hi" },
                R"({"execute":"type","arguments":{"text":"hi","delay_ms":25}})" },
            { { "type", "--delay" }, R"({"execute":"type","arguments":{"text":"--delay"}})" },
        }) {
        auto r = build_request(c.args, "/scripts/here");
        // Asserted because the next line dereferences the result; a failure here ends the test at
        // that row.
        ASSERT_TRUE(r) << c.args[0] << ": " << r.error().message();
        // Compared as parsed JSON, so the order of keys doesn't matter but types do: window 3 as a
        // number differs from "3" as a string.
        EXPECT_EQ(*r, json::parse(c.request)) << c.args[0];
    }
}

// The rows cover missing and surplus arguments, numbers with trailing characters such as 4x, and
// options with bad values. One bad key spoils the whole list, as in "a" followed by "hyper+b", and
// a modifier needs a key after its plus sign. --window is refused without a value, with an empty
// title or when given twice. Unlike raise, type takes its text as one argument and doesn't join
// words. The raw row is valid JSON but an array, where a request is an object.
TEST(AutomationClient, BadCommandLinesAreRefused)
{
    // The empty command line comes first, so build_request has to cope with having no command name
    // to look at.
    for (const auto& args : std::vector<std::vector<std::string>> {
             {},
             { "fly" },
             { "move", "10" },
             { "move", "10", "x" },
             { "click", "1", "2", "3", "4" },
             { "press", "1", "2", "3", "4" },
             { "drag", "1", "2", "3" },
             { "drag", "1", "2", "3", "4x" },
             { "key" },
             { "key", "NoSuchKey" },
             { "key", "a", "hyper+b" },
             { "key", "ctrl+" },
             { "key", "code=x" },
             { "type" },
             { "screenshot" },
             { "screenshot", "a.png", "notanid" },
             { "windows", "extra" },
             { "raw", "[1]" },
             { "click", "1", "2", "--window" },
             { "click", "--window", "", "1", "2" },
             { "click", "--window", "a", "--window", "b", "1", "2" },
             { "activate" },
             { "type", "--delay", "x", "hi" },
             { "type", "--delay", "10001", "hi" },
             { "type", "--delay", "5", "two", "words" },
         }) {
        auto r = build_request(args, "/");
        // Expected rather than asserted, so one accepted row doesn't hide the others. The message
        // must check for the empty row before it reads args[0].
        EXPECT_FALSE(r) << (args.empty() ? "(none)" : args[0]);
    }
}

TEST(AutomationClient, WindowsPrintAsATableAndProcessesAsATree)
{
    json windows = json::parse(R"J([
        {"id":1,"owner":1,"title":"First","rect":{"x":100,"y":100,"width":200,"height":120},"active":false},
        {"id":12,"owner":2,"title":"Second one","rect":{"x":-5,"y":0,"width":9,"height":8},"active":true}])J");
    // A column is as wide as its longest cell or heading, plus two spaces: "100" is three
    // characters, so X takes five. An inactive window leaves its ACTIVE cell blank but still
    // padded.
    EXPECT_EQ(format_reply("list-windows", windows, false),
        "ID  OWNER  ACTIVE  X    Y    WIDTH  HEIGHT  TITLE\n"
        "1   1              100  100  200    120     First\n"
        "12  2      *       -5   0    9      8       Second one\n");
    // The J delimiter is needed here: "waiting (select)" ends in a parenthesis and a quote, which
    // would close a plain raw string early.
    json processes = json::parse(R"J([
        {"pid":1,"parent":0,"arguments":["/bin/Spawnbar"],"state":"waiting (select)","regions":[]},
        {"pid":2,"parent":1,"arguments":["/bin/Shellwin","-x"],"state":"running","regions":[]},
        {"pid":3,"parent":2,"arguments":["/bin/sh"],"state":"zombie","regions":[]},
        {"pid":4,"parent":1,"arguments":[],"state":"running","regions":[]}])J");
    // Children follow their parent before its next child, two spaces deeper per level, so pid 3
    // comes between 2 and 4. The indent counts towards the width: four spaces and "3" make five,
    // plus two gives seven. Pid 1 is at the top because no listed process has its parent's pid 0.
    // Without arguments, the row keeps the padding after its state, hence the trailing spaces.
    EXPECT_EQ(format_reply("list-processes", processes, false),
        "PID    STATE             ARGUMENTS\n"
        "1      waiting (select)  /bin/Spawnbar\n"
        "  2    running           /bin/Shellwin -x\n"
        "    3  zombie            /bin/sh\n"
        "  4    running           \n");
    // For scripts: the reply as it came, and nothing for an empty one.
    EXPECT_EQ(json::parse(format_reply("list-windows", windows, true)), windows);
    EXPECT_EQ(format_reply("click", json::object(), false), "");
    // A reply with no table of its own is printed as JSON indented by two spaces, with a newline
    // at the end.
    EXPECT_EQ(format_reply("list-commands", json { "a" }, false), "[\n  \"a\"\n]\n");
}

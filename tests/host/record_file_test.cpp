// The recording file: what is written reads back the same, and hostile bytes
// are refused with the line and the reason, never with an exception.

#include "automation/PngFile.h"
#include "record/RecordingFile.h"

#include <gtest/gtest.h>

using namespace spawn::record;
using spawn::ws::InputEvent;

namespace {

// Recordings are taken through their text form and back, then broken input is fed to the same
// parser. sample() builds one recording in memory, serialised() turns it into a header line
// followed by one line for each step, and parse_recording returns either a Recording or a string
// with the reason for refusal. The tests therefore ask which alternative they hold before reading
// it. Mark names, files on disk and PNG pictures have tests of their own.
Recording sample()
{
    Recording r;
    r.screen_width = 320;
    r.screen_height = 200;
    r.program = { "/tests/window_client", "1", "2" };
    r.environment = { "A=1" };
    // The pointer returned is into r.steps, so it is good only until the next add, which may move
    // the vector's contents.
    auto add = [&](Step::Kind kind, InputEvent e = {}) {
        Step s;
        s.kind = kind;
        // Taken before the push, so the five steps get the times 0, 1000, 2000, 3000 and 4000.
        s.time_us = int64_t(r.steps.size()) * 1000;
        s.input = e;
        r.steps.push_back(s);
        return &r.steps.back();
    };
    add(Step::Kind::Idle);
    // A negative x, and a y of 65535: positions far outside the 320 by 200 screen must survive the
    // round trip too.
    add(Step::Kind::Input, InputEvent::pointer_move(-5, 70000 - 4465));
    add(Step::Kind::Input, InputEvent::pointer_button(4, true));
    add(Step::Kind::Input, InputEvent::key('A', 'A', 1, false));
    Step* mark = add(Step::Kind::Mark);
    mark->mark_name = "after-A_1.x";
    mark->png = spawn::automation::encode_png(spawn::ws::Image(3, 2, 0xFF102030)).value();
    return r;
}

std::string serialised(const Recording& r)
{
    // Nothing is put between the pieces, so header_line and step_line have to supply their own
    // line ends.
    std::string text = header_line(r);
    for (const Step& s : r.steps)
        text += step_line(s);
    return text;
}

const std::string kHeader = "{\"format\":\"spawn-recording\",\"version\":1,\"screen\":{\"width\":"
                            "320,\"height\":200},\"program\":[\"/p\"],\"environment\":[]}\n";

} // namespace

TEST(RecordingFile, WhatIsWrittenReadsBackTheSame)
{
    Recording r = sample();
    auto read = parse_recording(serialised(r));
    // The message is evaluated only when the check fails. On success the variant holds no string,
    // and std::get would throw.
    ASSERT_TRUE(std::holds_alternative<Recording>(read)) << std::get<std::string>(read);
    const Recording& back = std::get<Recording>(read);
    EXPECT_EQ(back.screen_width, 320);
    EXPECT_EQ(back.program, r.program);
    EXPECT_EQ(back.environment, r.environment);
    // The loop below indexes both vectors by the same i, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(back.steps.size(), r.steps.size());
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const Step &a = r.steps[i], &b = back.steps[i];
        EXPECT_EQ(b.kind, a.kind) << i;
        EXPECT_EQ(b.time_us, a.time_us) << i;
        // The other kinds carry a default InputEvent, which is not compared.
        if (a.kind == Step::Kind::Input) {
            EXPECT_EQ(int(b.input.kind), int(a.input.kind)) << i;
            EXPECT_EQ(b.input.x, a.input.x);
            EXPECT_EQ(b.input.y, a.input.y);
            EXPECT_EQ(b.input.button, a.input.button);
            EXPECT_EQ(b.input.pressed, a.input.pressed);
            EXPECT_EQ(b.input.character, a.input.character);
            EXPECT_EQ(b.input.keycode, a.input.keycode);
            EXPECT_EQ(b.input.modifiers, a.input.modifiers);
        }
    }
    // Index 4 is the mark: one idle step and three inputs come before it.
    EXPECT_EQ(back.steps[4].mark_name, "after-A_1.x");
    // Equal bytes show that the text form kept the PNG exactly, and the decoding after it that
    // those bytes still give the picture drawn in sample().
    EXPECT_EQ(back.steps[4].png, r.steps[4].png);
    EXPECT_EQ(spawn::automation::decode_png(back.steps[4].png)->pixels,
        spawn::ws::Image(3, 2, 0xFF102030).pixels);
}

TEST(RecordingFile, HostileBytesAreRefusedWithTheLineAndTheReason)
{
    struct Case {
        std::string bytes;
        // Matched as a part of the message, so a case may give the line number, the reason or
        // both.
        const char* reason;
    };
    // The brackets balance, so depth is the only thing wrong with it. A parser that recursed
    // without a limit would need 200000 nested calls.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    for (const Case& c :
        std::vector<Case> {
            { "", "empty" },
            { "not json\n", "line 1: not JSON" },
            { deep, "line 1: nested too deep" },
            { "{\"format\":\"other\"}\n", "line 1: not a recording" },
            { "{\"format\":\"spawn-recording\",\"version\":7}\n", "version 7" },
            { "{\"format\":\"spawn-recording\",\"version\":1,\"screen\":{\"width\":9000,"
              "\"height\":200},\"program\":[\"/p\"],\"environment\":[]}\n",
                "'width' is out of range" },
            { "{\"format\":\"spawn-recording\",\"version\":1,\"screen\":{\"width\":320,"
              "\"height\":200},\"program\":[\"p\"],\"environment\":[]}\n",
                "absolute guest path" },
            { "{\"format\":\"spawn-recording\",\"version\":1,\"screen\":{\"width\":320,"
              "\"height\":200},\"program\":[\"/p\"],\"environment\":[\"X\"]}\n",
                "NAME=VALUE" },
            { kHeader + "[1]\n", "line 2: not an object" },
            { kHeader + "{\"step\":\"idle\"}\n", "line 2: no 't'" },
            { kHeader + "{\"t\":-1,\"step\":\"idle\"}\n", "'t' is out of range" },
            { kHeader + "{\"t\":1.5,\"step\":\"idle\"}\n", "'t' is not a whole number" },
            { kHeader + "{\"t\":18446744073709551615,\"step\":\"idle\"}\n", "'t' is out of range" },
            { kHeader + "{\"t\":1,\"step\":\"move\",\"x\":1}\n", "no 'y'" },
            { kHeader + "{\"t\":1,\"step\":\"move\",\"x\":1,\"y\":99999999}\n",
                "'y' is out of range" },
            { kHeader + "{\"t\":1,\"step\":\"button\",\"button\":3,\"pressed\":true}\n",
                "not 1, 2 or 4" },
            { kHeader + "{\"t\":1,\"step\":\"button\",\"button\":1,\"pressed\":1}\n",
                "'pressed' is not true or false" },
            { kHeader
                    + "{\"t\":1,\"step\":\"key\",\"character\":256,\"keycode\":1,"
                      "\"modifiers\":0,\"pressed\":true}\n",
                "'character' is out of range" },
            { kHeader + "{\"t\":1,\"step\":\"mark\",\"name\":\"\",\"png\":\"\"}\n",
                "a mark's name" },
            { kHeader + "{\"t\":1,\"step\":\"mark\",\"name\":\"..\",\"png\":\"\"}\n",
                "a mark's name" },
            { kHeader + "{\"t\":1,\"step\":\"mark\",\"name\":\"m\",\"png\":\"abc\"}\n",
                "not base64" },
            { kHeader + "{\"t\":1,\"step\":\"mark\",\"name\":\"m\",\"png\":\"a=b=\"}\n",
                "not base64" },
            { kHeader + "{\"t\":1,\"step\":7}\n", "'step' is not a string" },
            { kHeader + "{\"t\":1,\"step\":\"idle\"}\n{\"t\":2,\"step\":\"warp\"}\n",
                "line 3: unknown step 'warp'" },
        }) {
        auto read = parse_recording(c.bytes);
        // Must be an ASSERT, since std::get below throws if the bytes were accepted. The cut to
        // 200 characters keeps the 400000 brackets out of the output.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.bytes.substr(0, 200);
        EXPECT_NE(std::get<std::string>(read).find(c.reason), std::string::npos)
            << std::get<std::string>(read) << " for " << c.bytes.substr(0, 200);
    }
}

TEST(RecordingFile, MarkNames)
{
    // A dot is allowed within a name, although ".." as a whole is refused below.
    for (const char* good : { "a", "after-click", "Step_2.png", "0" })
        EXPECT_TRUE(is_valid_mark_name(good)) << good;
    // Empty, a slash, a space, 65 characters and bytes outside ASCII are each refused.
    for (std::string bad : { std::string(), std::string("a/b"), std::string(".."),
             std::string("a b"), std::string(65, 'x'), std::string("\xc3\xa9") })
        EXPECT_FALSE(is_valid_mark_name(bad)) << bad;
}

TEST(RecordingFile, AFileThatIsNoRegularFileIsRefused)
{
    // /dev/zero opens and reads without error but has no end, so the kind of file must be checked
    // before reading to the end.
    auto read = read_recording_file("/dev/zero");
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "not a regular file");
    read = read_recording_file("/nonexistent/x.rec");
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "No such file or directory");
}

TEST(RecordingFile, HostilePicturesAreRefusedBeforeTheirPixels)
{
    auto png = spawn::automation::encode_png(spawn::ws::Image(100, 10)).value();
    // The limit applies to a side, not to the number of pixels: a width of 100 fails against 64
    // and passes against exactly 100, though the picture has 1000 pixels.
    EXPECT_FALSE(spawn::automation::decode_png(png, 64));
    EXPECT_TRUE(spawn::automation::decode_png(png, 100));
    // The second half goes, and with it the chunk that closes a PNG.
    png.resize(png.size() / 2);
    auto halved = spawn::automation::decode_png(png);
    // error() has a meaning only when there is no picture, so the test stops here if one was
    // decoded.
    ASSERT_FALSE(halved);
    EXPECT_EQ(halved.error().message(), "not a readable PNG");
}

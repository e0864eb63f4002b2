// What a VNC viewer sends, as the system's input, and the VNC front end's
// settings: keysyms to the key table's codes and characters, the button mask
// to presses and releases, addresses and the password file.

#include "display/VncInput.h"
#include "display/VncSettings.h"
#include "winserver/KeyCodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <rfb/keysym.h>

using namespace spawn;
using display::VncKey;
using ws::InputEvent;
namespace keys = ws::keys;

namespace {

// Keys read as character, key code, modifiers, all in decimal: "down 65 65 1" is the character 'A'
// from key 65 with modifier value 1 held.
std::string describe(const InputEvent& e)
{
    switch (e.kind) {
    case InputEvent::Kind::PointerMove:
        return "move " + std::to_string(e.x) + "," + std::to_string(e.y);
    case InputEvent::Kind::PointerButton:
        return std::string(e.pressed ? "press " : "release ") + std::to_string(e.button);
    case InputEvent::Kind::Key:
        return std::string(e.pressed ? "down " : "up ") + std::to_string(e.character) + " "
            + std::to_string(e.keycode) + " " + std::to_string(e.modifiers);
    // A kind not expected here still yields text, so it fails the comparison instead of going
    // unnoticed.
    default:
        return "other";
    }
}

// Order and count are kept, so comparing the list also catches an extra, missing or swapped event.
std::vector<std::string> describe(const std::vector<InputEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(describe(e));
    return out;
}

} // namespace

TEST(VncInput, KeysymsBecomeTheKeyTablesCodesAndCharacters)
{
    struct Case {
        uint32_t keysym;
        uint8_t modifiers;
        bool caps;
        // Key code first, then character. An empty optional means the keysym is to be ignored.
        std::optional<VncKey> key;
    };
    // The code is that of the key a character sits on, so '!' gives key '1' with character '!',
    // and the keypad's plus gives key '=' with '+'. Control does not turn 'c' into a control
    // character, and keys without text carry character 0.
    for (const auto& c : std::vector<Case> {
             { 'a', 0, false, VncKey { 'A', 'a' } },
             { 'A', keys::mod_shift, false, VncKey { 'A', 'A' } },
             { 'A', 0, true, VncKey { 'A', 'A' } }, // Caps Lock: the viewer sends the capital
             { '!', keys::mod_shift, false, VncKey { '1', '!' } },
             { '1', 0, false, VncKey { '1', '1' } },
             { ' ', 0, false, VncKey { ' ', ' ' } },
             { '~', keys::mod_shift, false, VncKey { '`', '~' } },
             { 'c', keys::mod_control, false, VncKey { 'C', 'c' } },
             { XK_Return, 0, false, VncKey { keys::Return, '\n' } },
             { XK_KP_Enter, 0, false, VncKey { keys::Return, '\n' } },
             { XK_Tab, 0, false, VncKey { keys::Tab, '\t' } },
             { XK_ISO_Left_Tab, keys::mod_shift, false, VncKey { keys::Tab, '\t' } },
             { XK_BackSpace, 0, false, VncKey { keys::Backspace, '\b' } },
             { XK_Escape, 0, false, VncKey { keys::Escape, 27 } },
             { XK_Delete, 0, false, VncKey { keys::Delete, 0 } },
             { XK_Left, 0, false, VncKey { keys::Left, 0 } },
             { XK_KP_Up, 0, false, VncKey { keys::Up, 0 } },
             { XK_Page_Down, 0, false, VncKey { keys::PageDown, 0 } },
             { XK_F1, 0, false, VncKey { keys::F1, 0 } },
             { XK_F12, 0, false, VncKey { keys::F12, 0 } },
             { XK_KP_7, 0, false, VncKey { '7', '7' } },
             { XK_KP_Add, 0, false, VncKey { '=', '+' } },
             { XK_Shift_R, keys::mod_shift, false, VncKey { keys::Shift, 0 } },
             { XK_Control_L, keys::mod_control, false, VncKey { keys::Control, 0 } },
             { XK_Meta_L, keys::mod_alt, false, VncKey { keys::Alt, 0 } },
             // Keys the system has none for are not guessed at.
             { XK_F13, 0, false, std::nullopt },
             { XK_Scroll_Lock, 0, false, std::nullopt },
             { 0xE9 /* eacute */, 0, false, std::nullopt },
             { 0x7F, 0, false, std::nullopt },
             { 0x01000041, 0, false, std::nullopt }, // a Unicode keysym
             { 0xFFFFFFFF, 0, false, std::nullopt },
         }) {
        EXPECT_EQ(display::key_for_keysym(c.keysym, c.modifiers, c.caps), c.key)
            << std::hex << c.keysym;
    }
}

TEST(VncInput, ModifierKeysAreHeldPerSideAndReleasesMatchTheirPresses)
{
    // One object serves all the steps, so each expectation depends on the keys left held by the
    // steps before it. Reordering the steps changes the results.
    display::VncInput input;
    struct Step {
        uint32_t keysym;
        bool down;
        std::vector<std::string> events;
    };
    // Both Shifts share key 15. Letting go of the left one sends the key up, yet the modifier
    // stays 1 because the right is still held, so 'A' arrives with 1. Letting go of the right one
    // then sends nothing. The letter's release comes as 'a' but matches the press through key 65,
    // giving "up 97 65 0".
    for (const auto& step : std::vector<Step> {
             { XK_Shift_L, true, { "down 0 15 1" } },
             { XK_Shift_R, true, { "down 0 15 1" } }, // the other Shift as well
             { XK_Shift_L, false, { "up 0 15 1" } }, // the right one still holds
             { 'A', true, { "down 65 65 1" } },
             { XK_Shift_R, false, {} }, // Shift's key already came up
             { 'a', false, { "up 97 65 0" } }, // Shift let go first: the same key comes up
             { 'q', false, {} }, // never pressed
             { XK_Shift_L, false, {} },
             { XK_Caps_Lock, true, {} },
             { XK_Caps_Lock, false, {} },
             { XK_BackSpace, true, { "down 8 3 0" } },
             { XK_BackSpace, true, { "down 8 3 0" } }, // the viewer's auto-repeat
             { XK_BackSpace, false, { "up 8 3 0" } },
             { XK_Control_L, true, { "down 0 16 2" } },
             { XK_Control_L, true, {} }, // a modifier's auto-repeat says nothing new
             { 'x', true, { "down 120 88 2" } },
         }) {
        // An empty list is a real expectation: the step must produce no event at all, as with the
        // release of a 'q' that was never pressed.
        EXPECT_EQ(describe(input.key(step.keysym, step.down)), step.events)
            << std::hex << step.keysym << (step.down ? " down" : " up");
    }
    // The viewer leaves with Control and x held: both come up, the last pressed first.
    EXPECT_EQ(
        describe(input.release_all()), (std::vector<std::string> { "up 0 88 0", "up 0 16 0" }));
    // The held modifiers must be forgotten too, or the next keys would arrive as if Control were
    // still down.
    EXPECT_EQ(input.modifiers(), 0);
}

TEST(VncInput, TheButtonMaskBecomesMovesPressesAndReleases)
{
    // The held buttons and the last position persist between steps, so each step yields just the
    // difference from the one before.
    display::VncInput input;
    struct Step {
        int mask, x, y;
        std::vector<std::string> events;
    };
    // Mask values 1, 2 and 4 become buttons 1, 4 and 2: the viewer's second bit is the middle
    // button and its third the right one. A move comes before the press sent with it, so the press
    // lands at the new place. Mask 8 has none of these bits, so it releases both buttons held.
    for (const auto& step : std::vector<Step> {
             { 0, 10, 20, { "move 10,20" } },
             { 0, 10, 20, {} }, // nothing new
             { 1, 10, 20, { "press 1" } },
             { 1, 30, 40, { "move 30,40" } }, // a drag
             { 0, 30, 40, { "release 1" } },
             { 4, 31, 40, { "move 31,40", "press 2" } }, // right
             { 2 | 4, 31, 40, { "press 4" } }, // middle as well
             { 8, 31, 40, { "release 2", "release 4" } }, // the wheel is not a button
             { 16, 31, 40, {} },
             { 1 | 2, 31, 40, { "press 1", "press 4" } },
         }) {
        EXPECT_EQ(describe(input.pointer(step.mask, step.x, step.y)), step.events)
            << step.mask << " at " << step.x << "," << step.y;
    }
    EXPECT_EQ(
        describe(input.release_all()), (std::vector<std::string> { "release 1", "release 4" }));
    // The first call cleared the held buttons, so a second one has nothing to release and sends no
    // duplicates.
    EXPECT_TRUE(input.release_all().empty());
}

TEST(VncSettings, AddressesAndPorts)
{
    struct Case {
        const char* text;
        std::string address;
        int port;
        // When this is set, the address and port of the row are not looked at.
        const char* fault; // part of the message, or nullptr when it parses
    };
    for (const auto& c : std::vector<Case> {
             { "127.0.0.1:5901", "127.0.0.1", 5901, nullptr },
             { "127.0.0.1", "127.0.0.1", 5900, nullptr },
             { ":0", "127.0.0.1", 0, nullptr },
             { "localhost:6000", "127.0.0.1", 6000, nullptr },
             { "0.0.0.0:5900", "0.0.0.0", 5900, nullptr },
             { "[::1]:5902", "::1", 5902, nullptr },
             { "[::1]", "::1", 5900, nullptr },
             { "[::]:65535", "::", 65535, nullptr },
             { "::1", "", 0, "as [ADDRESS]:PORT" },
             { "[::1", "", 0, "lacks its ]" },
             { "[::1]x", "", 0, "is not [ADDRESS]:PORT" },
             { "example.org:5900", "", 0, "is not a numeric" },
             { "127.0.0.1:", "", 0, "is not a port" },
             { "127.0.0.1:65536", "", 0, "is not a port" },
             { "127.0.0.1:-1", "", 0, "is not a port" },
             { "127.0.0.1:59x", "", 0, "is not a port" },
             { "300.0.0.1:1", "", 0, "is not a numeric" },
         }) {
        auto parsed = display::parse_vnc_address(c.text);
        if (!c.fault) {
            auto* settings = std::get_if<display::VncSettings>(&parsed);
            // std::get would throw on a good parse, but the streamed part is evaluated only when
            // the assertion fails, and then the variant holds the message.
            ASSERT_TRUE(settings) << c.text << ": " << std::get<std::string>(parsed);
            EXPECT_EQ(settings->address, c.address) << c.text;
            EXPECT_EQ(settings->port, c.port) << c.text;
        } else {
            auto* fault = std::get_if<std::string>(&parsed);
            ASSERT_TRUE(fault) << c.text << " parsed";
            // Matching a fragment pins down which check refused the text and leaves the rest of
            // the wording free.
            EXPECT_NE(fault->find(c.fault), std::string::npos) << c.text << ": " << *fault;
        }
    }
    for (const char* loopback : { "127.0.0.1", "127.5.6.7", "::1", "::ffff:127.0.0.1" })
        EXPECT_TRUE(display::is_loopback_address(loopback)) << loopback;
    for (const char* other : { "0.0.0.0", "10.0.0.1", "::", "::ffff:10.0.0.1", "128.0.0.1" })
        EXPECT_FALSE(display::is_loopback_address(other)) << other;
}

TEST(VncSettings, ThePasswordFilesFirstLineAndNoMore)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path()
        / ("spawn-vnc-password-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        std::string content;
        std::string password; // empty: refused
        const char* fault;
    };
    // The line ending is not part of the password, whether "\n" or "\r\n", so "12345678\n" is
    // exactly at the limit of 8 bytes and one more digit is refused rather than cut. The NUL case
    // gives its length, 6, because a string built from the bare literal would stop after "ab".
    for (const auto& c : std::vector<Case> {
             { "s3cret\n", "s3cret", nullptr },
             { "s3cret", "s3cret", nullptr },
             { "s3cret\r\nsecond line\n", "s3cret", nullptr },
             { "12345678\n", "12345678", nullptr },
             { "123456789\n", "", "longer than 8 bytes" },
             { std::string(10000, 'x'), "", "longer than 8 bytes" },
             { "\n", "", "is empty" },
             { "", "", "is empty" },
             { std::string("ab\0cd\n", 6), "", "NUL" },
         }) {
        auto path = (folder / "password").string();
        // Each case reuses the same path. Truncation drops the previous content, and the temporary
        // stream closes the file before it is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        auto read = display::read_vnc_password_file(path);
        EXPECT_EQ(read.password, c.password) << ::testing::PrintToString(c.content);
        if (c.fault) {
            EXPECT_NE(read.error.find(c.fault), std::string::npos) << read.error;
            // The message names the file, never what is in it.
            EXPECT_NE(read.error.find(path), std::string::npos) << read.error;
            // This has force in the row whose content is 123456789: its refusal must not repeat
            // the password.
            EXPECT_EQ(read.error.find("123456789"), std::string::npos) << read.error;
        } else {
            EXPECT_EQ(read.error, "");
        }
    }
    // A file that cannot be opened gives an empty password and the system's reason, so callers
    // must look at the error before using the password.
    auto missing = display::read_vnc_password_file((folder / "missing").string());
    EXPECT_EQ(missing.password, "");
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
    // The checks above are all EXPECTs, which let the test go on, so a failed one still reaches
    // this clean-up.
    std::filesystem::remove_all(folder);
}

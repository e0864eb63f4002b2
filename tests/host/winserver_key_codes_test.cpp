// The key table every key source shares: names, characters, chords and the
// events a chord becomes.

#include "winserver/KeyCodes.h"

#include <gtest/gtest.h>

using namespace spawn::ws;
using namespace spawn::ws::keys;

namespace {

// Spells the three fields of a stroke out as numbers for failure messages. std::to_string widens
// each uint8_t to an integer, so a newline shows as "char 10" and does not break the line.
std::string describe(const Stroke& s)
{
    return "{char " + std::to_string(s.character) + ", code " + std::to_string(s.keycode)
        + ", mods " + std::to_string(s.modifiers) + "}";
}

} // namespace

TEST(KeyCodes, NamedKeysHaveTheirCodesAndCharacters)
{
    struct Case {
        const char* name;
        uint8_t code;
        // 0 stands for a key that types no character, which is what character_for_key returns for
        // it.
        uint8_t character;
    };
    // Several names may lead to one code: "Page Up" is reached as PageUp and as Prior, Control
    // also as Ctrl. "backspace" and "f12" must be found although the other spellings start with a
    // capital.
    for (const auto& c : std::vector<Case> {
             { "Return", Return, 10 },
             { "Enter", Return, 10 },
             { "Tab", Tab, 9 },
             { "Escape", Escape, 27 },
             { "Esc", Escape, 27 },
             { "Backspace", Backspace, 8 },
             { "BackSpace", Backspace, 8 },
             { "backspace", Backspace, 8 },
             { "Delete", Delete, 0 },
             { "PageUp", PageUp, 0 },
             { "Prior", PageUp, 0 },
             { "Next", PageDown, 0 },
             { "Left", Left, 0 },
             { "Control", Control, 0 },
             { "Ctrl", Control, 0 },
             { "F1", F1, 0 },
             { "F5", F1 + 4, 0 },
             { "f12", F12, 0 },
         }) {
        auto code = code_for_name(c.name);
        // An assertion, not an expectation, because the next lines dereference the optional. It
        // ends the whole test at the first unknown name.
        ASSERT_TRUE(code) << c.name;
        EXPECT_EQ(*code, c.code) << c.name;
        EXPECT_EQ(character_for_key(*code, 0), c.character) << c.name;
    }
    // Function keys have consecutive codes, so F5 is F1 + 4 and F10 is F1 + 9. The row ends at
    // F12: "F13" must give no code, not whatever lies at F1 + 12.
    EXPECT_EQ(F12, F1 + 11);
    EXPECT_EQ(name_for_code(F1 + 9), "F10");
    // The way back from a code yields one name, though "Enter" leads to this code as well.
    EXPECT_EQ(name_for_code(Return), "Return");
    EXPECT_EQ(code_for_name("F13"), std::nullopt);
    EXPECT_EQ(code_for_name("Hyper"), std::nullopt);
    // Every code below the printable range that has a name is found by it.
    for (auto name : key_names()) {
        // A bare name is a chord without modifiers. parse_chord returns either a Stroke or an
        // error text, so holding a Stroke means that the name was understood.
        auto chord = parse_chord(name);
        EXPECT_TRUE(std::holds_alternative<Stroke>(chord)) << name;
    }
}

TEST(KeyCodes, EveryTypableCharacterComesBackFromItsKey)
{
    // The automation channel types by character, the SDL front end reports by
    // key: both must agree for every character a US keyboard types.
    std::string typable = "\n\t\b\x1b";
    // Adds the 95 characters from 32 to 126. The counter stops at 127, which a signed char can
    // still hold, so the loop ends.
    for (char c = ' '; c <= '~'; ++c)
        typable += c;
    for (char c : typable) {
        // Round trip: '!' becomes code '1' with mod_shift, and that code with that modifier must
        // give '!' again. The character stored in the stroke has to agree as well.
        auto stroke = stroke_for_character(c);
        ASSERT_TRUE(stroke) << int(c);
        EXPECT_EQ(stroke->character, static_cast<uint8_t>(c));
        EXPECT_EQ(character_for_key(stroke->keycode, stroke->modifiers), static_cast<uint8_t>(c))
            << "character " << int(c) << " via " << describe(*stroke);
        // Codes 97 to 122 stay unused here, because a letter key has the code of its capital: 'a'
        // comes from code 65 without Shift.
        EXPECT_TRUE(stroke->keycode < 'a' || stroke->keycode > 'z') << int(c);
    }
    // A carriage return is folded into a newline, so its stroke carries 10, not 13. That is why it
    // is checked here and not in the round trip above.
    EXPECT_EQ(stroke_for_character('\r'), (Stroke { '\n', Return, 0 }));
    EXPECT_EQ(stroke_for_character('\x7f'), std::nullopt);
    EXPECT_EQ(stroke_for_character('\xe9'), std::nullopt);
    // The third argument is the Caps Lock state. It swaps the case of a letter, so together with
    // Shift the letter is small again, while '1' with Shift stays '!' whatever the lock says.
    EXPECT_EQ(character_for_key('A', 0, true), 'A'); // Caps Lock
    EXPECT_EQ(character_for_key('A', mod_shift, true), 'a');
    EXPECT_EQ(character_for_key('1', mod_shift, true), '!');
    // Control and Alt leave the character alone: the result is 'a', not control character 1. The
    // modifiers tell a receiver that it is a shortcut.
    EXPECT_EQ(character_for_key('A', mod_control | mod_alt), 'a');
    EXPECT_EQ(character_for_key('a', 0), 0); // no key cap carries a small letter
    // A code without a character gives 0 instead of failing. The chord "code=200" relies on this.
    EXPECT_EQ(character_for_key(200, 0), 0);
}

TEST(KeyCodes, EveryKeyCapOfTheUsLayoutTypesItsTwoCharacters)
{
    // The US keyboard row by row, each cap's unshifted and shifted character
    // one above the other, written apart from the table under test. A cap's
    // code is its unshifted character, a letter's the capital.
    constexpr std::string_view plain = "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./";
    constexpr std::string_view shifted = "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
    // The loop pairs the two rows by index, so they must have equal length. 47 caps with two
    // characters each make 94, and the space completes the 95 printable ones.
    static_assert(plain.size() == 47 && shifted.size() == plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Turns a letter into its capital and keeps the rest: 'q' is 113 - 97 + 65 = 81, which is
        // 'Q', while ';' stays 59.
        auto code = static_cast<uint8_t>(
            plain[i] >= 'a' && plain[i] <= 'z' ? plain[i] - 'a' + 'A' : plain[i]);
        auto lower = static_cast<uint8_t>(plain[i]), upper = static_cast<uint8_t>(shifted[i]);
        SCOPED_TRACE(std::string("key cap ") + plain[i] + " " + shifted[i]);
        EXPECT_EQ(character_for_key(code, 0), lower);
        EXPECT_EQ(character_for_key(code, mod_shift), upper);
        // Compares whole strokes, so a needless Shift on a plain character would fail even if the
        // right character came out.
        EXPECT_EQ(stroke_for_character(plain[i]), (Stroke { lower, code, 0 }));
        EXPECT_EQ(stroke_for_character(shifted[i]), (Stroke { upper, code, mod_shift }));
    }
    // The space bar types a blank with or without Shift, and needs none.
    EXPECT_EQ(character_for_key(' ', mod_shift), ' ');
    EXPECT_EQ(stroke_for_character(' '), (Stroke { ' ', ' ', 0 }));
}

TEST(KeyCodes, ChordsNameModifiersAndAKey)
{
    struct Case {
        const char* chord;
        // The character is the one typed with the chord's modifiers applied, so "shift+1" expects
        // '!' with the code of '1'.
        Stroke stroke;
    };
    // A capital letter implies Shift, so "A" and "shift+a" are the same stroke, and "ctrl+A" has
    // one modifier more than "ctrl+a". A plus sign is both separator and key: in "ctrl++" the last
    // one is the key, which needs Shift on the '=' cap. "code=N" gives the code directly, and 65
    // with shift still yields 'A'. A modifier pressed as the key carries its own bit.
    for (const auto& c : std::vector<Case> {
             { "a", { 'a', 'A', 0 } },
             { "A", { 'A', 'A', mod_shift } },
             { "ctrl+a", { 'a', 'A', mod_control } },
             { "Ctrl+A", { 'A', 'A', mod_control | mod_shift } },
             { "shift+a", { 'A', 'A', mod_shift } },
             { "shift+Tab", { '\t', Tab, mod_shift } },
             { "shift+1", { '!', '1', mod_shift } },
             { "control+alt+Delete", { 0, Delete, mod_control | mod_alt } },
             { "alt+F4", { 0, F1 + 3, mod_alt } },
             { "Return", { '\n', Return, 0 } },
             { "ctrl+Return", { '\n', Return, mod_control } },
             { "space", { ' ', ' ', 0 } },
             { "+", { '+', '=', mod_shift } },
             { "ctrl++", { '+', '=', mod_shift | mod_control } },
             { "ctrl+plus", { '+', '=', mod_shift | mod_control } },
             { "minus", { '-', '-', 0 } },
             { "code=200", { 0, 200, 0 } },
             { "shift+code=65", { 'A', 'A', mod_shift } },
             { "Shift", { 0, Shift, mod_shift } },
             { "ctrl+Shift", { 0, Shift, mod_shift | mod_control } },
         }) {
        auto parsed = parse_chord(c.chord);
        // The streamed std::get<std::string> runs only when the assertion fails, which is when the
        // variant holds the text. On success it would throw.
        ASSERT_TRUE(std::holds_alternative<Stroke>(parsed))
            << c.chord << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<Stroke>(parsed), c.stroke)
            << c.chord << " gave " << describe(std::get<Stroke>(parsed));
    }
}

TEST(KeyCodes, BadChordsSayWhatIsWrong)
{
    struct Case {
        // A std::string, so that the overlong chords can be built from a repeat count.
        std::string chord;
        const char* message_part;
    };
    // An empty part before a plus is an unknown modifier, though "+" alone is a valid key. Out of
    // range, missing, negative, trailing and overflowing numbers after "code=" share one message.
    // 65 is the first length refused, and the huge chord gets that same answer. Two bytes of UTF-8
    // count as an unknown name, a single byte 127 as a character without a key.
    for (const auto& c : std::vector<Case> {
             { "", "empty" },
             { "hyper+a", "unknown modifier 'hyper'" },
             { "+a", "unknown modifier ''" },
             { "ctrl+", "no key" },
             { "ctrl+NoSuchKey", "unknown key 'NoSuchKey'" },
             { "code=256", "0 to 255" },
             { "code=", "0 to 255" },
             { "code=-1", "0 to 255" },
             { "code=12x", "0 to 255" },
             { "code=99999999999999999999", "0 to 255" },
             { "\xc3\xa9", "unknown key" },
             { "\x7f", "no key types" },
             { std::string(65, 'a'), "longer than 64" },
             { std::string(100000, '+'), "longer than 64" },
         }) {
        auto parsed = parse_chord(c.chord);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.chord;
        // Searches for a fragment, so the wording around it may change without breaking the test.
        EXPECT_NE(std::get<std::string>(parsed).find(c.message_part), std::string::npos)
            << c.chord << ": " << std::get<std::string>(parsed);
    }
}

TEST(KeyCodes, ChordsBecomeTheEventsAKeyboardSends)
{
    auto key = [](uint8_t ch, uint8_t code, uint8_t mods, bool down) {
        return InputEvent::key(ch, code, mods, down);
    };
    constexpr uint8_t both = mod_shift | mod_control;
    struct Case {
        const char* chord;
        // Choose the halves wanted: press yields the down events, release the up events, both a
        // full keystroke.
        bool press, release;
        std::vector<InputEvent> events;
    };
    // Modifiers go down before the key and come up after it in reverse order. Each event carries
    // the modifiers held once it has happened: for "ctrl+A" they run Shift, both, both, both,
    // Shift, none. When Shift is itself the key, it is sent once, not again as a modifier.
    for (const auto& c : std::vector<Case> {
             { "Return", true, true, { key('\n', Return, 0, true), key('\n', Return, 0, false) } },
             { "ctrl+A", true, true,
                 { key(0, Shift, mod_shift, true), key(0, Control, both, true),
                     key('A', 'A', both, true), key('A', 'A', both, false),
                     key(0, Control, mod_shift, false), key(0, Shift, 0, false) } },
             { "ctrl+a", true, false,
                 { key(0, Control, mod_control, true), key('a', 'A', mod_control, true) } },
             { "ctrl+a", false, true,
                 { key('a', 'A', mod_control, false), key(0, Control, 0, false) } },
             { "Shift", true, true, { key(0, Shift, mod_shift, true), key(0, Shift, 0, false) } },
         }) {
        auto events = chord_events(std::get<Stroke>(parse_chord(c.chord)), c.press, c.release);
        // The loop indexes the expected list up to the size of the actual one, so unequal sizes
        // must stop the test here.
        ASSERT_EQ(events.size(), c.events.size()) << c.chord;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto &got = events[i], &want = c.events[i];
            EXPECT_TRUE(got.kind == InputEvent::Kind::Key && got.character == want.character
                && got.keycode == want.keycode && got.modifiers == want.modifiers
                && got.pressed == want.pressed)
                << c.chord << " event " << i << ": char " << int(got.character) << " code "
                << int(got.keycode) << " mods " << int(got.modifiers) << " down " << got.pressed;
        }
    }
}

#pragma once

// A small test harness for guest programs.
//
//   #include <GuestTest.h>
//
//   TEST(vector_grows) {
//       Tul::Vector<int> v;
//       v.append(1);
//       EXPECT_EQ(v.size(), 1u);
//       ASSERT_TRUE(v.capacity() >= 1); // returns from the case when it fails
//       EXPECT_STREQ(strerror(2), "No such file or directory");
//       for (const auto& row : s_rows) {
//           GuestTest::context("row %s", row.name); // shown with each failure
//           EXPECT_EQ(f(row.input), row.expected);
//       }
//   }
//
//   // Runs alone in its own process (the runner starts it with --death NAME)
//   // and must end with the status; each non-empty text must appear in the
//   // debug console, resp. in stderr. The first program of a run is pid 1.
//   DEATH_TEST(at_out_of_range, 253, "ASSERTION FAILED: i < m_size", "i < m_size") {
//       Tul::Vector<int> v;
//       v.at(0);
//   }
//
//   // Like DEATH_TEST, and the whole of stdout must equal the last text ("" = unchecked).
//   PROCESS_TEST(exit_drops_buffered_text, 0, "", "", "kept\n") { ... }
//
// HOST_PROCESS_TEST(name, "--fail-call 20:14", 254, "", "", "") runs the case
// with those options given to the host platform.
//
// A process case's body that returns makes main return 0 (or the value given
// to GuestTest::set_main_result); a failed EXPECT in it makes main return 1.
//
// In CMake: add_guest_test(my_tests SOURCES my_tests.cpp LIBS ...) builds
// /tests/my_tests and registers the ctest guest.my_tests. The harness brings
// main: no arguments runs every TEST in order and ends with "N passed, M failed";
// --list-death lists the process cases; --death NAME runs one of them.
//
// Cases are records in the linker section spawn_tests, so no static
// constructor is needed to register them.

#include <initializer_list>
#include <stddef.h>
#include <stdint.h>

namespace GuestTest {

struct Case {
    const char* name;
    void (*body)();
    // -1 for an ordinary case; else the exit status the process case must end with.
    int expected_status;
    const char* expected_console;
    const char* expected_stderr;
    const char* expected_stdout;
    // Options for the host platform's run of a process case (blank-separated).
    const char* host_options;
};

// Marks the running case failed (the check already printed why).
void fail();
bool current_failed();

// What main returns after a process case's body (0 unless set); a failed check
// in the body makes it 1.
void set_main_result(int status);

// Names the row of a table a case is checking; every failure report of the
// running case shows it until the next call. Formatted like printf, with up
// to four 32-bit arguments (numbers, strings, pointers).
void set_context_words(const char* format, const uintptr_t (&words)[4]);

template<typename... Args> void context(const char* format, Args... args)
{
    static_assert(sizeof...(Args) <= 4, "at most four context arguments");
    const uintptr_t words[4] = { (uintptr_t)args... };
    set_context_words(format, words);
}

void report_failure(const char* file, int line, const char* check);
void print_labeled(const char* label, const char* text);

void print_value(long long value);
void print_value(unsigned long long value);
void print_value(const void* pointer);
void print_string(const char* text);
bool strings_equal(const char* a, const char* b);

// Types the harness does not know print as their size; a type can teach it by
// an overload of print_value found through its namespace.
template<typename T> void show(const T& value)
{
    if constexpr (__is_same(T, bool))
        print_string(value ? "true" : "false");
    else if constexpr (__is_integral(T) || __is_enum(T)) {
        if constexpr (__is_signed(T) || __is_enum(T))
            print_value(static_cast<long long>(value));
        else
            print_value(static_cast<unsigned long long>(value));
    } else if constexpr (__is_pointer(T) || __is_same(T, decltype(nullptr)))
        print_value((const void*)value); // object and function pointers alike
    else if constexpr (__is_function(T))
        print_value((const void*)&value);
    else if constexpr (requires { print_value(value); })
        print_value(value);
    else
        print_value(static_cast<unsigned long long>(sizeof(T))), print_string(" byte object");
}

template<typename A, typename B>
void report_values(const char* file, int line, const char* check, const A& a, const B& b)
{
    report_failure(file, line, check);
    print_string("      left:  ");
    show(a);
    print_string("\n      right: ");
    show(b);
    print_string("\n");
    fail();
}

} // namespace GuestTest

#define GUEST_TEST_RECORD(name, status, console, err, out, host)                                   \
    static void guest_test_##name();                                                               \
    __attribute__((                                                                                \
        used, section("spawn_tests"))) static const GuestTest::Case guest_test_case_##name         \
        = { #name, guest_test_##name, status, console, err, out, host };                           \
    static void guest_test_##name()

#define TEST(name) GUEST_TEST_RECORD(name, -1, "", "", "", "")
#define DEATH_TEST(name, status, console, err) GUEST_TEST_RECORD(name, status, console, err, "", "")
#define PROCESS_TEST(name, status, console, err, out)                                              \
    GUEST_TEST_RECORD(name, status, console, err, out, "")
#define HOST_PROCESS_TEST(name, host_options, status, console, err, out)                           \
    GUEST_TEST_RECORD(name, status, console, err, out, host_options)

#define GUEST_CHECK_BOOL(cond, want, text, on_fail)                                                \
    do {                                                                                           \
        if (static_cast<bool>(cond) != (want)) {                                                   \
            GuestTest::report_failure(__FILE__, __LINE__, text);                                   \
            GuestTest::fail();                                                                     \
            on_fail;                                                                               \
        }                                                                                          \
    } while (0)

#define GUEST_CHECK_CMP(a, op, b, text, on_fail)                                                   \
    do {                                                                                           \
        const auto& guest_test_a = (a);                                                            \
        const auto& guest_test_b = (b);                                                            \
        if (!(guest_test_a op guest_test_b)) {                                                     \
            GuestTest::report_values(__FILE__, __LINE__, text, guest_test_a, guest_test_b);        \
            on_fail;                                                                               \
        }                                                                                          \
    } while (0)

#define GUEST_CHECK_STR(a, b, want_equal, text, on_fail)                                           \
    do {                                                                                           \
        const char* guest_test_a = (a);                                                            \
        const char* guest_test_b = (b);                                                            \
        if (GuestTest::strings_equal(guest_test_a, guest_test_b) != (want_equal)) {                \
            GuestTest::report_failure(__FILE__, __LINE__, text);                                   \
            GuestTest::print_labeled("      left:  ", guest_test_a);                               \
            GuestTest::print_labeled("      right: ", guest_test_b);                               \
            GuestTest::fail();                                                                     \
            on_fail;                                                                               \
        }                                                                                          \
    } while (0)

#define EXPECT_TRUE(c) GUEST_CHECK_BOOL(c, true, "EXPECT_TRUE(" #c ")", (void)0)
#define EXPECT_FALSE(c) GUEST_CHECK_BOOL(c, false, "EXPECT_FALSE(" #c ")", (void)0)
#define EXPECT_EQ(a, b) GUEST_CHECK_CMP(a, ==, b, "EXPECT_EQ(" #a ", " #b ")", (void)0)
#define EXPECT_NE(a, b) GUEST_CHECK_CMP(a, !=, b, "EXPECT_NE(" #a ", " #b ")", (void)0)
#define EXPECT_LT(a, b) GUEST_CHECK_CMP(a, <, b, "EXPECT_LT(" #a ", " #b ")", (void)0)
#define EXPECT_LE(a, b) GUEST_CHECK_CMP(a, <=, b, "EXPECT_LE(" #a ", " #b ")", (void)0)
#define EXPECT_GT(a, b) GUEST_CHECK_CMP(a, >, b, "EXPECT_GT(" #a ", " #b ")", (void)0)
#define EXPECT_GE(a, b) GUEST_CHECK_CMP(a, >=, b, "EXPECT_GE(" #a ", " #b ")", (void)0)
#define EXPECT_STREQ(a, b) GUEST_CHECK_STR(a, b, true, "EXPECT_STREQ(" #a ", " #b ")", (void)0)
#define EXPECT_STRNE(a, b) GUEST_CHECK_STR(a, b, false, "EXPECT_STRNE(" #a ", " #b ")", (void)0)

// The ASSERT_ forms end the running case when they fail.
#define ASSERT_TRUE(c) GUEST_CHECK_BOOL(c, true, "ASSERT_TRUE(" #c ")", return )
#define ASSERT_FALSE(c) GUEST_CHECK_BOOL(c, false, "ASSERT_FALSE(" #c ")", return )
#define ASSERT_EQ(a, b) GUEST_CHECK_CMP(a, ==, b, "ASSERT_EQ(" #a ", " #b ")", return )
#define ASSERT_NE(a, b) GUEST_CHECK_CMP(a, !=, b, "ASSERT_NE(" #a ", " #b ")", return )
#define ASSERT_LT(a, b) GUEST_CHECK_CMP(a, <, b, "ASSERT_LT(" #a ", " #b ")", return )
#define ASSERT_LE(a, b) GUEST_CHECK_CMP(a, <=, b, "ASSERT_LE(" #a ", " #b ")", return )
#define ASSERT_GT(a, b) GUEST_CHECK_CMP(a, >, b, "ASSERT_GT(" #a ", " #b ")", return )
#define ASSERT_GE(a, b) GUEST_CHECK_CMP(a, >=, b, "ASSERT_GE(" #a ", " #b ")", return )

/*
 * Runs the cases that the test macros place in a linker section, and provides main for each test
 * program. Ordinary cases run one after another in a single process, while a process case is
 * listed for an outside runner and then started alone by name. Checks report through shared static
 * state: a failed flag, a context for the messages and the result for main. The flag and the
 * context are reset before each ordinary case, so one case's failure does not reach the next.
 */
#include "GuestTest.h"

#include <stdio.h>
#include <string.h>

// lld defines these around every record placed in the section.
extern "C" const GuestTest::Case __start_spawn_tests[];
// One past the last record, so the loops stop on reaching it.
extern "C" const GuestTest::Case __stop_spawn_tests[];

namespace GuestTest {

static bool s_current_failed;
static int s_main_result;

void set_main_result(int status)
{
    s_main_result = status;
}

void fail()
{
    s_current_failed = true;
}
bool current_failed()
{
    return s_current_failed;
}

static const char* s_context_format;
static uintptr_t s_context_words[4];

// The words are copied because the caller's array is a local of context(). The format and any
// string arguments are kept as pointers and must stay valid while failures can still be reported.
void set_context_words(const char* format, const uintptr_t (&words)[4])
{
    s_context_format = format;
    for (int i = 0; i < 4; ++i)
        s_context_words[i] = words[i];
}

void report_failure(const char* file, int line, const char* check)
{
    printf("    %s:%d: %s failed\n", file, line, check);
    if (s_context_format) {
        printf("      while: ");
        printf(s_context_format, s_context_words[0], s_context_words[1], s_context_words[2],
            s_context_words[3]);
        printf("\n");
    }
}

void print_string(const char* text)
{
    printf("%s", text);
}

void print_labeled(const char* label, const char* text)
{
    if (text)
        printf("%s\"%s\"\n", label, text);
    else
        printf("%s(null)\n", label);
}

// Tries the narrowest format first: 3000000000 is above INT32_MAX, goes on to the unsigned
// overload and is printed there with %u.
void print_value(long long value)
{
    if (value >= INT32_MIN && value <= INT32_MAX)
        printf("%d", static_cast<int>(value));
    else
        print_value(static_cast<unsigned long long>(value));
}

void print_value(unsigned long long value)
{
    if (value <= UINT32_MAX)
        printf("%u", static_cast<unsigned>(value));
    else
        printf("0x%x%x", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
}

void print_value(const void* pointer)
{
    printf("%p", pointer);
}

// Two nulls are equal, but null and an empty string are not; strcmp is reached only with two real
// strings.
bool strings_equal(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

static bool is_process_case(const Case& test_case)
{
    return test_case.expected_status >= 0;
}

// One field of the --list-death line: tabs, newlines and backslashes escaped.
static void print_escaped(const char* text)
{
    // Escaping keeps each case on one line with tabs only between fields, even when an expected
    // text has newlines.
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\t':
            printf("\\t");
            break;
        case '\n':
            printf("\\n");
            break;
        case '\\':
            printf("\\\\");
            break;
        default:
            fputc(*p, stdout);
        }
    }
}

static int list_process_cases()
{
    for (const Case* c = __start_spawn_tests; c != __stop_spawn_tests; ++c) {
        if (!is_process_case(*c))
            continue;
        printf("%s\t%d\t", c->name, c->expected_status);
        print_escaped(c->expected_console);
        fputc('\t', stdout);
        print_escaped(c->expected_stderr);
        fputc('\t', stdout);
        print_escaped(c->expected_stdout);
        fputc('\t', stdout);
        print_escaped(c->host_options);
        fputc('\n', stdout);
    }
    return 0;
}

static int run_process_case(const char* name)
{
    for (const Case* c = __start_spawn_tests; c != __stop_spawn_tests; ++c) {
        if (is_process_case(*c) && strcmp(c->name, name) == 0) {
            c->body();
            // A failed check outranks the value from set_main_result.
            return s_current_failed ? 1 : s_main_result;
        }
    }
    fprintf(stderr, "no process case named %s\n", name);
    return 2;
}

static int run_all_cases()
{
    unsigned passed = 0;
    unsigned failed = 0;
    for (const Case* c = __start_spawn_tests; c != __stop_spawn_tests; ++c) {
        if (is_process_case(*c))
            continue;
        // Both resets matter: a stale flag would fail the next case, and a stale context would
        // label its failures with another case's row.
        s_current_failed = false;
        s_context_format = nullptr;
        c->body();
        printf("%s %s\n", s_current_failed ? "[ FAIL ]" : "[  OK  ]", c->name);
        // Pushes the result out now, so it is not lost if a later case ends the process.
        fflush(stdout);
        if (s_current_failed)
            ++failed;
        else
            ++passed;
    }
    printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace GuestTest

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "--list-death") == 0)
        return GuestTest::list_process_cases();
    if (argc >= 3 && strcmp(argv[1], "--death") == 0)
        return GuestTest::run_process_case(argv[2]);
    // Also reached by --death without a name, since that branch needs three arguments.
    if (argc >= 2) {
        fprintf(stderr, "usage: %s [--list-death | --death NAME]\n", argv[0]);
        return 2;
    }
    return GuestTest::run_all_cases();
}

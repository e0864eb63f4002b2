// Formatting engine, streams, perror and strerror.

#include <GuestTest.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// A stream whose bytes are only looked at: fully buffered with room for every
// case, on a descriptor that is never open, so nothing leaves the buffer.
struct CaptureStream {
    static constexpr int closed_fd = 61;
    FILE file {};
    char text[BUFSIZ + 1] {};

    // The buffer pointer refers to default_buffer inside this same object. A copied CaptureStream
    // would go on writing into the buffer of the one it was copied from, so use each where it was
    // made.
    explicit CaptureStream(int mode = _IOFBF)
    {
        file.fd = closed_fd;
        file.mode = mode;
        file.buffer = file.default_buffer;
        file.buffer_size = sizeof(file.default_buffer);
    }

    // Copies what is still buffered and ends it with a zero; the extra byte in text leaves room
    // for that when BUFSIZ bytes are held. Nothing is flushed, and bytes that already left the
    // buffer no longer show. The returned pointer is into this object and the next call overwrites
    // its text.
    const char* captured()
    {
        memcpy(text, file.buffer, file.buffer_index);
        text[file.buffer_index] = '\0';
        return text;
    }
};

struct FormatCase {
    const char* format;
    uintptr_t argument; // every conversion takes one 32-bit word
    const char* expected;
};

// Several rows differ from standard printf. The sign comes before the padding and is not counted
// in the width: "%5d" of -42 gives '-' and then "42" padded to five, six characters in all. The
// hex conversions have fixed sizes and ignore the width: eight digits for %x, the low four for %w,
// the low two for %b. A space flag aligns to the left. An unknown letter or flag is swallowed and
// the rest is printed as text, so "%ld" leaves "d" and "%-5d" leaves "5d".
const FormatCase s_format_cases[] = {
    { "%d", uintptr_t(-42), "-42" },
    { "%5d", uintptr_t(-42), "-   42" },
    { "%05d", uintptr_t(-42), "-00042" },
    { "%d", 0x80000000u, "-2147483648" },
    { "%d", 0, "0" },
    { "%u", 4294967295u, "4294967295" },
    { "%05u", 42, "00042" },
    { "% 05u", 42, "42   " },
    { "%5u", 42, "   42" },
    { "%2u", 12345, "12345" },
    { "%10u", 42, "        42" }, // a zero inside the width is a digit, not the flag
    { "%010u", 42, "0000000042" },
    { "%o", 8, "10" },
    { "%o", 4294967295u, "37777777777" },
    { "%03o", 8, "010" },
    { "%x", 255, "000000ff" },
    { "%x", 0xdeadbeef, "deadbeef" },
    { "%12x", 255, "000000ff" },
    { "%w", 0x12345, "2345" },
    { "%b", 0x1ff, "ff" },
    { "%p", 0, "0x00000000" },
    { "%p", 0xc0ffee, "0x00c0ffee" },
    { "%s", 0, "(null)" },
    { "%8s", uintptr_t("abc"), "     abc" },
    { "% 8s", uintptr_t("abc"), "abc     " },
    { "%08s", uintptr_t("abc"), "     abc" },
    { "%2s", uintptr_t("abcd"), "abcd" },
    { "%20s", uintptr_t("abc"), "                 abc" },
    { "%c", 'A' + 0x100, "A" },
    { "100%%", 7, "100" },
    { "%ld", 7, "d" },
    { "%-5d", 7, "5d" },
    { "%i|%X", 7, "|" },
    { "end %", 7, "end %" },
    { "cut %05", 7, "cut " },
    { "plain text", 7, "plain text" },
};

} // namespace

TEST(format_conversions_and_counts)
{
    for (const auto& c : s_format_cases) {
        GuestTest::context("format \"%s\", argument %x", c.format, c.argument);
        CaptureStream stream;
        // One argument is passed for every row, even those whose format uses none; the extra word
        // is simply not read.
        int count = fprintf(&stream.file, c.format, c.argument);
        EXPECT_STREQ(stream.captured(), c.expected);
        // The count is of characters produced, not of the format or the argument: "100%%" counts
        // 3.
        EXPECT_EQ(count, int(strlen(c.expected)));
        // The formatter leaves this global pointing at the stream it last wrote to.
        EXPECT_EQ(__current_stream, &stream.file);
    }
}

TEST(format_several_arguments_in_order)
{
    CaptureStream stream;
    int count = fprintf(&stream.file, "%s=%d (%x) %c%c", "answer", 42, 42u, 'o', 'k');
    EXPECT_STREQ(stream.captured(), "answer=42 (0000002a) ok");
    // "answer=42" is 9 characters, " (0000002a)" is 11 and " ok" is 3, which makes 23.
    EXPECT_EQ(count, 23);
}

TEST(fputc_returns_the_byte_or_eof_while_the_error_word_is_set)
{
    CaptureStream stream;
    EXPECT_EQ(fputc('a', &stream.file), 'a');
    // The result is the low byte as an unsigned value. A stored 0xff therefore returns 255 and
    // cannot be taken for EOF, which is negative.
    EXPECT_EQ(fputc(0x1ff, &stream.file), 0xff);
    EXPECT_EQ(fputc(-2, &stream.file), 0xfe);
    stream.file.error = 1;
    EXPECT_EQ(fputc('b', &stream.file), EOF);
    // All four bytes are in the buffer, 'b' included: a set error word changes what fputc returns,
    // not whether it stores the byte.
    EXPECT_EQ(stream.file.buffer_index, 4u);
}

TEST(line_buffered_stream_goes_out_at_newline)
{
    CaptureStream stream(_IOLBF);
    fputc('a', &stream.file);
    EXPECT_EQ(stream.file.buffer_index, 1u);
    fputc('\n', &stream.file);
    EXPECT_EQ(stream.file.buffer_index, 0u);
    // The write went to a closed descriptor: its error is left in errno.
    EXPECT_EQ(errno, EBADF);
}

TEST(full_buffer_goes_out_when_its_last_byte_arrives)
{
    for (int mode : { _IOFBF, _IOLBF }) {
        GuestTest::context("mode %d", mode);
        CaptureStream stream(mode);
        // Stops one byte short to show that the flush comes with the byte that fills the buffer
        // and not with the one after it. The index is back at 0 even though the write fails, so
        // fputc never starts on a full buffer.
        for (unsigned i = 0; i < BUFSIZ - 1; ++i)
            fputc('x', &stream.file);
        EXPECT_EQ(stream.file.buffer_index, unsigned(BUFSIZ - 1));
        fputc('x', &stream.file);
        EXPECT_EQ(stream.file.buffer_index, 0u);
    }
}

TEST(fully_buffered_stream_keeps_newlines)
{
    CaptureStream stream(_IOFBF);
    fprintf(&stream.file, "one\ntwo\n");
    EXPECT_STREQ(stream.captured(), "one\ntwo\n");
}

TEST(unbuffered_stream_writes_every_byte)
{
    CaptureStream stream(_IONBF);
    fputc('a', &stream.file);
    EXPECT_EQ(stream.file.buffer_index, 0u);
}

TEST(fflush_results)
{
    // Standard C flushes all output streams for a null argument. Here the call gives -9 itself,
    // not -1 with a code in errno.
    EXPECT_EQ(fflush(nullptr), -9);

    CaptureStream stream;
    // Cleared first so that the check below means something: a write to the closed descriptor
    // would leave EBADF here.
    errno = 0;
    EXPECT_EQ(fflush(&stream.file), 0);
    EXPECT_EQ(errno, 0); // nothing buffered: no write at all

    fputc('a', &stream.file);
    EXPECT_EQ(fflush(&stream.file), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(stream.file.buffer_index, 0u); // discarded all the same

    FILE out {};
    out.fd = STDOUT_FILENO;
    out.buffer = out.default_buffer;
    out.buffer_size = sizeof(out.default_buffer);
    // out and stdout share descriptor 1 but have separate buffers, so older text in stdout would
    // otherwise appear after this line.
    fflush(stdout); // keep the harness's own lines in order
    fprintf(&out, "flushed by hand\n");
    // A flush that writes returns the number of bytes, here the 16 of "flushed by hand\n", where
    // standard C returns 0.
    EXPECT_EQ(fflush(&out), 16);
    EXPECT_EQ(errno, 0);
}

TEST(standard_streams_are_set_up)
{
    EXPECT_EQ(stdin, &__default_streams[0]);
    EXPECT_EQ(stdout, &__default_streams[1]);
    EXPECT_EQ(stderr, &__default_streams[2]);
    const FILE* streams[] = { stdin, stdout, stderr };
    for (int fd = 0; fd < 3; ++fd) {
        GuestTest::context("stream %d", fd);
        EXPECT_EQ(streams[fd]->fd, fd);
        EXPECT_EQ(streams[fd]->buffer, streams[fd]->default_buffer);
        EXPECT_EQ(streams[fd]->buffer_size, 1024u);
    }
    EXPECT_EQ(stderr->mode, _IONBF);
    // Under the test runner stdout is a file, not a terminal.
    EXPECT_EQ(stdout->mode, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
}

TEST(strerror_texts)
{
    EXPECT_STREQ(strerror(0), "Success (not an error)");
    EXPECT_STREQ(strerror(2), "No such file or directory");
    EXPECT_STREQ(strerror(9), "Bad fd number");
    EXPECT_STREQ(strerror(41), "Failed without setting an error code (Bug!)");
    EXPECT_STREQ(strerror(44), "Directory not empty");
    for (int code = 0; code < SPAWN_ERRNO_COUNT; ++code) {
        GuestTest::context("code %d", code);
        // Compares the pointers, not the texts: strerror hands out the table entry itself, so
        // callers must not change or free it.
        EXPECT_EQ(strerror(code), sys_errlist[code]);
    }
}

// The notice goes to stdout, so looking up an unknown code adds a line to the program's own
// output.
PROCESS_TEST(strerror_of_unknown_codes_reports_on_stdout, 0, "", "",
    "strerror() missing string for errnum=45\nstrerror() missing string for errnum=-1\n")
{
    EXPECT_STREQ(strerror(45), "Unknown error");
    EXPECT_STREQ(strerror(-1), "Unknown error");
}

PROCESS_TEST(perror_writes_text_and_error_to_stderr, 0, "", "open: No such file or directory\n", "")
{
    errno = ENOENT;
    perror("open");
}

// Used both as the expected console text and for the expected count, so the two cannot drift
// apart.
#define DBG_LINE "dbg -42 0000002a x (null)|\n"
PROCESS_TEST(dbgprintf_goes_to_the_console, 0, DBG_LINE, "", "")
{
    const char* none = nullptr;
    EXPECT_EQ(dbgprintf("dbg %d %x %c %s|\n", -42, 42, 'x', none), int(strlen(DBG_LINE)));
}

PROCESS_TEST(stdout_is_flushed_when_main_returns, 7, "", "", "no newline at the end")
{
    printf("no newline at the end");
    // A status other than 0 shows that the flush on return does not disturb the result of main.
    GuestTest::set_main_result(7);
}

// Unlike standard C, exit does not flush stdout here; returning from main does, as the test before
// this one shows.
PROCESS_TEST(exit_drops_buffered_stdout, 0, "", "", "written directly\n")
{
    write(STDOUT_FILENO, "written directly\n", 17);
    // The newline does not send this out, because stdout is a file under the runner and so fully
    // buffered.
    printf("lost in the buffer\n");
    exit(0);
}

// The text survives although abort flushes nothing for it: on an unbuffered stream each byte has
// been written before fprintf returns.
DEATH_TEST(stderr_is_unbuffered, 253, "", "written before abort")
{
    fprintf(stderr, "written before abort");
    abort();
}

// The first text is looked for on the console and the second on stderr. Each is only a part of the
// report, which leaves out the line number in stdio.cpp, so edits there do not break the test.
DEATH_TEST(fputc_on_a_null_stream, 253,
    "USERSPACE(1) ASSERTION FAILED: stream\nlibc/stdio.cpp:", " in int fputc(int, FILE *)\n")
{
    fputc('a', nullptr);
}

DEATH_TEST(fputc_on_an_overfull_stream, 253,
    "ASSERTION FAILED: stream->buffer_index < stream->buffer_size\nlibc/stdio.cpp:",
    " in int fputc(int, FILE *)\n")
{
    CaptureStream stream;
    // A state that fputc does not leave behind by itself, since it empties the buffer when the
    // last byte arrives. The index equals the size, so the assertion stops the call before it
    // stores a byte past the end.
    stream.file.buffer_index = stream.file.buffer_size;
    fputc('a', &stream.file);
}

namespace {

// A line-buffered stream on the real stdout, as stdout is on a terminal.
FILE* line_buffered_stdout()
{
    // Static, so the stream outlives the call and starts out zeroed. The index is not reset below:
    // a second call in the same process would keep bytes still waiting. Each test using it runs in
    // its own process.
    static FILE stream;
    stream.fd = STDOUT_FILENO;
    stream.mode = _IOLBF;
    stream.buffer = stream.default_buffer;
    stream.buffer_size = sizeof(stream.default_buffer);
    return &stream;
}

} // namespace

// The host's call trace (on stderr) shows each write with its byte count.
HOST_PROCESS_TEST(line_buffered_byte_waits_for_the_newline, "--trace", 0, "", ", 2) = 2\n", "a\n")
{
    FILE* stream = line_buffered_stdout();
    // Stays in the buffer. The newline then sends both bytes together, which the trace shows as
    // one write of 2; two writes of 1 would not match.
    fputc('a', stream);
    fputc('\n', stream);
}

HOST_PROCESS_TEST(line_buffered_stream_without_newline_writes_1024_at_once, "--trace", 0, "",
    ", 1024) = 1024\n",
    // 1024 bytes
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")
{
    FILE* stream = line_buffered_stdout();
    // The 1024th byte fills the buffer and sends it out in one write, without a newline. The
    // expected stdout is 16 rows of 64 characters.
    for (int i = 0; i < 1024; ++i)
        fputc('x', stream);
    EXPECT_EQ(stream->buffer_index, 0u);
}

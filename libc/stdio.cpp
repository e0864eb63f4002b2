/*
 * Formats text and moves it through buffered streams to descriptors. The printf family runs one
 * Formatter, which hands its output character by character to a sink: the debug trap for
 * dbgprintf, fputc for the others. fputc collects characters in the stream's buffer and writes
 * them out when it is full, or earlier if the stream's mode asks for it. __stdio_init has to run
 * before the standard streams are used, because their pointers are null until then.
 */
#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syscall.h>
#include <unistd.h>

namespace {

constexpr char s_hex_digits[] = "0123456789abcdef";

struct Spec {
    unsigned width = 0;
    bool left_justify = false;
    bool zero_pad = false;
};

// The formatting engine, shared by every entry point; only the sink differs.
template<typename Sink> class Formatter {
public:
    explicit Formatter(Sink sink)
        : m_sink(sink)
    {
    }

    int run(const char* format, va_list ap)
    {
        for (const char* p = format; *p; ++p) {
            // A '%' that is the last character of the format is printed as it stands.
            if (*p != '%' || p[1] == '\0') {
                put(*p);
                continue;
            }
            Spec spec;
            ++p;
            // Only a '0' seen before any width digit means zero padding; later ones are digits. In
            // "%010u" the first 0 sets zero_pad, then 1 and 0 make the width 10.
            for (;; ++p) {
                if (*p == ' ')
                    spec.left_justify = true;
                else if (*p == '0' && spec.width == 0 && !spec.zero_pad)
                    spec.zero_pad = true;
                else if (*p >= '0' && *p <= '9')
                    spec.width = spec.width * 10 + unsigned(*p - '0');
                else
                    break;
            }
            if (*p == '\0')
                break; // the format ended inside a conversion: nothing is printed for it
            convert(*p, spec, ap);
        }
        return m_count;
    }

private:
    // Counts what is handed to the sink, whether or not the sink gets it out; this count is what
    // the printf functions return.
    void put(char ch)
    {
        m_sink(ch);
        ++m_count;
    }

    // ap is a reference, so each va_arg here also moves the list that run passes in for the next
    // conversion.
    void convert(char conversion, const Spec& spec, va_list& ap)
    {
        switch (conversion) {
        case 'd': {
            int value = va_arg(ap, int);
            unsigned magnitude = unsigned(value);
            if (value < 0) {
                put('-'); // before any padding, and not part of the field
                // Negating as unsigned also works for the lowest int: -2147483648 becomes
                // 2147483648, which has no positive int.
                magnitude = 0u - magnitude;
            }
            return put_number(magnitude, 1000000000u, 10, spec);
        }
        case 'u':
            return put_number(va_arg(ap, unsigned), 1000000000u, 10, spec);
        case 'o':
            return put_number(va_arg(ap, unsigned), 1073741824u, 8, spec); // 8 to the 10th
        case 'x':
            return put_hex(va_arg(ap, unsigned), 8);
        case 'w':
            // Only the low 16 bits are shown: 0x12345678 prints as 5678.
            return put_hex(va_arg(ap, unsigned), 4);
        case 'b':
            return put_hex(va_arg(ap, unsigned), 2);
        case 'p':
            put('0');
            put('x');
            return put_hex(reinterpret_cast<uintptr_t>(va_arg(ap, void*)), 8);
        case 's': {
            const char* text = va_arg(ap, const char*);
            text = text ? text : "(null)";
            return put_field(text, strlen(text), spec, ' ');
        }
        case 'c':
            return put(char(va_arg(ap, int)));
        default:
            return; // unknown conversions print nothing and take no argument
        }
    }

    void put_hex(unsigned value, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            put(s_hex_digits[(value >> shift) & 0xf]);
    }

    // From the largest power of the base that fits 32 bits down: no digit reversing.
    void put_number(unsigned value, unsigned top_power, unsigned base, const Spec& spec)
    {
        // Octal needs the most room: the powers from 8 to the 10th down to 1 give 11 digits. No
        // terminator is stored, since the length is passed along.
        char digits[11];
        unsigned length = 0;
        for (unsigned power = top_power; power > 0; power /= base) {
            unsigned digit = value / power;
            value %= power;
            // Leading zeros are skipped until a digit has been stored, so 305 gives 3, 0, 5. The
            // test for power 1 makes the value 0 print as one "0".
            if (digit != 0 || length != 0 || power == 1)
                digits[length++] = char('0' + digit);
        }
        put_field(digits, length, spec, spec.zero_pad ? '0' : ' ');
    }

    // The text in a field of at least the width, filled before it or, left-justified, after.
    void put_field(const char* text, unsigned length, const Spec& spec, char fill)
    {
        // The width is a minimum and text is never cut. With width 5, "42" gets three fill
        // characters; for -42 the sign has already gone out, so six characters appear in all.
        for (unsigned i = length; !spec.left_justify && i < spec.width; ++i)
            put(fill);
        for (unsigned i = 0; i < length; ++i)
            put(text[i]);
        for (unsigned i = length; spec.left_justify && i < spec.width; ++i)
            put(' ');
    }

    Sink m_sink;
    int m_count = 0;
};

template<typename Sink> int format(Sink sink, const char* format, va_list ap)
{
    return Formatter<Sink>(sink).run(format, ap);
}

} // namespace

extern "C" {

int fputc(int ch, FILE* stream)
{
    ASSERT(stream);
    // Holds on each entry because a buffer that becomes full is written and emptied below before
    // fputc returns.
    ASSERT(stream->buffer_index < stream->buffer_size);
    stream->buffer[stream->buffer_index++] = char(ch);
    if (stream->buffer_index == stream->buffer_size || stream->mode == _IONBF
        || (stream->mode == _IOLBF && ch == '\n')) {
        // A failed write loses the bytes; fputc does not report it.
        write(stream->fd, stream->buffer, stream->buffer_index);
        // Reset whatever write returned, so that the next call finds room again.
        stream->buffer_index = 0;
    }
    // The cast keeps the byte 0xff apart from EOF: it returns as 255, not -1.
    return stream->error ? EOF : static_cast<unsigned char>(ch);
}

int fflush(FILE* stream)
{
    if (!stream)
        return -EBADF;
    if (stream->buffer_index == 0)
        return 0;
    // On success the caller gets the byte count from write, not 0; a failure gives -1. The buffer
    // is emptied in both cases.
    int result = write(stream->fd, stream->buffer, stream->buffer_index);
    stream->buffer_index = 0;
    return result;
}

FILE __default_streams[3];
FILE* stdin;
FILE* stdout;
FILE* stderr;
FILE* __current_stream;

static void init_stream(FILE* stream, int fd, int mode)
{
    // error and eof are not set here; the streams are static objects and so start with both at
    // zero.
    stream->fd = fd;
    stream->mode = mode;
    stream->buffer = stream->default_buffer;
    stream->buffer_size = sizeof(stream->default_buffer);
    stream->buffer_index = 0;
}

void __stdio_init()
{
    stdin = &__default_streams[0];
    stdout = &__default_streams[1];
    stderr = &__default_streams[2];
    // Terminals are line buffered so that output shows at each newline; other descriptors wait for
    // a full buffer. stderr is written character by character.
    init_stream(stdin, STDIN_FILENO, isatty(STDIN_FILENO) ? _IOLBF : _IOFBF);
    init_stream(stdout, STDOUT_FILENO, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
    init_stream(stderr, STDERR_FILENO, _IONBF);
}

// One system call per character, nothing buffered, errno untouched: usable
// from a signal handler.
int dbgprintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended in the trap
    // argument.
    int count
        = format([](char ch) { syscall1(SC_dbgputch, static_cast<unsigned char>(ch)); }, fmt, ap);
    va_end(ap);
    return count;
}

int vfprintf(FILE* stream, const char* fmt, va_list ap)
{
    // The sink captures nothing and finds its stream through this global, so it must be set before
    // formatting starts.
    __current_stream = stream;
    return format([](char ch) { fputc(ch, __current_stream); }, fmt, ap);
}

int fprintf(FILE* stream, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int count = vfprintf(stream, fmt, ap);
    va_end(ap);
    return count;
}

int vprintf(const char* fmt, va_list ap)
{
    return format([](char ch) { fputc(ch, stdout); }, fmt, ap);
}

int printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int count = vprintf(fmt, ap);
    va_end(ap);
    return count;
}

void perror(const char* message)
{
    // strerror chooses its text before fprintf starts, so the writes, which change errno, cannot
    // affect the message. Afterwards errno no longer holds the reported code.
    fprintf(stderr, "%s: %s\n", message, strerror(errno));
}

} // extern "C"

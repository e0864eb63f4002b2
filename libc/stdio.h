#pragma once

// Buffered output streams on descriptors and one formatting engine shared by
// three sinks: the debug console (dbgprintf), a stream (fprintf) and stdout.
//
// Conversions: d u o (width, "0" pads with zeros, a blank left-justifies),
// x (8 hex digits), w (4), b (2), p (0x + 8), s, c. Anything else prints
// nothing and consumes no argument.

#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)
#define BUFSIZ 1024

// Buffering modes.
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

struct __FILE {
    int fd;
    int error; // while non-zero fputc reports EOF
    int eof;
    int mode;
    char* buffer;
    size_t buffer_size;
    size_t buffer_index;
    char default_buffer[BUFSIZ];
};
typedef struct __FILE FILE;

extern "C" {

extern FILE __default_streams[3];
extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;
// The stream the running vfprintf writes to.
extern FILE* __current_stream;

void __stdio_init();

int fputc(int ch, FILE* stream);
int fflush(FILE* stream);

int dbgprintf(const char* format, ...);
int vfprintf(FILE* stream, const char* format, va_list ap);
int fprintf(FILE* stream, const char* format, ...);
int vprintf(const char* format, va_list ap);
int printf(const char* format, ...);
void perror(const char* message);
}

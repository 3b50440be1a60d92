// Console output: text of any string unit width written to standard output
// as UTF-8.
//
// Every writer converts its units to UTF-8 in a small work buffer and hands
// full buffers to write(2), looping over partial writes and interruptions, so
// nothing is lost when the descriptor is a pipe or a slow terminal. Escape
// sequences pass through unchanged: the terminal interprets them. A line end
// is a single LF. The writers do not go through C stdio.
//
// Output that cannot be written ends the process: a reader that went away
// (EPIPE, as in `kel script | head -1`) ends it quietly with the status a
// broken pipe gives (128 + SIGPIPE); any other failure (a full disk, a closed
// descriptor) says why on standard error and ends it with status 1. Text is
// never dropped silently. The report of how a run ended is the exception
// (ConsoleReport below): it goes on to standard error.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

// Prepares console output for the run: SIGPIPE is ignored, so a closed
// reader shows up as EPIPE on the write that meets it, and a standard
// descriptor closed at start is held by /dev/null opened for reading, so no
// file opened later takes its number and writing to it still fails.
void console_output_init();

// The descriptor the writers use (1 at start; tests point it at a pipe).
void console_set_output_fd(int fd);
int console_output_fd();
// Whether everything written so far ended with a line feed (true before any
// output): the line editor then knows its prompt starts a row.
bool console_output_at_line_start();

// Writes bytes as they are, looping over partial writes and interruptions
// until all are written; a failure ends the process as above. While Ctrl-C
// asks for a halt that would land (terminal_halt_due), the rest is dropped:
// a slow reader must not keep the halt waiting.
void console_write_raw(const void* data, size_t n);

// While one stands, what is written is the report of how a run ended (an
// uncaught error's report, the line that says a halt stopped it), which must
// not be lost with standard output. When standard output cannot take it,
// for whatever cause (a reader gone included), the output error's line (but
// for a reader gone) and then the rest of the report go to standard error,
// and once it is written (or a throw leaves it) the process ends with
// `status`, the status the run ends with.
class ConsoleReport {
public:
    explicit ConsoleReport(int status);
    ~ConsoleReport();
    ConsoleReport(const ConsoleReport&) = delete;
    ConsoleReport& operator=(const ConsoleReport&) = delete;

private:
    bool saved_on_;
    int saved_status_;
};

// (first unit, byte length): unit 1 Latin-1, unit 2 UCS-2, unit 4 code points.
// Units that are no code point (lone surrogates, values above U+10FFFF) are
// written as U+FFFD so the output stays valid UTF-8.
void console_write_latin1(const uint8_t* data, uint32_t bytes);
void console_write_latin1_line(const uint8_t* data, uint32_t bytes);
void console_write_utf16(const uint8_t* data, uint32_t bytes);
void console_write_utf16_line(const uint8_t* data, uint32_t bytes);
void console_write_ucs4(const uint8_t* data, uint32_t bytes);
void console_write_ucs4_line(const uint8_t* data, uint32_t bytes);
// The common path of the six writers; any unit other than 1, 2 or 4 is an
// internal fault (fatal runtime error 101).
void console_write_units(const uint8_t* data, uint32_t bytes, uint32_t unit, bool line_end);

// Writes a NUL-terminated byte string as it is, then offers it to the output
// listeners with its length and 0. Returns the string.
const char* console_print_cstring(const char* text);

// The runtime's number printers: decimal, two and eight upper-case hex
// digits, and floats with 16 and 7 significant digits ("%.16g", "%.7g").
// Each writes its text, then offers it to the output listeners with 0.
void console_print_int(int32_t n);
void console_print_hex_byte(int32_t n);
void console_print_hex(uint32_t n);
void console_print_float(double f);
void console_print_float32(float f);

}  // namespace kel

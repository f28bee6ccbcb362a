/*
 * What plog does when its output goes to a terminal, as users of the
 * system journal's reader expect: a pager ($PLOG_PAGER, then $PAGER, then
 * less with "FRSXMK"), the choice of colour by priority (the record
 * printers colour), and control characters of the library's shell form
 * shown escaped so that no stored byte can drive the terminal.
 * Into a pipe or a file, none of it: the bytes stay exactly what they are.
 */
#ifndef PLOG_TOOLS_PLOG_TERMINAL_H
#define PLOG_TOOLS_PLOG_TERMINAL_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plog::cli
{

/* True when standard output is a terminal (decided before a pager takes
   it over). */
bool stdout_is_terminal();

enum class ColorWhen { automatic, always, never };

/* "auto", "always" or "never" (a left-out value means always). */
std::optional<ColorWhen> parse_color_when(const std::optional<std::string> &text);

/* Whether to colour: always, never, or (auto) on a terminal unless NO_COLOR
   is set (to anything) or TERM is "dumb". */
bool use_colour(ColorWhen when, bool on_terminal);

/* Control characters (below 0x20 but tab and newline, and 0x7f) as \xNN,
   everything else as it is. */
std::string escape_controls(std::string_view text);

/* A pager between the tool and the terminal, from start() to finish() (or
   the destructor): descriptor 1 becomes a pipe to the pager, which writes to
   the terminal. */
class Pager
{
  public:
    Pager() = default;
    ~Pager();
    Pager(const Pager &) = delete;
    Pager &operator=(const Pager &) = delete;

    /* Starts the pager named by $PLOG_PAGER, else $PAGER, else less (its
       $LESS "FRSXMK" unless $PLOG_LESS says otherwise); an empty name or
       "cat" means none. Returns whether a pager runs. */
    bool start();
    /* Flushes the output, ends the pipe and waits for the pager to quit. */
    void finish();

  private:
    pid_t pid_ = -1;
};

} // namespace plog::cli

#endif

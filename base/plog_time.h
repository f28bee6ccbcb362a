/*
 * ctime-style time text ("Wed Jun 30 21:49:08 1993", local time, no newline),
 * formatted from localtime_r so that a show does not stat the time zone file
 * once per entry: a show holds a ShowZone, which loads the zone once at its
 * start; a call outside a show compares TZ with the value the zone was
 * loaded for and loads it again when it changed, as ctime would. Also the
 * readers' time-window test.
 */
#ifndef PLOG_BASE_TIME_H
#define PLOG_BASE_TIME_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace plog
{

inline constexpr size_t kTimeTextSize = 64;

/* "00", "01", ... "99": two digits of v at kTwoDigits + 2 * v. */
extern const char kTwoDigits[201];

/* Writes v in decimal at p, right-aligned in `width` characters padded with
   `pad` (the layout of %<width>d, or of %.2d with pad '0'); the end. At
   most 21 characters beyond the padding. */
char *put_int(char *p, long v, int width, char pad) noexcept;

/* Loads the time zone (tzset) and starts this thread's texts afresh. */
void time_zone_init() noexcept;
/* Loads the time zone again when TZ differs from the value it was last
   loaded for by this thread (the text cache goes with it). */
void time_zone_follow() noexcept;

/* The zone of one show: loaded when the show starts and held for its
   length, so that no entry pays for a look at TZ. */
class ShowZone
{
  public:
    /* reload: load the zone whatever TZ says (a show's start, which also
       sees a changed zone file); follow: only when TZ changed (a direct
       walk, of which a show makes many). */
    enum Start { reload, follow };
    explicit ShowZone(Start start = reload) noexcept;
    ~ShowZone();
    ShowZone(const ShowZone &) = delete;
    ShowZone &operator=(const ShowZone &) = delete;
};

/* ctime texts of one reader's run of seconds: localtime_r once per local
   hour met, the minutes and seconds within it written directly. An hour is
   taken as one only when its first and last second convert to hh:00:00 and
   hh:59:59 of the same day (no change of offset, no leap second inside);
   any other second is converted on its own. Load the time zone first; an
   object of its own does not see a later change of it (ctime_text's does). */
class TimeText
{
  public:
    /* The ctime text of `sec` without its newline and NUL at out, which has
       room for kTimeTextSize bytes; for a time that cannot be converted,
       "?". Returns the text's length. */
    size_t put(uint32_t sec, char *out) noexcept;

  private:
    bool convert(uint32_t sec) noexcept;

    bool valid_ = false;
    int64_t first_ = 0;   /* the seconds [first_, last_] share text_ but for */
    int64_t last_ = -1;   /* minutes and seconds (when clock_at_ != 0) */
    size_t clock_at_ = 0; /* where "MM:SS" starts in text_, 0 for none */
    size_t len_ = 0;
    char text_[kTimeTextSize] = {};
};

/* The ctime text of `sec` without its newline into out; for a time that
   cannot be converted, "?". Made without a formatted print, through this
   thread's TimeText (reset by time_zone_init). Returns the text's length. */
size_t ctime_text(uint32_t sec, char (&out)[kTimeTextSize]) noexcept;

/* Parses a window bound "mm/dd/yy-HH:MM:SS" into tm (characters after it
   are ignored) and converts it as local time into out; puts `message` and
   returns false when the text does not have that form. The one parse of
   the driver's and the kernel log reader's bounds: the caller decides
   whether both bounds share one record. */
bool parse_window_bound(const char *text, struct tm &tm, const char *message, time_t &out) noexcept;

/* The window mode of the readers from the bounds given: 0 none, 1 start
   only, 2 end only, 3 both. */
inline int window_mode(const char *start, const char *end) noexcept
{
    return (start != nullptr ? 1 : 0) | (end != nullptr ? 2 : 0);
}

/* The window test of the readers, both bounds inclusive, by difftime: mode
   0 no bound, 1 start only, 2 end only, 3 both; any other mode shows
   nothing. */
bool time_in_window(time_t t, time_t t_start, time_t t_end, int mode) noexcept;

} // namespace plog

#endif

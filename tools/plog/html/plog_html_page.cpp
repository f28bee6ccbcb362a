/*
 * The page renderer. The summary, the timeline and each file's library text
 * are written as HTML, so that they read without scripting; the entries are
 * embedded once, as JSON for the script, which draws only the visible rows
 * of the table, applies the filters and shows an entry's detail. The page
 * is written piece by piece through a sink, never held whole.
 */
#include "tools/plog/html/plog_html_page.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "records/plog_record_print.h"
#include "tools/plog/html/plog_html_assets.h"

namespace plog::html
{

namespace
{

/* The page as it is written: pieces go to the sink once they add up. */
struct Writer {
    // The writer holds only a reference, so the sink must outlive it. The view it is given points
    // into buf, which is emptied right after the call, so a sink has to copy what it wants to
    // keep.
    const std::function<bool(std::string_view)> &sink;
    std::string buf;
    bool ok = true;

    static constexpr size_t kChunk = 1 << 16;
    // Called after each item that may be large. Below 65536 bytes it leaves the text to gather,
    // unless forced, so a piece can exceed that size only by what was added since the last call.
    // Once the sink has refused a piece, ok stays false and the sink is not called again.
    void flush(bool force = false)
    {
        if (ok && (force || buf.size() >= kChunk) && !buf.empty()) {
            ok = sink(buf);
            buf.clear();
        }
    }
};

/* Length of the UTF-8 sequence at s[i], or 0 when the bytes there are not
   one (overlong forms, surrogates and code points past U+10FFFF included). */
size_t utf8_sequence(std::string_view s, size_t i, uint32_t &cp)
{
    // Bytes go through uint8_t because char may be signed, which would make the range tests and
    // shifts below go wrong for bytes from 0x80 up. The caller must pass i < s.size(), as s[i] is
    // read unchecked.
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    size_t n = 0;
    // The smallest code point that needs a sequence of n bytes; a smaller result means an overlong
    // form. C0 80, for instance, decodes to 0, below the 0x80 a two-byte form must reach.
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // Has to come before the loop, which reads up to s[i + n - 1]; a sequence cut off by the end
    // of the text counts as invalid.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. E2 82 AC starts with cp = 2, becomes 0x82 and then
        // 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_number(std::string &out, uint64_t v)
{
    out += std::to_string(v);
}

// Sizes below 1 KiB are exact, larger ones are rounded to one decimal: 1536 gives "1.5 KiB". MiB
// is the largest unit, however big the value.
std::string human_size(uint64_t bytes)
{
    char buf[32];
    if (bytes < 1024)
        snprintf(buf, sizeof buf, "%" PRIu64 " B", bytes);
    else if (bytes < 1024 * 1024)
        snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

/* The zone as the page states it, with its offset at the given time. */
std::string zone_offset(int64_t sec, bool utc)
{
    if (utc)
        return "UTC";
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    localtime_r(&t, &tm);
    char abbr[64] = "";
    strftime(abbr, sizeof abbr, "%Z", &tm);
    const long off = tm.tm_gmtoff;
    char buf[128];
    // The sign is printed on its own and the magnitude split afterwards, since dividing a negative
    // offset would put a minus into the minutes as well. An offset of -12600 gives "UTC-03:30".
    snprintf(buf, sizeof buf, "%s, UTC%c%02ld:%02ld", abbr, off < 0 ? '-' : '+',
             (off < 0 ? -off : off) / 3600, ((off < 0 ? -off : off) % 3600) / 60);
    return buf;
}

// Names the zone's offset at both ends of the entries, because a clock change between them gives
// the page times with two offsets. The text is not escaped here; render_page does that.
std::string zone_statement(const Page &p)
{
    if (p.utc)
        return "Times are in UTC.";
    int64_t first = 0, last = 0;
    bool any = false;
    for (const auto &e : p.entries) {
        if (e.sec == 0)
            continue;
        // The flag is needed because first and last start at 0: a plain min would keep that 0 for
        // every time after 1970, and a plain max would keep it for times before.
        first = any ? std::min(first, e.sec) : e.sec;
        last = any ? std::max(last, e.sec) : e.sec;
        any = true;
    }
    // With no timed entry the offset at the present moment is stated.
    if (!any)
        first = last = static_cast<int64_t>(time(nullptr));
    std::string s = "Times are in the zone of the command";
    if (!p.zone_name.empty())
        s += ", " + p.zone_name;
    const std::string at_first = zone_offset(first, false);
    const std::string at_last = zone_offset(last, false);
    if (at_last == at_first)
        s += " (" + at_first + ").";
    else
        s += " (" + at_first + " at the oldest entry, " + at_last + " at the newest).";
    return s;
}

struct Bucketing {
    int64_t width = 1;
    int64_t start = 0; /* first bucket's start */
    int64_t count = 0;
};

// The limit passed to bucket_seconds. Aligning the first bucket in choose_buckets can add one
// more, so a timeline may have 121 buckets.
constexpr int64_t kMaxBuckets = 120;

/* Seconds east of UTC of the page's zone at a time. */
int64_t zone_seconds(int64_t sec, bool utc)
{
    if (utc)
        return 0;
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

// Turns the span of the timed entries into a width, an aligned start and a count. Without a timed
// entry count stays 0, which write_timeline takes as nothing to draw.
Bucketing choose_buckets(const std::vector<EntryRow> &entries, bool utc)
{
    Bucketing b;
    int64_t first = 0, last = 0;
    bool any = false;
    for (const auto &e : entries) {
        if (e.sec == 0)
            continue;
        first = any ? std::min(first, e.sec) : e.sec;
        last = any ? std::max(last, e.sec) : e.sec;
        any = true;
    }
    if (!any)
        return b;
    // Both end seconds are included, hence the + 1; a single entry has a span of 1 and gets a
    // one-second bucket.
    b.width = bucket_seconds(last - first + 1, kMaxBuckets);
    /* Buckets begin on whole units of the page's clock (an hour bucket at
       the hour, a day at midnight), in its offset at the newest entry, the
       one a reader looks at first. Floor division, so that times before 1970
       align too. */
    const int64_t off = zone_seconds(last, utc);
    const int64_t local = first + off;
    // Aligns in local time, then takes the offset off again. With off and width both 3600 and
    // first 1700000000, local is 1700003600, which rounds down to 1700002800, so start is
    // 1699999200. C++ division rounds towards zero, so a local time of -10 with width 60 needs the
    // extra -1 to begin at -60 and not at 0. As start is never after first, bucket indexes are not
    // negative.
    b.start = (local / b.width - (local % b.width < 0 ? 1 : 0)) * b.width - off;
    // The bucket holding the newest entry is counted in. In UTC, entries from 59 to 298 span 240
    // seconds and get width 2; start is 58, and the count is 240 / 2 + 1 = 121.
    b.count = (last - b.start) / b.width + 1;
    return b;
}

std::string width_words(int64_t w)
{
    struct Unit {
        int64_t s;
        const char *name;
    };
    // Ordered from large to small, so that the first unit dividing the width gives the shortest
    // wording: 1209600 is "2 weeks", while 2592000 is no whole number of weeks and becomes "30
    // days".
    static constexpr std::array<Unit, 5> units{
        {{86400 * 7, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}}};
    for (const auto &u : units) {
        if (w % u.s == 0) {
            const int64_t n = w / u.s;
            return std::to_string(n) + " " + u.name + (n == 1 ? "" : "s");
        }
    }
    return std::to_string(w) + " seconds";
}

/* A time through the page's formatter; without one, the seconds since the
   epoch (a model without a formatter must not end the page). */
std::string time_of(const Page &p, int64_t sec, uint32_t usec)
{
    return p.time_text ? p.time_text(sec, usec) : std::to_string(sec);
}

/* The seconds part of a time as the page shows it ("YYYY-MM-DDTHH:MM:SS"),
   as the time range filters compare it. */
std::string format_second(const Page &p, int64_t sec)
{
    // Cuts off whatever the formatter puts after the seconds, such as a fraction or an offset. A
    // shorter text, like plain epoch seconds, passes through whole.
    return time_of(p, sec, 0).substr(0, 19);
}

void write_summary(std::string &out, const Page &p)
{
    out += "<section id=\"summary\"><h2>Files</h2>\n"
           "<table class=\"summary\"><thead><tr><th>File</th><th>Type</th><th>Entries</th>"
           "<th>First entry</th><th>Last entry</th><th>Size of largest</th><th>Verify</th>"
           "</tr></thead><tbody>\n";
    // Indexed like p.files. Zero means no timed entry seen yet, which works because entries with
    // sec 0 are skipped below.
    std::vector<int64_t> first(p.files.size(), 0), last(p.files.size(), 0);
    std::vector<uint32_t> first_us(p.files.size(), 0), last_us(p.files.size(), 0);
    for (const auto &e : p.entries) {
        if (e.sec == 0 || e.file >= p.files.size())
            continue;
        const auto f = e.file;
        // Taken before first[f] changes, since both tests below need it. Without it in the second
        // test, a file with only times before 1970 would keep last at 0. Equal seconds are decided
        // by the microseconds.
        const bool none = first[f] == 0;
        if (none || e.sec < first[f] || (e.sec == first[f] && e.usec < first_us[f]))
            first[f] = e.sec, first_us[f] = e.usec;
        if (none || e.sec > last[f] || (e.sec == last[f] && e.usec > last_us[f]))
            last[f] = e.sec, last_us[f] = e.usec;
    }
    for (size_t i = 0; i < p.files.size(); ++i) {
        const FileRow &f = p.files[i];
        out += f.damaged ? "<tr class=\"damaged\">" : "<tr>";
        out += "<td class=\"name\">" + escape_html(f.file_name) + "</td><td class=\"num\">";
        append_number(out, f.file_type);
        out += "</td><td class=\"num\">";
        append_number(out, f.entries);
        out += "</td><td>";
        out += first[i] != 0 ? escape_html(time_of(p, first[i], first_us[i])) : "";
        out += "</td><td>";
        out += last[i] != 0 ? escape_html(time_of(p, last[i], last_us[i])) : "";
        out += "</td><td class=\"size\">";
        if (f.present) {
            // A largest size of 0 shows as 0 % instead of dividing by zero. A file of 512 KiB with
            // a limit of 2 MiB shows 25.0%.
            const double pct = f.max_size != 0 ? 100.0 * static_cast<double>(f.size) /
                                                     static_cast<double>(f.max_size)
                                               : 0.0;
            char buf[32], num[32];
            snprintf(buf, sizeof buf, "%.1f%%", pct);
            snprintf(num, sizeof num, "%.1f", pct);
            out += escape_html(human_size(f.size)) + " of " + escape_html(human_size(f.max_size)) +
                   " <meter min=\"0\" max=\"100\" value=\"" + num + "\">" + buf + "</meter> " + buf;
        }
        out += "</td><td class=\"verify\">" + escape_html(f.verify) + "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";
}

/* Drawn by the script for the entries the table shows whenever a filter
   leaves some out: the drill-down into a bucket. Ends the section. */
void write_zoom(std::string &out)
{
    out += "<div id=\"zoom\" hidden><h3>The entries shown below, in finer buckets</h3>"
           "<p id=\"zoom-status\"></p>"
           "<svg id=\"zoom-svg\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\"></svg></div>"
           "</section>\n";
}

/* The timeline as inline SVG: one row per file with timed entries, one bar
   per bucket that holds any; the title of a bar names bucket and count. */
void write_timeline(std::string &out, const Page &p)
{
    const Bucketing b = choose_buckets(p.entries, p.utc);
    out += "<section id=\"timeline\"><h2>Timeline</h2>\n";
    // The section opened above is closed by write_zoom, so this early way out must call it too.
    if (b.count == 0) {
        out += "<p>No entry with a time.</p>\n";
        write_zoom(out);
        return;
    }
    // Sparse counts: only buckets that hold entries get a bar, and only files with timed entries
    // get a row. The ordered map keeps the rows in the order of p.files.
    std::map<uint32_t, std::map<int64_t, uint64_t>> counts; /* file, bucket: count */
    std::map<uint32_t, uint64_t> lane_max;                  /* file: its busiest bucket */
    for (const auto &e : p.entries) {
        if (e.sec == 0 || e.file >= p.files.size())
            continue;
        // The new count is compared with the file's maximum at once, so lane_max is complete when
        // the bars are drawn and is at least 1 for each row.
        const uint64_t c = ++counts[e.file][(e.sec - b.start) / b.width];
        lane_max[e.file] = std::max(lane_max[e.file], c);
    }
    constexpr int kLabelW = 190, kPlotW = 800, kRowH = 24, kBarMax = 20, kAxisH = 30;
    const int rows = static_cast<int>(counts.size());
    const int height = rows * kRowH + kAxisH;
    // Width of one bucket in SVG units: 96 buckets share the 800 units at 8.33 each. A bar is
    // drawn one unit narrower, to leave a gap, but at least 1 wide.
    const double slot = static_cast<double>(kPlotW) / static_cast<double>(b.count);
    char buf[256];
    out += "<p id=\"timeline-status\" aria-live=\"polite\">Each bar counts the entries of a "
           "bucket of " +
           width_words(b.width) +
           "; each file's row is scaled to its own busiest bucket, so that a small file's bars "
           "show as well as a large one's. Hover a bar for its bucket and count, click it to show "
           "its entries below.</p>\n";
    snprintf(buf, sizeof buf,
             "<svg id=\"timeline-svg\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" "
             "role=\"img\" aria-label=\"Entries per %s, one row per file\" data-bucket=\"%" PRId64
             "\">\n",
             kLabelW + kPlotW + 10, height, width_words(b.width).c_str(), b.width);
    out += buf;
    int row = 0;
    for (const auto &[file, buckets] : counts) {
        const uint64_t max_count = lane_max[file];
        const std::string name = escape_html(p.files[file].file_name);
        const int y0 = row * kRowH;
        snprintf(buf, sizeof buf,
                 "<g class=\"tl-row\" data-file=\"%s\"><rect class=\"tl-lane\" x=\"%d\" y=\"%d\" "
                 "width=\"%d\" height=\"%d\"/><text class=\"tl-label\" x=\"%d\" y=\"%d\">",
                 name.c_str(), kLabelW, y0 + 1, kPlotW, kRowH - 2, kLabelW - 8, y0 + 16);
        out += buf;
        out += name + "</text>\n";
        for (const auto &[k, c] : buckets) {
            const int64_t from = b.start + k * b.width;
            // The last second within the bucket, not the start of the next: a 900-second bucket
            // from 10:00:00 ends at 10:14:59.
            const int64_t to = from + b.width - 1;
            // Scaled to the row's busiest bucket, with a floor of 2 units so that rare entries
            // stay visible. With a maximum of 200, a bucket of 5 would be 0.5 high and is drawn at
            // 2.
            const double h = std::max(2.0, static_cast<double>(kBarMax) * static_cast<double>(c) /
                                               static_cast<double>(max_count));
            const std::string from_text = format_second(p, from);
            const std::string to_text = format_second(p, to);
            snprintf(buf, sizeof buf,
                     "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                     "data-count=\"%" PRIu64 "\" data-from=\"%s\" data-to=\"%s\" data-file=\"",
                     kLabelW + static_cast<double>(k) * slot, y0 + kRowH - 2 - h,
                     std::max(1.0, slot - 1.0), h, c, from_text.c_str(), to_text.c_str());
            out += buf;
            // Skipping 11 characters drops the date and its "T" from the end time. The min is
            // needed because substr throws when the start is past the end, as it would be for a
            // ten-digit epoch time.
            out += name + "\"><title>" + name + ": " + escape_html(from_text) + " to " +
                   escape_html(to_text.substr(std::min<size_t>(11, to_text.size()))) + ", " +
                   std::to_string(c) + (c == 1 ? " entry" : " entries") + "</title></rect>\n";
        }
        out += "</g>\n";
        ++row;
    }
    /* Axis: the first, middle and last bucket starts. */
    const int ya = rows * kRowH + 18;
    // With few buckets these coincide: one bucket gives 0, 0, 0 and two give 0, 1, 1. As the
    // values never fall, comparing each with its neighbour is enough to drop repeats.
    const int64_t ticks[3] = {0, b.count / 2, b.count - 1};
    const char *anchor[3] = {"start", "middle", "end"};
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && ticks[i] == ticks[i - 1])
            continue;
        // The last label ends at the right edge of the plot, so it is moved one slot on from its
        // bucket's left edge; its text is still that bucket's start.
        const double x = kLabelW + static_cast<double>(ticks[i]) * slot + (i == 2 ? slot : 0.0);
        snprintf(buf, sizeof buf, "<text class=\"tl-axis\" x=\"%.2f\" y=\"%d\" text-anchor=\"%s\">",
                 x, ya, anchor[i]);
        out += buf;
        out += escape_html(format_second(p, b.start + ticks[i] * b.width)) + "</text>\n";
    }
    out += "</svg>\n";
    write_zoom(out);
}

// The controls, table head and viewport are written hidden and without rows, since only the script
// can fill them; a reader without scripting gets the noscript text.
void write_entries(std::string &out, const Page &p)
{
    out +=
        "<section id=\"entries\"><h2>Entries</h2>\n"
        "<form id=\"controls\" hidden autocomplete=\"off\">"
        "<label>Text <input id=\"q\" type=\"search\" placeholder=\"filter\"></label> "
        "<label>Priority <select id=\"prio\"><option value=\"\">any</option>"
        "<option value=\"0\">0 emerg</option><option value=\"1\">1 alert or above</option>"
        "<option value=\"2\">2 crit or above</option><option value=\"3\">3 err or above</option>"
        "<option value=\"4\">4 warning or above</option>"
        "<option value=\"5\">5 notice or above</option>"
        "<option value=\"6\">6 info or above</option><option value=\"7\">7 debug or above</option>"
        "</select></label> "
        "<label>From <input id=\"from\" placeholder=\"YYYY-MM-DDTHH:MM:SS\" size=\"19\"></label> "
        "<label>To <input id=\"to\" placeholder=\"YYYY-MM-DDTHH:MM:SS\" size=\"19\"></label> "
        "<button id=\"clear\" type=\"button\">Show all</button> "
        "<output id=\"count\"></output>"
        "<fieldset id=\"file-toggles\"><legend>Files</legend>";
    // Unlike the timeline, this counts entries without a time too, so a file may have a checkbox
    // here and no row there.
    std::vector<bool> has(p.files.size(), false);
    for (const auto &e : p.entries)
        if (e.file < has.size())
            has[e.file] = true;
    for (size_t i = 0; i < p.files.size(); ++i) {
        if (!has[i])
            continue;
        // The same escaped name stands in data-file on the timeline's rows and bars and on the
        // shell sections, so a change to it must be made in all of them.
        const std::string name = escape_html(p.files[i].file_name);
        out += "<label><input type=\"checkbox\" checked data-file=\"" + name + "\"> " + name +
               "</label> ";
    }
    out +=
        "</fieldset></form>\n"
        "<div id=\"table-head\" class=\"row head\" hidden><span>Time</span><span>File</span>"
        "<span>Component</span><span>Priority</span><span>Kind</span><span>Message</span></div>\n"
        "<div id=\"viewport\" hidden><div id=\"spacer\"><div id=\"rows\"></div></div></div>\n"
        "<noscript><p>The entry table is drawn by the page's script; without scripting, "
        "<code>plog show -o short-iso</code> prints the same entries.</p></noscript>\n"
        "<div id=\"detail\" hidden><h3 id=\"detail-title\">Entry</h3>"
        "<button id=\"detail-close\" type=\"button\">Close</button> "
        "<button id=\"detail-shell\" type=\"button\">The library's text of its file</button>"
        "<dl id=\"detail-fields\"></dl></div></section>\n";
}

// Takes the Writer rather than its buffer, because it has to flush between files.
void write_shell(Writer &w, const Page &p)
{
    w.buf += "<section id=\"shell\"><h2>Library text output</h2>\n"
             "<p>What the library prints for each file, as the shell's show command shows "
             "it.</p>\n";
    for (size_t i = 0; i < p.files.size(); ++i) {
        const FileRow &f = p.files[i];
        if (!f.present)
            continue;
        const std::string name = escape_html(f.file_name);
        w.buf += "<details class=\"shell\" data-file=\"" + name + "\"><summary>" + name +
                 " (type " + std::to_string(f.file_type) + ")</summary><pre>";
        // The index handed to the callback is the position in p.files, with absent files counted.
        // The text is escaped because it may hold markup characters.
        w.buf += escape_html(p.shell_text ? p.shell_text(i) : f.shell_text);
        w.buf += "</pre></details>\n";
        w.flush();
    }
    w.buf += "</section>\n";
}

// Writes one JSON object with a files array, in the order of p.files and with absent files
// included, and an entries array in page order. Any "<" inside it must be escaped, or a message
// holding "</script>" would end the element early.
void write_data(Writer &w, const Page &p)
{
    w.buf += "<script type=\"application/json\" id=\"plog-data\">{\"files\":[";
    for (size_t i = 0; i < p.files.size(); ++i) {
        if (i)
            w.buf += ',';
        w.buf += "{\"file_name\":" + json_string(p.files[i].file_name) +
                 ",\"file_type\":" + std::to_string(p.files[i].file_type) + "}";
    }
    w.buf += "],\"entries\":[\n";
    for (size_t i = 0; i < p.entries.size(); ++i) {
        // The separator goes before each entry but the first, since JSON allows no comma after the
        // last.
        if (i)
            w.buf += ",\n";
        // The callback appends straight to the page buffer and must do its own escaping; only the
        // stored json goes through script_safe_json here.
        if (p.entry_json)
            p.entry_json(i, w.buf);
        else
            w.buf += script_safe_json(p.entries[i].json);
        w.flush();
    }
    w.buf += "]}</script>\n";
}

// Four draws printed as at least eight hex digits each. Hex needs no escaping in the policy or in
// the attribute.
std::string random_nonce()
{
    std::random_device rd;
    char buf[40];
    snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return buf;
}

} // namespace

std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t run = 0; /* start of the plain bytes not yet appended */
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        /* Plain ASCII goes in runs; the rest a code point at a time. */
        if (c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
            ++i;
            continue;
        }
        // Copies the plain run before the character at i, which is then handled by itself. Each
        // pass through here must set run again below, or text would be lost or doubled.
        out.append(text.data() + run, i - run);
        uint32_t cp = 0;
        const size_t n = utf8_sequence(text, i, cp);
        // n == 0 is tested first, as cp has no meaning for an invalid sequence. Carriage return
        // counts as a control character and is replaced too.
        const bool control = n == 0 || (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F ||
                             (cp >= 0x80 && cp < 0xA0);
        // Invalid bytes and controls are mapped to U+FFFD, so they share a case with a U+FFFD
        // already in the text.
        switch (control ? 0xFFFDu : cp) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case 0xFFFDu:
            out += kReplacement;
            break;
        default:
            out.append(text.data() + i, n);
        }
        // After an invalid sequence only one byte is skipped, so a valid character right behind it
        // is still found. A lone E2 82 at the end therefore gives two replacement characters.
        i += n == 0 ? 1 : n;
        run = i;
    }
    // The plain run that reaches the end of the text; the loop copies a run only when a special
    // character follows it.
    out.append(text.data() + run, text.size() - run);
    return out;
}

std::string json_string(std::string_view text)
{
    std::string out;
    rec::put_json_string(out, text, true);
    return out;
}

std::string script_safe_json(std::string_view json)
{
    std::string out;
    out.reserve(json.size() + 16);
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                 (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            // The three bytes are U+2028 or U+2029 in UTF-8, told apart by the last one. Other
            // characters that start with E2 are copied unchanged.
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int64_t bucket_seconds(int64_t span, int64_t max_buckets)
{
    static constexpr std::array<int64_t, 23> ladder{
        1,    2,    5,     10,    15,    30,    60,     120,    300,     600,     900,     1800,
        3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2592000, 31536000};
    // Keeps the division by max_buckets further down from dividing by zero.
    if (max_buckets < 1)
        max_buckets = 1;
    // The division rounds up, and the ladder ascends, so the first width that fits is the
    // smallest. For a day and 120 buckets, 600 would need 144 and 900 needs 96, so 900 is
    // returned.
    for (const int64_t w : ladder)
        if ((span + w - 1) / w <= max_buckets)
            return w;
    const int64_t year = ladder.back();
    const int64_t years = (span / max_buckets + year - 1) / year;
    return std::max<int64_t>(1, years) * year;
}

bool render_page(const Page &p, const std::function<bool(std::string_view)> &sink)
{
    // One value for the whole page: the policy in the head and the script element at the end must
    // carry the same nonce, or the browser will not run the script.
    const std::string nonce = random_nonce();
    Writer w{sink, {}, true};
    // An alias of the writer's buffer, so text added through either name lands in order. It stays
    // valid across flushes, which empty the string but do not replace it.
    std::string &out = w.buf;
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           /* Nothing leaves the page: no fetch, no image, no font, no frame;
              only the page's own style and its one script run. */
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; script-src 'nonce-" +
           nonce +
           "'; base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Persistent log: " +
           escape_html(p.store) + "</title>\n<style>\n";
    out += kPageCss;
    out += "</style></head>\n<body>\n<header><h1>Persistent log store <code>" +
           escape_html(p.store) + "</code></h1>\n<p class=\"meta\">";
    if (!p.generated.empty())
        out += "Made " + escape_html(p.generated) + ". ";
    out += "<span id=\"zone\">" + escape_html(zone_statement(p)) + "</span>";
    if (!p.range.empty())
        out += " Entries " + escape_html(p.range) + ".";
    out += " " + std::to_string(p.entries.size()) + " entries in " +
           std::to_string(std::count_if(p.files.begin(), p.files.end(),
                                        [](const FileRow &f) { return f.present; })) +
           " files.</p></header>\n<main>\n";
    write_summary(out, p);
    w.flush();
    write_timeline(out, p);
    w.flush();
    write_entries(out, p);
    write_shell(w, p);
    out += "</main>\n<output id=\"perf\" hidden></output>\n";
    // The data comes before the script that reads it. As a JSON block it is not executed, so it
    // carries no nonce.
    write_data(w, p);
    out += "<script nonce=\"" + nonce + "\">\n";
    out += kPageJs;
    out += "</script>\n</body></html>\n";
    // Forced, because what is left is usually below the chunk size. It must come before ok is
    // read, as this last piece may be refused too.
    w.flush(true);
    return w.ok;
}

std::string render_page(const Page &p)
{
    std::string out;
    render_page(p, [&](std::string_view piece) {
        // Copies the piece at once, as the view does not outlive this call. This sink never
        // refuses, so the result of render_page needs no check.
        out += piece;
        return true;
    });
    return out;
}

} // namespace plog::html

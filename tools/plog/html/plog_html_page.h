/*
 * The page of a store: one self-contained HTML file (summary, timeline,
 * entry table, each file's shell text) built from a plain page model. The
 * model is filled by "plog html"; the renderer knows nothing of log files,
 * so that it can be tested on a model alone.
 */
#ifndef PLOG_TOOLS_HTML_PAGE_H
#define PLOG_TOOLS_HTML_PAGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plog::html
{

/* One file of the store, as the summary shows it. */
struct FileRow {
    std::string file_name;
    uint32_t file_type = 0;
    bool present = false;
    uint64_t entries = 0;  /* entries in the page (after --since/--until) */
    uint64_t size = 0;     /* bytes on disk */
    uint64_t max_size = 0; /* the file's largest valid size */
    bool damaged = false;
    std::string verify;     /* what the deep check found, one line */
    std::string shell_text; /* the library's own text output for the file */
};

/* One entry of the page: where and when, for the summary and the
   timeline. The entry itself reaches the page once, as its JSON object (the
   tool's -o json object: the script reads file, time, sec, uuid, kind,
   priority, message and shows every member in the entry's detail view). */
struct EntryRow {
    uint32_t file = 0; /* index into Page::files */
    int64_t sec = 0;   /* seconds since the epoch; 0: no time (left out of
                          the timeline and the spans) */
    uint32_t usec = 0;
    std::string json; /* the object, when Page::entry_json is not given */
};

struct Page {
    std::string store;     /* the store directory as given */
    bool utc = false;      /* times in UTC; otherwise in the command's zone */
    std::string zone_name; /* the command's zone as named (TZ), for the statement */
    std::string generated; /* when the page was made, already formatted */
    std::string range;     /* the --since/--until range in words, or empty */
    /* Formats a time as EntryRow::time does ("YYYY-MM-DDTHH:MM:SS" first),
       for spans and bucket bounds. */
    std::function<std::string(int64_t sec, uint32_t usec)> time_text;
    std::vector<FileRow> files;
    std::vector<EntryRow> entries; /* oldest first */
    /* Appends the JSON object of entries[i], already safe inside a script
       element; without it, entries[i].json is used. */
    std::function<void(size_t i, std::string &out)> entry_json;
    /* The library's text of files[i], asked for as the page is written (so
       that only one file's text is held at a time); without it,
       FileRow::shell_text. */
    std::function<std::string(size_t i)> shell_text;
};

/* Writes the page through `sink` piece by piece, as it is made (each piece
   at most some tens of kilobytes beyond one entry or one file's text);
   false as soon as the sink refuses a piece. */
bool render_page(const Page &page, const std::function<bool(std::string_view)> &sink);

/* The whole HTML text of the page. */
std::string render_page(const Page &page);

/* Text made safe for HTML element content and quoted attribute values:
   & < > " ' escaped, bytes that are not UTF-8 and control characters other
   than tab and line feed replaced by U+FFFD. */
std::string escape_html(std::string_view text);

/* Text as a JSON string literal (with its quotes) that is also safe inside a
   script element: "<", ">", "&", every control character (C1 and DEL
   among them), U+2028 and U+2029 are written as \u escapes, bytes that are
   not UTF-8 become U+FFFD. */
std::string json_string(std::string_view text);

/* An entry's JSON object made safe inside a script element: "<", ">", "&",
   U+2028 and U+2029 written as \u escapes. These occur only within strings
   of a JSON text, so its meaning is unchanged. */
std::string script_safe_json(std::string_view json);

/* The bucket width in seconds for a span: the smallest of a fixed ladder
   (1 s up to 1 year) that needs at most max_buckets buckets. */
int64_t bucket_seconds(int64_t span, int64_t max_buckets);

} // namespace plog::html

#endif

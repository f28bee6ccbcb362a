/* plog html: the renderer's escaping and buckets on a model, and the page of
   a store opened in a real browser (headless Chromium), read back from the
   DOM it built: row counts, filters from the fragment, the timeline's bars,
   hostile texts that must stay text, and a
   100,000-entry store. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tools/common/plog_image.h"
#include "tools/common/plog_sample_store.h"
#include "tools/plog/html/plog_html_page.h"

namespace
{

namespace fs = std::filesystem;
namespace html = plog::html;
namespace image = plog::image;
using plog::test::file_text;
using plog::test::run_program;
using plog::test::shell_quoted;

/* ---- The renderer on a model ------------------------------------------ */

TEST(HtmlText, EscapesMarkupAndReplacesWhatIsNotText)
{
    // The expected values fix the granularity: each bad byte gets its own U+FFFD (EF BF BD), so
    // the three-byte surrogate ED A0 80 becomes three marks, not one. Tab and newline pass through
    // while 01 and 7F are replaced. The last case splits its literals because \x01 followed
    // directly by b would be read as one longer hex escape.
    const struct {
        std::string in, out;
    } cases[] = {
        {"<script>a&b</script>", "&lt;script&gt;a&amp;b&lt;/script&gt;"},
        {"\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"}, /* UTF-8 stays */
        {"ok\xFF", "ok\xEF\xBF\xBD"},                             /* not UTF-8 */
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 /* overlong '/' */
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, /* surrogate */
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 /* cut short */
        {"a\x01"
         "b\tc\nd\x7F",
         "a\xEF\xBF\xBD"
         "b\tc\nd\xEF\xBF\xBD"}, /* controls */
    };
    for (const auto &c : cases)
        EXPECT_EQ(html::escape_html(c.in), c.out) << c.in;
}

TEST(HtmlText, JsonInAScriptEscapesEveryControl)
{
    /* C0, DEL and the C1 controls (NEL U+0085, CSI U+009B) as \u escapes;
       the first code point past them stays itself. */
    EXPECT_EQ(html::json_string("a\x01\x7F\xC2\x85\xC2\x9B\xC2\xA0z"),
              "\"a\\u0001\\u007f\\u0085\\u009b\xC2\xA0z\"");
}

TEST(HtmlText, JsonInAScriptCannotEndIt)
{
    // The escapes replace only the characters <, > and &, so a JSON parser still yields the
    // original text while the HTML parser finds no closing script tag.
    EXPECT_EQ(html::script_safe_json(R"({"text":"</script><b>&amp;"})"),
              R"({"text":"\u003c/script\u003e\u003cb\u003e\u0026amp;"})");
    // U+2028 and U+2029 are legal inside JSON strings, but older JavaScript treats them as line
    // ends inside a literal, hence the escaped form. The input is split before the b so that \xA8
    // does not swallow it as a further hex digit.
    EXPECT_EQ(html::script_safe_json("{\"text\":\"a\xE2\x80\xA8"
                                     "b\xE2\x80\xA9\"}"),
              R"({"text":"a\u2028b\u2029"})");
    // Unlike script_safe_json, which takes finished JSON, json_string takes raw text: it adds the
    // quotes and escapes the quote, backslash and newline itself. The expected value leaves the
    // raw literal for its last part because the bytes of U+FFFD need escapes that a raw literal
    // does not process.
    EXPECT_EQ(html::json_string("q\"\\\n</script>\xFF"), R"("q\"\\\n\u003c/script\u003e)"
                                                         "\xEF\xBF\xBD\"");
}

TEST(HtmlTimeline, BucketWidthFollowsTheSpan)
{
    // The second argument, 120, is the most buckets wanted, and the width is the first round step
    // that stays within it: 120 s fits at width 1, 121 s needs 2, and a day takes 900 s (96
    // buckets). A span of 0 still gives 1, so the width is never zero. For 200 years the step is
    // two years, which makes 100 buckets.
    const struct {
        int64_t span, width;
    } cases[] = {
        {0, 1},
        {1, 1},
        {120, 1},
        {121, 2},
        {3600, 30},
        {7200, 60},
        {86400, 900},
        {86400 * 30, 21600},
        {31536000LL * 200, 31536000LL * 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(html::bucket_seconds(c.span, 120), c.width) << c.span;
}

html::Page model_page(const std::string &text)
{
    html::Page p;
    p.store = "/s/<b>";
    p.utc = true;
    p.time_text = [](int64_t sec, uint32_t usec) {
        return std::to_string(sec) + "." + std::to_string(usec);
    };
    html::FileRow f;
    f.file_name = "platform.log";
    f.file_type = 25;
    f.present = true;
    f.shell_text = text;
    f.verify = text;
    p.files.push_back(f);
    html::EntryRow e;
    e.sec = 1700000000;
    e.json = "{\"file\":\"platform.log\",\"time\":\"2023-11-14T22:13:20.000000Z\",\"message\":\"" +
             text + "\"}";
    p.entries.push_back(e);
    return p;
}

// Counts matches that may overlap, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa". The tags searched for here cannot overlap themselves, so for them this is
// the plain count.
size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

TEST(HtmlRender, EveryTextOfTheModelStaysText)
{
    const std::string out = html::render_page(model_page("<script>x()</script>"));
    /* The page's own two script elements (data and code), none more. */
    EXPECT_EQ(occurrences(out, "<script"), 2u);
    EXPECT_EQ(occurrences(out, "</script>"), 2u);
    /* Shell text and verdict escaped (the entry itself is in the data
       only), and the store path. */
    EXPECT_EQ(occurrences(out, "&lt;script&gt;x()&lt;/script&gt;"), 2u);
    EXPECT_NE(out.find("/s/&lt;b&gt;"), std::string::npos);
    EXPECT_NE(out.find(R"("message":"\u003cscript\u003ex()\u003c/script\u003e")"),
              std::string::npos);
    /* Nothing is fetched: no address outside the page. */
    EXPECT_EQ(out.find("src="), std::string::npos);
    EXPECT_EQ(out.find("href="), std::string::npos);
    EXPECT_NE(out.find("default-src 'none'"), std::string::npos);
}

TEST(HtmlRender, PageReadsWithoutScripting)
{
    /* A headless browser with scripting off builds no DOM to read back, so
       the static part is checked in the text: summary, timeline and each
       file's text outside any script; the entries are held once, in the
       data, and the noscript element says where else to read them. */
    html::Page p = model_page("fan 1 <slow>");
    p.entries.push_back(p.entries.front());
    const std::string out = html::render_page(p);
    const size_t ns = out.find("<noscript>");
    const size_t ne = out.find("</noscript>");
    ASSERT_NE(ns, std::string::npos);
    EXPECT_NE(out.substr(ns, ne - ns).find("plog show -o short-iso"), std::string::npos);
    EXPECT_EQ(occurrences(out, "\"message\":\"fan 1 \\u003cslow\\u003e\""), 2u);
    EXPECT_NE(out.find("<table class=\"summary\">"), std::string::npos);
    EXPECT_EQ(occurrences(out, "<rect class=\"bar\""), 1u);
    EXPECT_NE(out.find("data-count=\"2\""), std::string::npos);
    EXPECT_NE(out.find("<details class=\"shell\" data-file=\"platform.log\"><summary>"),
              std::string::npos);
    /* The controls and the drawn table appear only once the script runs. */
    EXPECT_NE(out.find("<form id=\"controls\" hidden"), std::string::npos);
    EXPECT_NE(out.find("<div id=\"viewport\" hidden>"), std::string::npos);
}

TEST(HtmlRender, WrittenPieceByPieceAndEachFilesTextAskedForOnce)
{
    html::Page p = model_page("x");
    for (int i = 0; i < 2000; ++i)
        p.entries.push_back(p.entries.front());
    int asked = 0;
    p.shell_text = [&](size_t) {
        ++asked;
        return std::string("library text");
    };
    size_t pieces = 0, largest = 0;
    std::string whole;
    EXPECT_TRUE(html::render_page(p, [&](std::string_view piece) {
        ++pieces;
        largest = std::max(largest, piece.size());
        whole += piece;
        return true;
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_GT(pieces, 2u);
    EXPECT_LT(largest, 200u * 1024) << "no piece holds the whole table";
    EXPECT_NE(whole.find("library text"), std::string::npos);
    /* A sink that refuses stops the page. */
    size_t offered = 0;
    EXPECT_FALSE(html::render_page(p, [&](std::string_view) {
        ++offered;
        return false;
    }));
    EXPECT_EQ(offered, 1u);
}

/* ---- The command ---------------------------------------------------------- */

void write_ring(const std::string &dir, const std::string &name, uint32_t capacity,
                const std::vector<image::Entry> &entries);

class HtmlCommand : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/plog-html-cmd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        sample_ = root_ + "/sample";
        std::string error;
        ASSERT_TRUE(plog::sample::write_sample_store(sample_, &error)) << error;
        env_ = {"LD_LIBRARY_PATH=" PLOG_LIB_DIR, "RTQ_SOCKET_DIR=" + root_ + "/rtq", "TZ=UTC"};
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    plog::test::SplitRun plog(std::vector<std::string> args) const
    {
        args.insert(args.begin(), PLOG_BIN);
        return plog::test::run_split(args, env_);
    }
    /* The page of the arguments, written to a file; "" when that failed. */
    std::string page(std::vector<std::string> args) const
    {
        const std::string out = root_ + "/page.html";
        args.insert(args.end(), {"-o", out});
        const auto r = plog(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? file_text(out) : "";
    }
    static std::string shell_pre(const std::string &page, const std::string &file)
    {
        const std::string open = "<details class=\"shell\" data-file=\"" + file + "\">";
        const size_t at = page.find(open);
        if (at == std::string::npos)
            return "(none)";
        const size_t pre = page.find("<pre>", at) + 5;
        return page.substr(pre, page.find("</pre>", pre) - pre);
    }
    /* The messages of the entries in the page's data, in order. */
    static std::vector<std::string> texts(const std::string &page)
    {
        std::vector<std::string> out;
        const std::regex re("\"message\":\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), re);
             it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1].str());
        return out;
    }

    std::string root_, sample_;
    std::vector<std::string> env_;
};

TEST_F(HtmlCommand, EachFilesTextIsTheLibrarysShow)
{
    const std::string p = page({"html", "--store", sample_});
    // Each pair gives the numeric type that plog show takes and the file name under which the page
    // lists the same content.
    for (const auto &[type, file] : std::vector<std::pair<std::string, std::string>>{
             {"5", "plog.log"}, {"21", "kernel.log"}, {"85", "transceiver.log"}}) {
        const auto shown = plog({"show", "--store", sample_, "--type", type}).out;
        // Guards the comparison: without it, two empty texts from a failing command would count as
        // equal.
        ASSERT_GT(shown.size(), 40u) << file;
        /* plog show ends the library's output with a newline when it lacks one. */
        std::string pre = shell_pre(p, file);
        if (!pre.empty() && pre.back() != '\n')
            pre += '\n';
        EXPECT_EQ(pre, html::escape_html(shown)) << file;
    }
}

TEST_F(HtmlCommand, TimeWindowAndOneFile)
{
    const std::string window = page({"html", "--store", sample_, "--utc", "--since",
                                     "2023-11-14T22:13:25Z", "--until", "2023-11-14T22:13:51Z"});
    EXPECT_EQ(texts(window).size(), 6u);
    EXPECT_NE(window.find("Times are in UTC."), std::string::npos);
    EXPECT_NE(window.find("\"time\":\"2023-11-14T22:13:25.000000Z\""), std::string::npos);

    const std::string one = page({"html", "--store", sample_, "--file", "platform.log"});
    EXPECT_EQ(texts(one), (std::vector<std::string>{"platform: power supply 1 ok",
                                                    "platform: power supply 2 absent"}));
    EXPECT_EQ(occurrences(one, "<td class=\"verify\">"), 1u);
    EXPECT_NE(one.find("<td class=\"verify\">sound, 2 entries</td>"), std::string::npos);

    /* A renamed copy: its entries tell its type, and the library's text of
       it is the copy's, not that of a file of the same type beside it. */
    std::filesystem::copy_file(sample_ + "/platform.log", root_ + "/slot3.bin",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string renamed = page({"html", "--file", root_ + "/slot3.bin"});
    EXPECT_EQ(texts(renamed), texts(one));
    EXPECT_NE(renamed.find("Tue Nov 14 22:13:26 2023"), std::string::npos)
        << "the library's text of the copy";
}

TEST_F(HtmlCommand, TimesInTheCommandsZoneWhichThePageStates)
{
    /* A rule of its own rather than a zone file, so that the machine's zone
       data does not matter; the sample spans its change to winter time. */
    env_.push_back("TZ=CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string p = page({"html", "--store", sample_});
    EXPECT_NE(p.find("Times are in the zone of the command, TZ=CET-1CEST,M3.5.0,M10.5.0/3 "
                     "(CEST, UTC+02:00 at the oldest entry, CET, UTC+01:00 at the newest)."),
              std::string::npos);
    EXPECT_NE(p.find("\"file\":\"platform.log\",\"offset\":20,\"uuid\":551,\"data_type\":1024,"
                     "\"tag\":0,\"sec\":1700000005,\"usec\":0,\"time\":\"2023-11-14T23:13:25."
                     "000000+01:00\""),
              std::string::npos);
    /* The library's text in the same zone. */
    EXPECT_NE(shell_pre(p, "brik.log").find("Tue Nov 14 23:13:50 2023"), std::string::npos);
}

TEST_F(HtmlCommand, DamagedFileIsNamedSoAndItsEntriesBeforeTheDamageShown)
{
    const std::string store = root_ + "/damaged";
    fs::create_directories(store);
    image::Ring ring(0x80000);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(
            ring.append(image::text_entry(551, "entry " + std::to_string(i), 1700000000 + i)));
    // The flip is made on a copy of the finished ring, after all three appends, so the seals of
    // entries 0 and 1 stay valid and only entry 2 (counted from zero) is spoilt.
    image::Bytes bytes = ring.bytes();
    image::flip_byte(bytes, ring.entry_pos(2) + 12); /* the newest entry's time: its seal fails */
    ASSERT_TRUE(image::write_file(store + "/platform.log", bytes));
    // page() also expects exit status 0: a damaged file is reported inside the page and does not
    // make the command fail.
    const std::string p = page({"html", "--store", store});
    EXPECT_NE(p.find("<tr class=\"damaged\"><td class=\"name\">platform.log</td>"),
              std::string::npos);
    EXPECT_NE(p.find("<td class=\"verify\">DAMAGED: "), std::string::npos);
    EXPECT_EQ(texts(p), (std::vector<std::string>{"entry 0", "entry 1"}));
}

TEST_F(HtmlCommand, FailuresSayWhyAndLeaveNoPage)
{
    const std::string out = root_ + "/out.html";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"html", "--store", root_ + "/none", "-o", out}, 1, "/none"},
        {{"html", "--store", sample_, "-o", root_ + "/no/dir/out.html"}, 1, "cannot write"},
        {{"html", "--store", sample_, "--since", "soon", "-o", out}, 2, "is not a time"},
        {{"html", "--store", sample_, "--colour", "-o", out}, 2, "colour"},
        {{"html", "--file", sample_ + "/platform.log.bak", "-o", out},
         1,
         "platform.log.bak: No such file or directory"},
        {{"html", "--file", root_ + "/platform.log", "-o", out}, 1, "platform.log"},
    };
    for (const auto &c : cases) {
        const auto r = plog(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
        EXPECT_FALSE(fs::exists(out)) << c.args[2];
    }
    /* Nothing half-written beside the page either. */
    for (const auto &e : fs::directory_iterator(root_))
        EXPECT_EQ(e.path().filename().string().find("out.html"), std::string::npos) << e.path();
}

/* ---- The page in a browser --------------------------------------------- */

std::optional<std::string> find_browser()
{
    // Searches the PATH by hand and returns the full path of the browser, or nothing, which makes
    // the browser tests skip instead of fail.
    const char *path = getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    // The names form the outer loop, so a chromium in the last PATH directory is preferred to a
    // google-chrome in the first.
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // An empty PATH element means the current directory by POSIX rules, hence the ".".
            const std::string cand = (dir.empty() ? "." : dir) + "/" + name;
            if (access(cand.c_str(), X_OK) == 0)
                return cand;
        }
    }
    return std::nullopt;
}

/* The DOM the browser built from the page at `file` with the fragment. */
std::string dump_dom(const std::string &browser, const std::string &file,
                     const std::string &fragment, const std::string &extra_flags = "")
{
    // Each run gets a fresh profile directory, so no state carries over from one page to the next
    // and no running browser's profile lock is in the way.
    char tmpl[] = "/tmp/plog-html-browser-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return "";
    // The limit of 120 seconds ends a browser that hangs, so the test fails on an incomplete DOM
    // and does not block the run.
    std::string cmd = "timeout 120 " + shell_quoted(browser) +
                      " --headless --disable-gpu --disable-quic --no-first-run"
                      " --disable-background-networking --disable-component-update"
                      " --disable-sync --user-data-dir=" +
                      shell_quoted(tmpl);
    // Chromium refuses to start as root with its sandbox on, which is the usual case in a
    // container.
    if (geteuid() == 0)
        cmd += " --no-sandbox";
    cmd += extra_flags;
    // The path must be absolute and is not percent-encoded, so it may hold no "#" or "?". The
    // hostile store test keeps to this: its markup is in the store's directory name, while the
    // page has a plain one.
    std::string url = "file://" + file;
    if (!fragment.empty())
        url += "#" + fragment;
    // The URL is quoted because fragments contain "&", which the shell would take as the end of
    // the command. The browser's messages are dropped so that only the DOM is left.
    cmd += " --dump-dom " + shell_quoted(url) + " 2>/dev/null";
    const std::string dom = run_program(cmd).out;
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return dom;
}

/* The value of an attribute of the element with the id, or "". Plain
   searches: a pattern over a page of tens of megabytes would take minutes. */
std::string attribute(const std::string &dom, const std::string &id, const std::string &name)
{
    // The leading space keeps the search from matching the tail of a longer attribute name, such
    // as data-id.
    const size_t at = dom.find(" id=\"" + id + "\"");
    if (at == std::string::npos)
        return "";
    const size_t open = dom.rfind('<', at);
    // The tag is taken to end at the first ">" after the id, so the attributes read this way must
    // not contain one.
    const std::string tag = dom.substr(open, dom.find('>', at) - open);
    const std::string key = " " + name + "=\"";
    const size_t v = tag.find(key);
    if (v == std::string::npos)
        return "";
    // The value is returned as the browser serialised it, with entities left in place: an "&" in
    // an address comes back as "&amp;".
    const size_t start = v + key.size();
    return tag.substr(start, tag.find('"', start) - start);
}

/* A page beside `page` that opens it in a frame and uses it as a reader
   would: clicks the first bar of `file`, then shows all, types `typed` into
   the text box and waits out the box's pause; it notes in its own DOM what
   the page showed after each (no times: the browser's clock stands still
   under a virtual time budget). It needs
   the browser flags of driver_flags(), which let a local page reach into
   the frame of another local page and let the timers run before the DOM is
   read. */
std::string write_driver(const std::string &page, const std::string &file, const std::string &typed)
{
    // The driver lies in the page's own directory, so the frame can name the page by its bare file
    // name.
    const std::string path = page + ".driver.html";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned. Both file and typed are pasted into the script
    // as they are and must contain no quote or backslash. Any exception ends up as "error ..." in
    // the out paragraph, so a test can tell it from "done".
    std::ofstream(path)
        << "<!DOCTYPE html><html><body><iframe id=\"f\" src=\""
        << fs::path(page).filename().string()
        << "\" style=\"width:1200px;height:900px\"></iframe><p id=\"out\">waiting</p>"
           "<script>\n"
           "var f = document.getElementById('f'), out = document.getElementById('out');\n"
           "f.addEventListener('load', function () {\n"
           "  try {\n"
           "    var d = f.contentDocument, w = f.contentWindow;\n"
           "    var shown = function () { return "
           "d.getElementById('count').getAttribute('data-shown'); };\n"
           "    var bar = d.querySelector('#timeline-svg .bar[data-file=\""
        << file
        << "\"]');\n"
           "    bar.dispatchEvent(new w.MouseEvent('click', {bubbles: true}));\n"
           "    out.setAttribute('data-bar', bar.getAttribute('data-count'));\n"
           "    out.setAttribute('data-click-shown', shown());\n"
           "    out.setAttribute('data-click-hash', w.location.hash);\n"

           "    d.getElementById('clear').click();\n"
           "    var q = d.getElementById('q');\n"
           "    q.value = '"
        << typed
        << "';\n"
           "    q.dispatchEvent(new w.Event('input', {bubbles: true}));\n"
           "    setTimeout(function () {\n"
           "      out.setAttribute('data-typed-shown', shown());\n"
           "      out.setAttribute('data-typed-hash', w.location.hash);\n"

           "      out.textContent = 'done';\n"
           "    }, 1000);\n"
           "  } catch (e) { out.textContent = 'error ' + e; }\n"
           "});\n"
           "</script></body></html>\n";
    return path;
}

// The budget of 10000 ms leaves room for the driver's 1000 ms timer. The leading space is needed
// because the flags are appended directly to the command.
const char *const kDriverFlags = " --allow-file-access-from-files --virtual-time-budget=10000";

/* The rows the script drew into the table. */
std::vector<std::string> drawn_rows(const std::string &dom)
{
    std::vector<std::string> rows;
    const size_t start = dom.find("<div id=\"rows\"");
    if (start == std::string::npos)
        return rows;
    const size_t end = dom.find("<noscript>", start);
    const std::string part = dom.substr(start, end - start);
    const std::string open = "<div class=\"row\"";
    for (size_t at = part.find(open); at != std::string::npos; at = part.find(open, at + 1)) {
        const size_t close = part.find("</div>", at);
        rows.push_back(part.substr(at, close - at));
    }
    return rows;
}

// from and to are kept as the strings the page wrote, since the tests put them back into a
// fragment unchanged.
struct Bar {
    std::string file, from, to;
    long count = 0;
};

std::vector<Bar> bars(const std::string &page)
{
    std::vector<Bar> out;
    // The pattern depends on the attribute order count, from, to, file; a renderer that changes it
    // must change this too, or no bar is found. The closing quote after bar means that a bar
    // marked as selected is not matched.
    const std::regex re("<rect class=\"bar\"[^>]*data-count=\"([0-9]+)\" data-from=\"([^\"]+)\" "
                        "data-to=\"([^\"]+)\" data-file=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back({(*it)[4].str(), (*it)[2].str(), (*it)[3].str(), std::stol((*it)[1].str())});
    return out;
}

/* A store of the fixture builder: each file a ring of text entries. */
void write_ring(const std::string &dir, const std::string &name, uint32_t capacity,
                const std::vector<image::Entry> &entries)
{
    // The capacity has to hold all the entries, as append reports failure by its result. An ASSERT
    // here leaves only this helper; the calling test carries on and fails later, when its counts
    // do not match.
    image::Ring ring(capacity);
    for (const auto &e : entries)
        ASSERT_TRUE(ring.append(e)) << name;
    ASSERT_TRUE(image::write_file(dir + "/" + name, ring.bytes()));
}

// The sample store and its page are made once for the suite and only read by the tests; a test
// that needs other data adds a store under its own name in root_. Every call of dom() or drive()
// starts a new browser.
class HtmlBrowser : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        browser_ = find_browser();
        char tmpl[] = "/tmp/plog-html-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root_ = tmpl;
        // run_program takes only a command line, so the library path and socket directory are set
        // in this process for the children to inherit. TearDownTestSuite unsets both so that they
        // do not reach later suites.
        setenv("LD_LIBRARY_PATH", PLOG_LIB_DIR, 1);
        setenv("RTQ_SOCKET_DIR", (root_ + "/rtq").c_str(), 1);
        std::string error;
        // The page is made only if the store was written. An early return above leaves ready_
        // false, which SetUp then reports.
        ready_ = plog::sample::write_sample_store(root_ + "/sample", &error) &&
                 make_page(root_ + "/sample", root_ + "/sample.html");
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("RTQ_SOCKET_DIR");
        unsetenv("LD_LIBRARY_PATH");
    }
    void SetUp() override
    {
        // The browser is checked first, so a machine without one skips the suite whatever became
        // of the sample page. dom() and drive() dereference browser_ without a test of their own
        // and rely on this.
        if (!browser_)
            GTEST_SKIP() << "no browser: none of chromium, chromium-browser, google-chrome is "
                            "on the PATH (.ci/run installs chromium)";
        ASSERT_TRUE(ready_) << "the sample store's page could not be made";
    }

    static bool make_page(const std::string &store, const std::string &out)
    {
        // --utc makes the page's times match those in the tests' fragments on any machine.
        return run_program(std::string(PLOG_BIN) + " html --utc --store " + shell_quoted(store) +
                           " -o " + shell_quoted(out) + " 2>&1")
                   .status == 0;
    }
    static std::string dom(const std::string &page, const std::string &fragment = "")
    {
        return dump_dom(*browser_, page, fragment);
    }
    /* What the driver page noted after clicking a bar and typing. */
    static std::string drive(const std::string &page, const std::string &file,
                             const std::string &typed)
    {
        return dump_dom(*browser_, write_driver(page, file, typed), "", kDriverFlags);
    }
    static long shown(const std::string &d)
    {
        const std::string v = attribute(d, "count", "data-shown");
        // -1 stands for a page without the counter and can equal no expected count, so a browser
        // that failed is not mistaken for a table of 0 rows.
        return v.empty() ? -1 : std::stol(v);
    }

    static inline std::optional<std::string> browser_;
    static inline std::string root_;
    static inline bool ready_ = false;
};

TEST_F(HtmlBrowser, SamplePageShowsEveryEntryAndItsTimeline)
{
    const std::string page = file_text(root_ + "/sample.html");
    const long total = static_cast<long>(occurrences(page, "{\"file_type\":"));
    ASSERT_GT(total, 10);
    const std::string d = dom(root_ + "/sample.html");
    EXPECT_EQ(shown(d), total);
    EXPECT_EQ(static_cast<long>(drawn_rows(d).size()), total);
    /* Every timed entry lies in exactly one bar. */
    long in_bars = 0;
    for (const Bar &b : bars(d))
        in_bars += b.count;
    EXPECT_EQ(in_bars, total);
    /* Files with timed entries: the kernel logs, the transceiver log and the
       card and memory files among them. */
    EXPECT_EQ(occurrences(d, "<g class=\"tl-row\""), 12u);
    EXPECT_NE(d.find("Times are in UTC."), std::string::npos);
}

TEST_F(HtmlBrowser, FragmentFiltersTheTable)
{
    const struct {
        std::string fragment;
        std::vector<std::string> texts; /* the rows left, in order */
    } cases[] = {
        {"file=platform.log&q=power",
         {"platform: power supply 1 ok", "platform: power supply 2 absent"}},
        {"q=FAN", {"sample: fan tray 1 speed normal"}},
        {"file=platform.log,brik.log&q=%202%20",
         {"platform: power supply 2 absent", "brik: port group 2 ready"}},
        {"from=2023-11-14T22:13:50&to=2023-11-14T22:13:51",
         {"brik: board self-test passed", "brik: port group 2 ready"}},
        {"q=no-such-text", {}},
        /* The decoded message of an exception record is searched, and a
           priority filter keeps what is at least as grave. */
        {"q=link%20flap", {"sample: link flap on port 3"}},
        {"prio=3",
         {"sample: link flap on port 3", "Component sysmgr Cmd 3 Flags 11 Error Code -5",
          "Component cfgmgr Cmd 9 Flags 0 Error Code 12"}},
        {"prio=3&q=cfgmgr", {"Component cfgmgr Cmd 9 Flags 0 Error Code 12"}},
    };
    for (const auto &c : cases) {
        const std::string d = dom(root_ + "/sample.html", c.fragment);
        EXPECT_EQ(shown(d), static_cast<long>(c.texts.size())) << c.fragment;
        const auto rows = drawn_rows(d);
        ASSERT_EQ(rows.size(), c.texts.size()) << c.fragment;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_NE(rows[i].find(c.texts[i]), std::string::npos) << c.fragment << ": " << rows[i];
    }
}

TEST_F(HtmlBrowser, BarsFragmentShowsItsCount)
{
    /* A click on a bar sets the fragment to its file and bucket; the table
       then holds exactly the entries the bar counts. */
    const auto all = bars(file_text(root_ + "/sample.html"));
    ASSERT_FALSE(all.empty());
    const Bar *pick = &all.front();
    for (const Bar &b : all)
        if (b.count > pick->count)
            pick = &b;
    ASSERT_GE(pick->count, 2);
    const std::string d = dom(root_ + "/sample.html",
                              "file=" + pick->file + "&from=" + pick->from + "&to=" + pick->to);
    EXPECT_EQ(shown(d), pick->count);
    EXPECT_NE(d.find("class=\"bar selected\""), std::string::npos);
    /* The drill-down below the timeline spreads the same entries over finer
       buckets; one of its bars, as a fragment, narrows the table to its own. */
    const size_t zs = d.find("<svg id=\"zoom-svg\"");
    ASSERT_NE(zs, std::string::npos);
    const auto fine = bars(d.substr(zs, d.find("</svg>", zs) - zs));
    long in_fine = 0;
    for (const Bar &b : fine)
        in_fine += b.count;
    EXPECT_EQ(in_fine, pick->count);
    ASSERT_GE(fine.size(), 2u);
    const std::string narrowed =
        dom(root_ + "/sample.html",
            "file=" + fine.front().file + "&from=" + fine.front().from + "&to=" + fine.front().to);
    EXPECT_EQ(shown(narrowed), fine.front().count);
}

TEST_F(HtmlBrowser, ClickingABarAndTypingFilterTheTableAndKeepTheAddress)
{
    const std::string d = drive(root_ + "/sample.html", "plog.log", "FAN");
    ASSERT_NE(d.find(">done</p>"), std::string::npos) << d.substr(d.find("<p id=\"out\""), 200);
    EXPECT_EQ(attribute(d, "out", "data-click-shown"), attribute(d, "out", "data-bar"));
    // rfind with position 0 asks whether the value starts with this text. The bucket's times
    // follow and are left open, so the sample's times need not be repeated here.
    EXPECT_EQ(attribute(d, "out", "data-click-hash").rfind("#file=plog.log&amp;from=", 0), 0u)
        << attribute(d, "out", "data-click-hash");
    EXPECT_EQ(attribute(d, "out", "data-typed-shown"), "1");
    // No file or time is left in the address, which shows that clearing undid the click before the
    // typing took effect.
    EXPECT_EQ(attribute(d, "out", "data-typed-hash"), "#q=FAN");
}

TEST_F(HtmlBrowser, ARowOpensItsDetail)
{
    /* A page beside the sample's opens it in a frame, clicks the one row
       that a search for the exception leaves, and notes the detail view's
       terms and values. */
    const std::string page = root_ + "/sample.html";
    const std::string path = page + ".detail.html";
    std::ofstream(path)
        << "<!DOCTYPE html><html><body><iframe id=\"f\" src=\"sample.html#q=link%20flap\" "
           "style=\"width:1200px;height:900px\"></iframe><p id=\"out\">waiting</p><script>\n"
           "var f = document.getElementById('f'), out = document.getElementById('out');\n"
           "f.addEventListener('load', function () {\n"
           "  try {\n"
           "    var d = f.contentDocument;\n"
           "    d.querySelector('#rows .row span:last-child').click();\n"
           "    var dl = d.getElementById('detail-fields'), pairs = [];\n"
           "    for (var i = 0; i + 1 < dl.children.length; i += 2)\n"
           "      pairs.push(dl.children[i].textContent + '=' + dl.children[i + 1].textContent);\n"
           "    out.setAttribute('data-hidden', String(d.getElementById('detail').hidden));\n"
           "    out.textContent = pairs.join('|');\n"
           "  } catch (e) { out.textContent = 'error ' + e; }\n"
           "});\n"
           "</script></body></html>\n";
    const std::string d = dump_dom(*browser_, path, "", kDriverFlags);
    EXPECT_EQ(attribute(d, "out", "data-hidden"), "false");
    const size_t at = d.find("<p id=\"out\"");
    ASSERT_NE(at, std::string::npos);
    const std::string noted = d.substr(at, d.find("</p>", at) - at);
    for (const char *want : {"kind=exception", "priority=3", "message=sample: link flap on port 3",
                             "ex_code=0xC1205321", "ports=3", "severity=2", "hex=00001001"})
        EXPECT_NE(noted.find(want), std::string::npos) << want << " in " << noted;
}

TEST_F(HtmlBrowser, PageWithoutTableEntriesStillRuns)
{
    /* A store of an empty ring alone: nothing for the table or the
       timeline, and the script still runs to its end. */
    const std::string store = root_ + "/empty-ring";
    fs::create_directories(store);
    write_ring(store, "platform.log", 0x1000, {});
    const std::string page = root_ + "/empty-ring.html";
    ASSERT_TRUE(make_page(store, page));
    const std::string d = dom(page, "q=x");
    EXPECT_EQ(shown(d), 0);
    EXPECT_NE(attribute(d, "perf", "data-open-ms"), "");
    EXPECT_NE(d.find("No entry with a time."), std::string::npos);
}

TEST_F(HtmlBrowser, HostileTextsStayText)
{
    const std::string store = root_ + "/evil<b>store";
    fs::create_directories(store);
    // Each text tries another way out: a script element, an event attribute, closing the page's
    // own data script, and an open comment before an svg. Code that did run would mark the root
    // element with the name of its route.
    const std::vector<std::string> texts = {
        "<script>document.documentElement.setAttribute('data-pwned','script')</script>",
        "<img src=x onerror=\"document.documentElement.setAttribute('data-pwned','img')\">",
        "</script><script>document.documentElement.setAttribute('data-pwned','json')</script>",
        "<!-- <svg onload=\"document.documentElement.setAttribute('data-pwned','svg')\">",
        "line\xE2\x80\xA8separator and \xFF byte",
    };
    std::vector<image::Entry> entries;
    // The times are one second apart, so the rows come out in the order of texts and can be
    // checked by index.
    for (size_t i = 0; i < texts.size(); ++i)
        entries.push_back(image::text_entry(551, texts[i], 1700000000 + static_cast<uint32_t>(i)));
    write_ring(store, "platform.log", 0x80000, entries);
    const std::string page = root_ + "/evil.html";
    ASSERT_TRUE(make_page(store, page));

    const std::string d = dom(page);
    // The search includes the equals sign and quote: the texts themselves contain the bare word
    // data-pwned, and only a real attribute is followed by ="
    EXPECT_EQ(d.find("data-pwned=\""), std::string::npos);
    EXPECT_EQ(shown(d), static_cast<long>(texts.size()));
    const auto rows = drawn_rows(d);
    ASSERT_EQ(rows.size(), texts.size());
    EXPECT_NE(rows[0].find("&lt;script&gt;document.documentElement"), std::string::npos);
    EXPECT_NE(rows[1].find("&lt;img src=x onerror="), std::string::npos);
    EXPECT_NE(d.find("evil&lt;b&gt;store"), std::string::npos);

    // The query decodes to "<script>", which the first and third texts contain. Matching two rows
    // shows that the filter works on the original text and not on its escaped form.
    const std::string filtered = dom(page, "q=%3Cscript%3E");
    EXPECT_EQ(shown(filtered), 2);
    EXPECT_EQ(filtered.find("data-pwned=\""), std::string::npos);
}

TEST_F(HtmlBrowser, HundredThousandEntriesOpenAndFilter)
{
    /* 15 files of 6,667 text entries over two hours; every 100th is about a
       fan. The figures are printed, not judged: speed is no test's business. */
    const std::string store = root_ + "/large";
    fs::create_directories(store);
    // The number of rows must equal kFiles, which bounds the loop that indexes them. Several files
    // share a uuid, so the file name is what tells them apart.
    const struct {
        uint16_t uuid;
        const char *name;
    } files[] = {
        {2586, "slowport.log"},    {2586, "txwait.log"},       {258, "plog.log"},
        {551, "platform.log"},     {241, "lc_mgr.log"},        {1, "sysmgr_lc.log"},
        {630, "asic_queue.log"},   {612, "asic_lookup.log"},   {611, "mac.log"},
        {539, "asic_stats.log"},   {437, "statsclient.log"},   {1181, "lc_agent.log"},
        {1253, "fw_app_boot.log"}, {1253, "fw_app_error.log"}, {1253, "fw_app_upgrade.log"}};
    constexpr long kTotal = 100000;
    constexpr long kFiles = 15;
    long made = 0;
    for (long f = 0; f < kFiles; ++f) {
        std::vector<image::Entry> entries;
        // 100,000 does not divide by 15: the quotient is 6,666 with 10 left over, so the first ten
        // files get 6,667 entries and the other five 6,666.
        const long n = kTotal / kFiles + (f < kTotal % kFiles ? 1 : 0);
        for (long i = 0; i < n; ++i, ++made) {
            const std::string text = (made % 100 == 0 ? "fan tray speed " : "port event ") +
                                     std::to_string(made) + " on slot " + std::to_string(f);
            // made runs on across the files, and 72 s per 1,000 entries spreads them over 7,200 s.
            // The microseconds restart at 0 exactly when the second changes: entry 999 is at
            // 71.999000 and entry 1000 at 72.000000, so the times never go backwards.
            entries.push_back(image::text_entry(
                files[f].uuid, text, 1700000000 + static_cast<uint32_t>(made * 72 / 1000),
                static_cast<uint32_t>(made % 1000) * 1000));
        }
        write_ring(store, files[f].name, 0x80000, entries);
    }
    ASSERT_EQ(made, kTotal);
    const std::string page = root_ + "/large.html";
    ASSERT_TRUE(make_page(store, page));

    const std::string opened = dom(page);
    EXPECT_EQ(shown(opened), kTotal);
    EXPECT_LT(drawn_rows(opened).size(), 200u); /* only the visible rows exist */
    const std::string filtered = dom(page, "q=fan");
    EXPECT_EQ(shown(filtered), kTotal / 100);
    // Fan entries carry multiples of 100, so the numbers starting with 4 are 400, then 4000 to
    // 4900, then 40000 to 49900: 1 + 10 + 100 = 111.
    const std::string driven = drive(page, "platform.log", "fan tray speed 4");
    EXPECT_EQ(attribute(driven, "out", "data-typed-shown"), "111"); /* 4, 40..49, 400..499, ... */
    struct stat st {
    };
    // st starts zeroed, so if the call fails the line below prints 0 MiB and no stray value.
    stat(page.c_str(), &st);
    std::cout << "100,000-entry page: " << st.st_size / (1024 * 1024) << " MiB; open "
              << attribute(opened, "perf", "data-open-ms") << " ms after navigation (script "
              << attribute(opened, "perf", "data-script-ms") << " ms, first filter "
              << attribute(opened, "perf", "data-filter-ms") << " ms); with #q=fan: open "
              << attribute(filtered, "perf", "data-open-ms") << " ms, filter "
              << attribute(filtered, "perf", "data-filter-ms") << " ms\n";
    // RecordProperty puts the figures into gtest's XML report, where they can be followed without
    // reading the log.
    RecordProperty("open_ms", attribute(opened, "perf", "data-open-ms"));
    RecordProperty("filter_ms", attribute(filtered, "perf", "data-filter-ms"));
}

} // namespace

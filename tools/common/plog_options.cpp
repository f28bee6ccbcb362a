/*
 * Turns a command's option table into the tables of getopt_long, runs it over the words and
 * collects what was given, and writes the help from the same table. parse() fills a ParseResult;
 * finish() then turns the help, version and error states into output and an exit status, or
 * returns nothing so that the caller goes on. Parsing and help both take their list from
 * all_options(), which keeps them alike. getopt holds its state in globals, so two parses must not
 * run at the same time.
 */
#include "tools/common/plog_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace plog::opts
{

namespace
{

const OptionSpec kHelp{"help", 'h', nullptr, "this text"};
const OptionSpec kVersion{"version", 0, nullptr, "the version, then exit"};

// The built-in options go behind the command's own, so the help lists them last.
std::vector<OptionSpec> all_options(const CommandSpec &spec)
{
    std::vector<OptionSpec> all = spec.options;
    all.push_back(kHelp);
    all.push_back(kVersion);
    return all;
}

/* A word that can be the left-out value of an option that takes one from
   the next word: a number or "all", never an option or an operand. */
bool value_may_follow(const char *word)
{
    if (std::strcmp(word, "all") == 0)
        return true;
    // One leading plus sign is allowed: "+20" and "20" pass, "+" alone fails the next test, and
    // "-5" or "2k" fail in the loop.
    if (*word == '+')
        ++word;
    if (*word == '\0')
        return false;
    for (; *word != '\0'; ++word)
        if (*word < '0' || *word > '9')
            return false;
    return true;
}

} // namespace

const char *tools_version()
{
    return PLOG_TOOLS_VERSION;
}

bool ParseResult::has(const char *name) const
{
    for (const auto &o : options)
        if (o.name == name)
            return true;
    return false;
}

// Later uses overwrite v, so the newest value counts. Nothing is returned both when the option was
// not given and when its last use left the value out; has() tells the two apart.
std::optional<std::string> ParseResult::last(const char *name) const
{
    std::optional<std::string> v;
    for (const auto &o : options)
        if (o.name == name)
            v = o.value;
    return v;
}

ParseResult parse(const CommandSpec &spec, const std::vector<std::string> &args)
{
    const std::vector<OptionSpec> all = all_options(spec);
    std::vector<option> longs;
    /* '+' stops at the first operand when asked; ':' reports a missing
       value apart from an unknown option. */
    std::string shorts = spec.operands_end_options ? "+:" : ":";
    // A long option comes back as 256 plus its index, above the code of any short letter, so one
    // number tells both the kind and the table entry: the third option returns 258.
    for (size_t i = 0; i < all.size(); ++i) {
        const bool optional_value = (all[i].flags & kOptionalValue) != 0;
        const int has_arg = all[i].value_name == nullptr ? no_argument
                            : optional_value             ? optional_argument
                                                         : required_argument;
        longs.push_back(option{all[i].name, has_arg, nullptr, static_cast<int>(256 + i)});
        if (all[i].short_name != 0) {
            shorts += all[i].short_name;
            if (all[i].value_name != nullptr)
                shorts += optional_value ? "::" : ":";
        }
    }
    // getopt_long finds the end of the table by this zeroed entry.
    longs.push_back(option{nullptr, 0, nullptr, 0});

    // getopt wants a writable argv with the program name first. argv points into the strings of
    // words, so words must be complete before the pointers are taken and stay unchanged until the
    // operands are copied out.
    std::vector<std::string> words;
    words.push_back(spec.program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    ParseResult r;
    optind = 0; /* a full re-initialisation of getopt's own state */
    // Keeps getopt from printing its own messages; the problem text is built below and printed by
    // usage_error().
    opterr = 0;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &index);
        if (c == -1)
            break;
        const OptionSpec *hit = nullptr;
        if (c >= 256) {
            hit = &all[static_cast<size_t>(c - 256)];
        } else if (c != '?' && c != ':') {
            for (const auto &o : all)
                if (o.short_name == c)
                    hit = &o;
        }
        if (hit == nullptr) {
            /* Which option failed: a long one by its value, a short one by
               its letter, an unknown long one by the word getopt just took. */
            std::string which;
            if (optopt >= 256)
                which = std::string("--") + all[static_cast<size_t>(optopt - 256)].name;
            else if (optopt != 0)
                which = std::string("-") + static_cast<char>(optopt);
            else if (optind > 0 && optind <= argc)
                which = argv[static_cast<size_t>(optind - 1)];
            r.state = ParseResult::State::error;
            r.problem = c == ':' ? which + " needs a value" : "unknown option '" + which + "'";
            /* getopt_long takes a unique abbreviation; say so when it was not. */
            if (c == '?' && optopt == 0 && which.compare(0, 2, "--") == 0) {
                // The stem is the name without its dashes and without "=value": for "--co=1" find
                // gives 4, so two characters, "co", are kept. Without an "=", npos - 2 is still a
                // huge count and substr runs to the end.
                const std::string stem = which.substr(2, which.find('=') - 2);
                std::string names;
                size_t n = 0;
                for (const auto &o : all) {
                    if (!stem.empty() && std::strncmp(o.name, stem.c_str(), stem.size()) == 0) {
                        names += (n++ > 0 ? ", --" : "--") + std::string(o.name);
                    }
                }
                // No match means that the name is unknown and the message set above stays; two or
                // more mean that the abbreviation fits several options.
                if (n > 1)
                    r.problem = "option '" + which + "' is ambiguous: " + names;
            }
            return r;
        }
        // Help and version end the parse at once: options after them are not examined, while an
        // error met before them has already been returned.
        if (std::strcmp(hit->name, "help") == 0) {
            r.state = ParseResult::State::help;
            return r;
        }
        if (std::strcmp(hit->name, "version") == 0) {
            r.state = ParseResult::State::version;
            return r;
        }
        // Tested before this use is stored, so that has() sees the earlier ones alone.
        if ((hit->flags & kRepeatable) == 0 && !spec.last_wins && r.has(hit->name)) {
            r.state = ParseResult::State::error;
            r.problem = std::string("--") + hit->name + " given more than once";
            return r;
        }
        ParsedOption p;
        p.name = hit->name;
        // A required value is stored even when it is empty; a left-out optional one leaves p.value
        // unset. The last case takes the next word by hand, and moving optind past it keeps getopt
        // from treating it as an operand: for an option "--last" of this kind, "--last 20" stores
        // 20, while "--last fc1" leaves fc1 an operand.
        if (hit->value_name != nullptr && (hit->flags & kOptionalValue) == 0)
            p.value = optarg != nullptr ? optarg : "";
        else if (optarg != nullptr)
            p.value = optarg;
        else if ((hit->flags & kValueMayFollow) != 0 && optind < argc &&
                 value_may_follow(argv[static_cast<size_t>(optind)]))
            p.value = argv[static_cast<size_t>(optind++)];
        r.options.push_back(std::move(p));
    }
    // By now getopt has moved the operands behind the options, or has stopped at the first one in
    // "+" mode, so the words from optind on are the operands.
    for (int i = optind; i < argc; ++i)
        r.operands.emplace_back(argv[static_cast<size_t>(i)]);
    return r;
}

std::string help_text(const CommandSpec &spec)
{
    std::string out;
    /* usage lines: the first after "usage: ", the others indented alike */
    std::string syn = spec.synopsis;
    size_t start = 0;
    bool first = true;
    // The "<=" lets an empty synopsis still give one usage line. On the last line nl is npos,
    // which as a count means up to the end.
    while (start <= syn.size()) {
        const size_t nl = syn.find('\n', start);
        const std::string line = syn.substr(start, nl == std::string::npos ? nl : nl - start);
        out += (first ? "usage: " : "       ") + line + "\n";
        first = false;
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    if (spec.description != nullptr && *spec.description != '\0')
        out += std::string("\n") + spec.description;
    out += "\noptions:\n";
    for (const auto &o : all_options(spec)) {
        std::string left = "  ";
        left += o.short_name != 0 ? std::string("-") + o.short_name + ", " : "    ";
        left += std::string("--") + o.name;
        if (o.value_name != nullptr)
            left += (o.flags & kOptionalValue) != 0 ? std::string("[=") + o.value_name + "]"
                                                    : std::string(" ") + o.value_name;
        constexpr size_t kColumn = 24;
        std::string help = o.help;
        size_t hs = 0;
        bool first_line = true;
        for (;;) {
            const size_t nl = help.find('\n', hs);
            const std::string piece = help.substr(hs, nl == std::string::npos ? nl : nl - hs);
            if (first_line) {
                // At least one space must part the two columns: a left part of 23 characters still
                // fits, one of 24 puts its help on the next line.
                if (left.size() + 1 > kColumn)
                    out += left + "\n" + std::string(kColumn, ' ') + piece + "\n";
                else
                    out += left + std::string(kColumn - left.size(), ' ') + piece + "\n";
                first_line = false;
            } else {
                out += std::string(kColumn, ' ') + piece + "\n";
            }
            if (nl == std::string::npos)
                break;
            hs = nl + 1;
        }
    }
    if (spec.footer != nullptr && *spec.footer != '\0')
        out += std::string("\n") + spec.footer;
    return out;
}

int usage_error(const CommandSpec &spec, const std::string &problem)
{
    // Output still buffered for stdout goes out first, so the message does not overtake it when
    // both streams end in the same place.
    fflush(stdout);
    fprintf(stderr, "%s: %s\nRun \"%s --help\" for the options.\n", spec.program, problem.c_str(),
            spec.program);
    return 2;
}

std::optional<int> finish(const CommandSpec &spec, const ParseResult &r, const char *version)
{
    switch (r.state) {
    case ParseResult::State::ok:
        return std::nullopt;
    case ParseResult::State::help:
        fputs(help_text(spec).c_str(), stdout);
        return 0;
    case ParseResult::State::version: {
        /* "plog 1.0.0" for every command of plog, as for plog itself. */
        const std::string prog = spec.program;
        printf("%s %s\n", prog.substr(0, prog.find(' ')).c_str(), version);
    }
        return 0;
    case ParseResult::State::error:
        break;
    }
    return usage_error(spec, r.problem);
}

} // namespace plog::opts

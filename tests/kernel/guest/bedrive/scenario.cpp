// The scenario file's parser: header lines, steps and their blocks (the
// language is described in tests/kernel/README.md).
#include <algorithm>

#include "bedrive.h"

namespace bed {

// An 'expanders' address: 0x20..0x27 with an MCP23017 unless =mcp23008,
// =pcf8574 or =pcf8575 follows, or 0x38..0x3f=pcf8574a.
static bool expanderWord(const std::string &word, long &address, std::string &type)
{
    // Without an '=', find gives npos, so substr(0, npos) below passes the whole word on as the
    // address. "0x21=pcf8575" gives 0x21 and "pcf8575", plain "0x21" gives "mcp23017". Both
    // outputs may be written even when the result is false, so use them only after true.
    size_t eq = word.find('=');
    type = eq == std::string::npos ? "mcp23017" : word.substr(eq + 1);
    if (!parseInt(word.substr(0, eq), address))
        return false;
    // The default type is not accepted in this range: a bare 0x38 arrives here as "mcp23017" and
    // is refused, so the type must be spelled out.
    if (address >= 0x38 && address <= 0x3f)
        return type == "pcf8574a";
    return address >= 0x20 && address <= 0x27 &&
           (type == "mcp23017" || type == "mcp23008" || type == "pcf8574" || type == "pcf8575");
}

namespace {

// Keep this list in step with the branches of parseHeader. A word with a branch but not listed
// here would be stored as a step, and a listed word without a branch would be accepted and do
// nothing.
bool isHeader(const std::string &w)
{
    return w == "pending" || w == "chip" || w == "backends" || w == "user" || w == "expanders" || w == "irq" ||
           w == "timeout" || w == "alone" || w == "program" || w == "to-3v3" || w == "adcs" || w == "rdy";
}

// "auto" is left out on purpose: the backends header allows it separately, while an 'on' prefix
// must name a concrete backend.
bool isBackend(const std::string &w)
{
    return w == "sysfs" || w == "chardev";
}

// A header line: what the scenario runs on and how.
bool parseHeader(const Step &st, Scenario &sc, std::string &err)
{
    const std::string &w = st.args[0];
    if (w == "alone") {
        // tests/kernel/run gives the scenario a guest of its own.
    } else if (w == "pending") {
        sc.pending = st.rest.empty() ? "marked pending" : st.rest;
    } else if (w == "chip") {
        if (st.args.size() != 2 || (st.args[1] != "base0" && st.args[1] != "soc512" && st.args[1] != "rp1" &&
                                    st.args[1] != "small16" && st.args[1] != "dynamic")) {
            err = format("line %d: chip base0, soc512, rp1, small16 or dynamic", st.line);
            return false;
        }
        sc.chip = st.args[1];
    } else if (w == "backends") {
        // The line replaces whatever the list held, so the duplicate check below compares only
        // words of this same line.
        sc.backends.clear();
        for (size_t a = 1; a < st.args.size(); a++) {
            const std::string &b = st.args[a];
            if ((!isBackend(b) && b != "auto") ||
                std::find(sc.backends.begin(), sc.backends.end(), b) != sc.backends.end()) {
                err = format("line %d: backends takes sysfs, chardev and auto, each once", st.line);
                return false;
            }
            sc.backends.push_back(b);
        }
        // Reached with an empty list when 'backends' stands alone, because the list was cleared
        // above.
        if (sc.backends.empty()) {
            err = format("line %d: backends needs at least one of sysfs, chardev, auto", st.line);
            return false;
        }
    } else if (w == "user") {
        long v;
        // 0 is refused as well: Run::stepStart switches user for any value from 0 up, so only a
        // negative sc.user means no switch.
        if (st.args.size() != 2 || !parseInt(st.args[1], v) || v <= 0 || v > 65534) {
            err = format("line %d: user ID (1..65534)", st.line);
            return false;
        }
        sc.user = (int)v;
    } else if (w == "expanders") {
        sc.mcpWanted = true;
        for (size_t a = 1; a < st.args.size(); a++) {
            long v;
            std::string type;
            if (st.args[a].rfind("bank=", 0) == 0) {
                std::string list = st.args[a].substr(5);
                sc.mcpBanks.clear();
                // Only these three spellings match, and "0,1" stores 0 and then 1. Anything else,
                // such as "1,0", leaves the list empty, which the check below reports; that works
                // only because the list was cleared first.
                for (const std::string &b : {std::string("0"), std::string("1"), std::string("0,1")})
                    if (list == b)
                        for (char c : b)
                            if (c != ',')
                                sc.mcpBanks.push_back(c - '0');
                if (sc.mcpBanks.empty()) {
                    err = format("line %d: bank=0, bank=1 or bank=0,1", st.line);
                    return false;
                }
            } else if (st.args[a].rfind("bus=", 0) == 0) {
                if (!parseInt(st.args[a].substr(4), v) || v < 0 || v > 31) {
                    err = format("line %d: bus=0..31", st.line);
                    return false;
                }
                sc.mcpBus = (int)v;
            } else if (st.args[a] == "late") {
                sc.mcpLate = true;
            } else if (expanderWord(st.args[a], v, type)) {
                // The two lists run in parallel: the type at an index belongs to the address at
                // the same index, so always push to both.
                sc.mcpAddrs.push_back((int)v);
                sc.mcpTypes.push_back(type);
            } else {
                err = format("line %d: expanders takes addresses 0x20..0x27 (=mcp23008, =pcf8574, =pcf8575), "
                             "0x38..0x3f=pcf8574a, bank=0|1|0,1, bus=N and late",
                             st.line);
                return false;
            }
        }
    } else if (w == "irq") {
        long a, l2;
        // The address is checked for range only, not against the 'expanders' line, so the two
        // headers may come in either order.
        if (st.args.size() != 3 || !parseInt(st.args[1], a) || !parseInt(st.args[2], l2) ||
            !((a >= 0x20 && a <= 0x27) || (a >= 0x38 && a <= 0x3f)) || l2 < 0 || l2 > 31) {
            err = format("line %d: irq ADDRESS LINE", st.line);
            return false;
        }
        sc.intLine[(int)a] = (int)l2;
    } else if (w == "adcs") {
        // adcs 0x48 0x49=ads1015: converters on the expanders' bus, an
        // ADS1115 unless =ads1015 follows.
        sc.mcpWanted = true;
        for (size_t a = 1; a < st.args.size(); a++) {
            size_t eq = st.args[a].find('=');
            std::string type = eq == std::string::npos ? "ads1115" : st.args[a].substr(eq + 1);
            long v;
            if (!parseInt(st.args[a].substr(0, eq), v) || v < 0x48 || v > 0x4b ||
                (type != "ads1115" && type != "ads1015")) {
                err = format("line %d: adcs takes addresses 0x48..0x4b (=ads1115, =ads1015)", st.line);
                return false;
            }
            sc.adcAddrs.push_back((int)v);
            sc.adcTypes.push_back(type);
        }
        // Addresses gather over several 'adcs' lines, unlike 'backends', which starts afresh each
        // time.
        if (sc.adcAddrs.empty()) {
            err = format("line %d: adcs needs an address", st.line);
            return false;
        }
    } else if (w == "rdy") {
        long a, l2;
        if (st.args.size() != 3 || !parseInt(st.args[1], a) || !parseInt(st.args[2], l2) || a < 0x48 || a > 0x4b ||
            l2 < 0 || l2 > 31) {
            err = format("line %d: rdy ADDRESS LINE", st.line);
            return false;
        }
        sc.rdyLine[(int)a] = (int)l2;
    } else if (w == "to-3v3") {
        for (size_t a = 1; a < st.args.size(); a++) {
            long v;
            if (!parseInt(st.args[a], v) || v < 0 || v > 31) {
                err = format("line %d: to-3v3 LINES (0..31)", st.line);
                return false;
            }
            // Run::stepPress inverts the level for these lines: after "to-3v3 17", "press 17"
            // writes 1 and "release 17" writes 0.
            sc.toSupply.insert((int)v);
        }
    } else if (w == "program") {
        // Run::stepStart appends the name to "/tmp/" to make a link and passes it as argv[0], so
        // it has to be a single path component.
        if (st.args.size() != 2 || st.args[1].find('/') != std::string::npos) {
            err = format("line %d: program NAME (no '/')", st.line);
            return false;
        }
        sc.program = st.args[1];
    } else if (w == "timeout") {
        long v;
        if (st.args.size() != 2 || !parseInt(st.args[1], v) || v <= 0) {
            err = format("line %d: timeout SECONDS", st.line);
            return false;
        }
        sc.timeoutS = (int)v;
    }
    return true;
}

} // namespace

// Words whose following lines are data rather than steps. Run::stepBlock treats any command other
// than file, append and silent as a replace, so a word added here needs its own branch there.
bool isBlock(const std::string &w)
{
    return w == "file" || w == "append" || w == "replace" || w == "silent";
}

// Reads the file in one pass and stops at the first error, with err set and sc possibly half
// filled. Step commands are not checked here: an unknown word is stored as a step like any other.
bool parseScenario(const std::string &path, Scenario &sc, std::string &err)
{
    auto text = readFile(path);
    if (!text) {
        err = "cannot read " + path;
        return false;
    }
    // Without a '/', rfind gives npos and adding 1 wraps to 0, so the whole path is kept.
    // "dir/a.b.txt" is named "a.b": only the last extension goes.
    std::string base = path.substr(path.rfind('/') + 1);
    sc.name = base.substr(0, base.rfind('.'));
    std::vector<std::string> lines = splitLines(*text);
    for (size_t i = 0; i < lines.size(); i++) {
        std::string l = trim(lines[i]);
        if (l.empty())
            continue;
        if (l[0] == '#') {
            // The first comment with text before any step becomes the description; a bare "#"
            // leaves it empty, so the next comment is tried.
            if (sc.description.empty() && sc.steps.empty())
                sc.description = trim(l.substr(1));
            continue;
        }
        Step st;
        st.line = (int)i + 1;
        st.args = words(l);
        st.rest = afterWord(l);
        const std::string &w = st.args[0];
        if (isHeader(w)) {
            // Headers configure the whole scenario, so none may follow a step that would seem to
            // run without it.
            if (!sc.steps.empty()) {
                err = format("line %d: '%s' belongs before the first step", st.line, w.c_str());
                return false;
            }
            if (!parseHeader(st, sc, err))
                return false;
            continue;
        }
        // on BACKEND STEP...: the step holds only on that backend.
        std::string cmd = w;
        if (w == "on") {
            // A header cannot depend on the backend, and prefixes cannot be nested. The prefix
            // stays in st.args; only cmd looks past it.
            if (st.args.size() < 3 || !isBackend(st.args[1]) || isHeader(st.args[2]) || st.args[2] == "on") {
                err = format("line %d: on sysfs|chardev STEP...", st.line);
                return false;
            }
            cmd = st.args[2];
        }
        if (isBlock(cmd)) {
            // The block is taken verbatim up to a line that is exactly "end".
            size_t j = i + 1;
            // Blanks around "end" are ignored, so an indented one closes the block too. Empty
            // lines and lines starting with '#' are kept as content.
            for (; j < lines.size(); j++) {
                if (trim(lines[j]) == "end")
                    break;
                st.block += lines[j] + "\n";
            }
            if (j == lines.size()) {
                err = format("line %d: '%s' block without 'end'", st.line, cmd.c_str());
                return false;
            }
            // Continues at the "end" line, which the loop's i++ then steps over; otherwise the
            // block's text would be parsed again as steps.
            i = j;
        }
        sc.steps.push_back(st);
    }
    // Only a scenario about gamepads looks for them, so that every other
    // one reads the keyboard alone, as it always has.
    for (const Step &st : sc.steps)
        for (size_t a = 0; a < st.args.size(); a++) {
            const std::string &w = st.args[a];
            // The command is word 0, or word 2 behind a prefix, as in "on sysfs pad". A word such
            // as "pad0:x" counts at any position, but block text is not searched.
            bool command = a == 0 || (a == 2 && st.args[0] == "on");
            if ((command && (w == "pad" || w == "pad-gone" || w == "no-pad" || w == "absinfo")) ||
                (w.rfind("pad", 0) == 0 && w.find(':') != std::string::npos))
                sc.watchPads = true;
        }
    return true;
}

} // namespace bed

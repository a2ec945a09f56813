// The matching of what a scenario expects: the clients' frames, in order and
// in time, and the daemon's output lines.
#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "bedrive.h"

namespace bed {

std::string describe(const Frame &f)
{
    std::string s;
    std::string pad = f.source > 0 ? format("pad%d:", f.source) : "";
    for (const Rec &r : f.recs) {
        if (!s.empty())
            s += " ";
        if (r.type == EV_KEY)
            s += format("%s%s=%d", pad.c_str(), keyName(r.code).c_str(), r.value);
        else if (r.type == EV_ABS)
            s += format("%s%s=%d", pad.c_str(), absName(r.code).c_str(), r.value);
        else
            s += format("%stype%u:%u=%d", pad.c_str(), r.type, r.code, r.value);
    }
    return s.empty() ? pad + "(empty frame)" : s;
}

namespace {

// What a frame or frames step expects.
struct ExpectedFrames {
    long count = 1;
    bool more = false; // any more alike after count
    double gapMin = -1, gapMax = -1, edgeMin = -1, edgeMax = -1;
    Frame frame{0, 0, {}, 0};
};

// frame [@MIN..MAX] [^MIN..MAX] NAME=VALUE...        exactly one frame
// frames N[+] [@MIN..MAX] [^MIN..MAX] NAME=VALUE...  N frames alike (more with '+')
std::string parseFrames(const Step &st, ExpectedFrames &x)
{
    size_t a = 1;
    if (st.args[0] == "frames") {
        if (a >= st.args.size())
            return "frames needs a count";
        std::string c = st.args[a++];
        if (!c.empty() && c.back() == '+') {
            x.more = true;
            c.pop_back();
        }
        if (!parseInt(c, x.count) || x.count < 0)
            return "bad frame count '" + st.args[a - 1] + "'";
    }
    // @ bounds the gap after the previous frame, ^ the time after the first
    // press or release step since a frame or no-frames step (the first edge
    // of a bouncing press).
    auto bounds = [&](char mark, double &lo, double &hi) {
        if (a >= st.args.size() || st.args[a][0] != mark)
            return;
        std::string g = st.args[a++].substr(1);
        size_t dd = g.find("..");
        char *e1;
        lo = strtod(g.substr(0, dd).c_str(), &e1);
        hi = dd == std::string::npos ? lo : strtod(g.substr(dd + 2).c_str(), &e1);
    };
    bounds('@', x.gapMin, x.gapMax);
    bounds('^', x.edgeMin, x.edgeMax);
    // Records are the keyboard's, or with "padN:" gamepad n's: one device a
    // frame, as the kernel makes them. ABS_ names are axes.
    std::vector<Rec> &want = x.frame.recs;
    int source = -1;
    for (; a < st.args.size(); a++) {
        const std::string &w = st.args[a];
        size_t colon = w.find(':'), eq = w.find('=');
        int recSource = 0;
        long v;
        if (colon != std::string::npos && eq != std::string::npos && colon < eq) {
            if (w.rfind("pad", 0) != 0 || !parseInt(w.substr(3, colon - 3), v) || v < 1 || v > PAD_SOURCES)
                return "bad record '" + w + "' (padN:NAME=VALUE, N 1.." + std::to_string(PAD_SOURCES) + ")";
            recSource = (int)v;
        } else {
            colon = std::string::npos;
        }
        size_t from = colon == std::string::npos ? 0 : colon + 1;
        if (eq == std::string::npos || !parseInt(w.substr(eq + 1), v))
            return "bad record '" + w + "' (NAME=VALUE)";
        if (source >= 0 && recSource != source)
            return "the records of one frame are of one device";
        source = recSource;
        std::string name = w.substr(from, eq - from);
        bool axis = strncasecmp(name.c_str(), "ABS_", 4) == 0;
        int code = axis ? absCode(name) : keyCode(name);
        if (code < 0)
            return (axis ? "unknown axis '" : "unknown key '") + name + "'";
        want.push_back({uint16_t(axis ? EV_ABS : EV_KEY), (uint16_t)code, (int32_t)v});
    }
    x.frame.source = std::max(source, 0);
    return "";
}

// The frame holds exactly the records expected, of the device expected.
bool matches(const Frame &f, const Frame &want)
{
    if (f.recs.size() != want.recs.size() || f.source != want.source)
        return false;
    for (size_t i = 0; i < want.recs.size(); i++)
        if (f.recs[i].type != want.recs[i].type || f.recs[i].code != want.recs[i].code ||
            f.recs[i].value != want.recs[i].value)
            return false;
    return true;
}

} // namespace

std::string Run::stepFrames(const Step &st)
{
    ExpectedFrames x;
    std::string err = parseFrames(st, x);
    if (!err.empty())
        return err;
    const Frame &wf = x.frame;
    for (long got = 0;; got++) {
        bool required = got < x.count;
        if (!required && !x.more)
            return "";
        // Past the required count, wait until a different frame shows up, or
        // for a second with none (longer than any gap between repeats).
        std::string w = waitFor([&] { return !frames.empty(); }, required ? STEP_TIMEOUT_MS : 1000);
        if (!w.empty()) {
            if (required)
                return format("expected frame %s (%ld of %ld), none came within %.0f s", describe(wf).c_str(), got + 1,
                              x.count, STEP_TIMEOUT_MS / 1000);
            return "";
        }
        const Frame &f = frames.front();
        if (!matches(f, wf)) {
            if (required)
                return format("expected frame %s (%ld of %ld), got %s at %.3f s", describe(wf).c_str(), got + 1, x.count,
                              describe(f).c_str(), f.t / 1000);
            return "";
        }
        if (got == 0 && x.gapMin >= 0) {
            double gap = f.t - lastFrameT;
            if (lastFrameT < 0)
                return "a gap needs an earlier frame";
            if (gap < x.gapMin || gap > x.gapMax)
                return format("frame %s came %.0f ms after the previous one, expected %.0f..%.0f ms", describe(f).c_str(),
                              gap, x.gapMin, x.gapMax);
        }
        if (got == 0 && x.edgeMin >= 0) {
            if (firstEdgeT < 0)
                return "a time after the first edge needs a press or release step before the frame";
            // The bed's time of the step and the kernel's stamp of the frame
            // are read at different points: a frame right on the edge can
            // show as a hair before it, which no lower bound should fail.
            constexpr double STAMP_SLACK_MS = 1.0;
            double after = f.t - firstEdgeT;
            if (after < x.edgeMin - STAMP_SLACK_MS || after > x.edgeMax)
                return format("frame %s came %.1f ms after the first edge, expected %g..%g ms", describe(f).c_str(),
                              after, x.edgeMin, x.edgeMax);
        }
        lastFrameT = f.t;
        firstEdgeT = -1;
        frames.pop_front();
    }
}

// no-frames [MS]: no frame arrives (within MS).
std::string Run::stepNoFrames(const Step &st)
{
    const auto &a = st.args;
    long ms = 0;
    if (a.size() > 1 && !parseInt(a[1], ms))
        return "no-frames [MS]";
    pump((double)ms);
    if (!frames.empty())
        return format("unexpected frame %s at %.3f s", describe(frames.front()).c_str(), frames.front().t / 1000);
    firstEdgeT = -1;
    return "";
}

// out LINE: exactly this output line, searched forward from the last match.
std::string Run::stepOut(const Step &st)
{
    std::string want = st.rest;
    size_t from = outCursor;
    std::string w = waitFor([&] {
        for (size_t i = outCursor; i < out.size(); i++)
            if (out[i].text == want) {
                outCursor = i + 1;
                return true;
            }
        return exited && outFd < 0;
    });
    if (outCursor > from && out[outCursor - 1].text == want)
        return "";
    std::string seen;
    for (size_t i = from; i < out.size(); i++)
        seen += "\n      | " + out[i].text;
    return format("expected output line '%s'%s; lines since the last match:%s", want.c_str(),
                  exited ? " before the daemon exited" : "", seen.empty() ? " none" : seen.c_str());
}

// count N TEXT: exactly N lines printed so far are TEXT; count-has N TEXT:
// exactly N lines printed so far contain TEXT.
std::string Run::stepCount(const Step &st)
{
    const auto &a = st.args;
    bool has = a[0] == "count-has";
    long want;
    if (a.size() < 3 || !parseInt(a[1], want))
        return a[0] + " N TEXT";
    std::string text = afterWord(st.rest);
    pump(0);
    long seen = std::count_if(out.begin(), out.end(), [&](const OutLine &l) {
        return has ? l.text.find(text) != std::string::npos : l.text == text;
    });
    if (seen == want)
        return "";
    if (has)
        return format("%ld lines contain '%s', expected %ld", seen, text.c_str(), want);
    return format("'%s' printed %ld times, expected %ld", text.c_str(), seen, want);
}

// no-out TEXT: no output line so far contains TEXT.
std::string Run::stepNoOut(const Step &st)
{
    for (const OutLine &l : out)
        if (l.text.find(st.rest) != std::string::npos)
            return format("unexpected output line '%s' at %.3f s", l.text.c_str(), l.t / 1000);
    return "";
}

} // namespace bed

// The table and the samples: the figures bench/run measured on the host, the
// raw samples kept beside the table, and the table's rows and notes.
#include "measure.h"

namespace bench {

namespace {

std::map<std::string, std::string> host; // figures bench/run measured on the host
std::string rawLog;                      // every sample, kept in /bed/out/raw.txt
std::string table;

} // namespace

void readHost(const std::string &path)
{
    if (auto h = readFile(path)) {
        for (const std::string &l : splitLines(*h)) {
            size_t eq = l.find('=');
            if (eq != std::string::npos)
                host[l.substr(0, eq)] = l.substr(eq + 1);
        }
    }
}

std::string hostValue(const std::string &key)
{
    auto it = host.find(key);
    return it == host.end() ? "" : it->second;
}

void raw(const std::string &name, const std::vector<double> &v)
{
    rawLog += name + ":";
    for (double x : v)
        rawLog += format(" %.3f", x);
    rawLog += "\n";
}

const std::string &rawText()
{
    return rawLog;
}

void heading(const std::string &text)
{
    table += text;
}

void row(const std::string &what, const std::string &measured, const std::string &reference, const std::string &verdict)
{
    table += format("%-34s %-50s %-46s %s\n", what.c_str(), measured.c_str(), reference.c_str(), verdict.c_str());
}

void note(const std::string &text)
{
    table += format("%-34s %s\n", "", text.c_str());
}

void notMeasured(const std::string &what, const std::string &why)
{
    row(what, "not measured", "", "-");
    note(why);
}

const std::string &tableText()
{
    return table;
}

std::string kib(long bytes)
{
    return format("%.1f KiB", double(bytes) / 1024.0);
}

std::string range(const std::vector<double> &v)
{
    return format("%.2f ms (%.2f..%.2f)", percentile(v, 50), percentile(v, 0), percentile(v, 100));
}

} // namespace bench

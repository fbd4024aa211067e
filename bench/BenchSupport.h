#pragma once

// What the benchmarks print beside their figures: the process's CPU time,
// the CPU time the hypervisor took from this machine, the peak memory,
// what the disk takes to write a number of bytes durably, and how they
// read the values of their options.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

// An option's value that is a count: decimal digits and nothing else, at most T's largest value.
// "abc", "12abc", "-3" or an empty text are refused, where atoi would have made a number of them
// and the benchmark would have run with it.
template <typename T> bool ParseCount(const char* text, T& value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno == ERANGE || *end != '\0' ||
        parsed > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return false;
    value = static_cast<T>(parsed);
    return true;
}

// An option's value that is a number of seconds: a finite decimal number above 0.
inline bool ParseSeconds(const char* text, double& value)
{
    if (!text || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (errno == ERANGE || end == text || *end != '\0' || !std::isfinite(parsed) || parsed <= 0)
        return false;
    value = parsed;
    return true;
}

// An option's count or seconds read from text; on a refusal the line that says so goes to stderr,
// and the benchmark prints its usage after it and ends with 2.
template <typename T> bool CountOption(const char* program, const char* option, const char* text, T& value)
{
    if (ParseCount(text, value))
        return true;
    std::fprintf(stderr, "%s: %s takes a count, not \"%s\"\n", program, option, text);
    return false;
}

inline bool SecondsOption(const char* program, const char* option, const char* text, double& value)
{
    if (ParseSeconds(text, value))
        return true;
    std::fprintf(stderr, "%s: %s takes a number of seconds above 0, not \"%s\"\n", program, option, text);
    return false;
}

// One option of a benchmark's command line: a flag (set runs when it is given) or an option
// with a value (read gets the value's text; false when it is none, having said why on stderr).
struct Option
{
    const char* name;
    std::function<bool(const char* program, const char* option, const char* text)> read;
    std::function<void()> set;
};

template <typename T> Option Count(const char* name, T& value)
{
    return {name,
            [&value](const char* p, const char* o, const char* t) { return CountOption(p, o, t, value); },
            {}};
}

inline Option Seconds(const char* name, double& value)
{
    return {name,
            [&value](const char* p, const char* o, const char* t) { return SecondsOption(p, o, t, value); },
            {}};
}

inline Option Flag(const char* name, std::function<void()> set)
{
    return {name, {}, std::move(set)};
}

// Reads the command line. -1: the benchmark goes on; otherwise the code it ends with: 0 after
// --help (the usage on stdout), 2 after an option it does not know, one without its value, or a
// value it refuses (the usage on stderr). An option it does not know runs nothing: a mistyped one
// would otherwise start the whole, long benchmark.
inline int ReadOptions(int argc, char** argv, const char* program, const std::vector<Option>& options,
                       const std::function<void(FILE*)>& usage)
{
    for (int i = 1; i < argc; ++i) {
        const char* const given = argv[i];
        const auto known = std::find_if(options.begin(), options.end(),
                                        [given](const Option& o) { return std::strcmp(o.name, given) == 0; });
        if (known == options.end() || (known->read && i + 1 >= argc)) {
            const bool help = std::strcmp(given, "--help") == 0;
            usage(help ? stdout : stderr);
            return help ? 0 : 2;
        }
        if (!known->read) {
            known->set();
        } else if (!known->read(program, given, argv[++i])) {
            usage(stderr);
            return 2;
        }
    }
    return -1;
}

inline double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time stolen from all of this machine's CPUs so far, from /proc/stat;
// 0 where it is not known (outside a virtual machine it stays 0). Runs with
// much of it are slow for reasons outside the code measured.
inline double StolenCpuSeconds()
{
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f)
        return 0;
    unsigned long long v[8] = {};
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                              &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    return n == 8 ? double(v[7]) / double(sysconf(_SC_CLK_TCK)) : 0;
}

// VmHWM of this process in KiB; -1 where it is not known.
inline long PeakRssKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::atol(line + 6);
    }
    std::fclose(f);
    return kb;
}

// The median and the spread of several runs' figures.
struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

// The CPU time of the process and the stolen time over one measured stretch.
class CpuMeter
{
public:
    CpuMeter() : cpu0_(ProcessCpuSeconds()), stolen0_(StolenCpuSeconds()) {}
    double Cpu() const { return ProcessCpuSeconds() - cpu0_; }
    double Stolen() const { return StolenCpuSeconds() - stolen0_; }

private:
    double cpu0_;
    double stolen0_;
};

// The disk's own speed, as `dd bs=1M conv=fsync` measures it: bytes written into a new file at
// path in 1 MiB writes, then one fsync; seconds from the open to the end of the sync, or -1 when
// anything failed. The file goes afterwards.
inline double DurableWriteSeconds(const char* path, uint64_t bytes)
{
    // Not zeros: what the disk gets is what the program would give it.
    std::vector<char> piece(size_t(1) << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : piece) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x);
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), bytes - done));
        ok = ::write(fd, piece.data(), n) == ssize_t(n);
        done += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unlink(path);
    return ok ? seconds : -1;
}

} // namespace bench

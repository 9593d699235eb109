// Throughput of the MD5 engine and of the input streams, in process.
//
//   md5_update/<bytes>      one md5_update call of that many bytes
//   md5_message/<bytes>     a whole digest: md5_init, md5_update, md5_final
//   read_input/<data>/<mode> the stream layer alone: read_input in 1024-byte
//                           pieces, as digest_stream asks for them
//   digest_stream/<data>/<mode> reading and hashing together
//
// The data sets: "random" is random bytes with every Ctrl-Z replaced (text
// mode would stop at the first one), "crlf" is dense with CR LF pairs and
// lone CRs, "lines" is lines of letters ended by CR LF. Bytes processed
// always counts the bytes of the file, before any text-mode translation.
//
//   cmake -S . -B build-bench -DHASHPIN_BENCH=ON -DHASHPIN_TESTS=OFF
//   cmake --build build-bench -j2 --target hashpin_bench
//   build-bench/bench/hashpin_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// On a machine that other work shares, read the "_min" rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "digest/md5.h"
#include "platform/input.h"
#include "platform/join/join.h"

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::vector<std::uint8_t> data(size);
    for (std::size_t n = 0; n < size; n += 8) {
        const std::uint64_t word = generator();
        std::memcpy(data.data() + n, &word, std::min<std::size_t>(8, size - n));
    }
    return data;
}

// Random bytes without Ctrl-Z.
std::vector<std::uint8_t> random_text(std::size_t size) {
    auto data = random_bytes(size, 1);
    for (auto& byte : data) {
        if (byte == 0x1A) byte = 0x1B;
    }
    return data;
}

// Random bytes in which 1 in 16 becomes a CR LF pair and 1 in 32 a lone CR
// (the bench/compare script makes its CR-dense file the same way).
std::vector<std::uint8_t> crlf_text(std::size_t size) {
    const auto source = random_bytes(size, 2);
    std::vector<std::uint8_t> data;
    data.reserve(size + size / 8);
    for (std::size_t n = 0; data.size() < size; ++n) {
        const std::uint8_t byte = source[n];
        if (byte < 0x10) {
            data.push_back('\r');
            data.push_back('\n');
        } else if (byte < 0x18) {
            data.push_back('\r');
        } else {
            data.push_back(byte == 0x1A ? 0x1B : byte);
        }
    }
    data.resize(size);
    return data;
}

// Text lines of 20 to 79 letters, each ended by CR LF, as a saved digest
// list or a text file from Windows holds them.
std::vector<std::uint8_t> crlf_lines(std::size_t size) {
    std::mt19937_64 generator(5);
    std::vector<std::uint8_t> data;
    data.reserve(size + 82);
    while (data.size() < size) {
        const auto length = 20 + generator() % 60;
        for (std::uint64_t n = 0; n < length; ++n) data.push_back(static_cast<std::uint8_t>('a' + generator() % 26));
        data.push_back('\r');
        data.push_back('\n');
    }
    data.resize(size);
    return data;
}

// A descriptor holding the data, read from the start by each stream that
// is attached to a duplicate of it.
class data_file {
public:
    explicit data_file(const std::vector<std::uint8_t>& data) : size_(data.size()) {
        fd_ = ::memfd_create("hashpin_bench", 0);
        if (fd_ < 0) {
            std::FILE* file = std::tmpfile();
            if (file == nullptr) std::abort();
            fd_ = ::dup(::fileno(file));
            std::fclose(file);
        }
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    ~data_file() { ::close(fd_); }
    data_file(const data_file&) = delete;
    data_file& operator=(const data_file&) = delete;

    // A new stream over the whole data; close_input closes its descriptor.
    platform::input_stream* open(platform::open_mode mode) const {
        if (::lseek(fd_, 0, SEEK_SET) != 0) std::abort();
        platform::input_stream* stream = platform::attach_input(::dup(fd_), mode, SIZE_MAX);
        if (stream == nullptr) std::abort();
        return stream;
    }
    std::size_t size() const { return size_; }

private:
    int fd_ = -1;
    std::size_t size_;
};

constexpr std::size_t data_size = 16 << 20;

const data_file& random_file() {
    static const data_file file(random_text(data_size));
    return file;
}

const data_file& crlf_file() {
    static const data_file file(crlf_text(data_size));
    return file;
}

const data_file& lines_file() {
    static const data_file file(crlf_lines(data_size));
    return file;
}

// With --benchmark_repetitions=N, "_min" is the fastest repetition: on a
// machine shared with other work, the least disturbed one. (Its
// bytes_per_second is the lowest of the repetitions; read the time.)
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void md5_update_bench(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto data = random_bytes(size, 3);
    md5_context context;
    md5_init(context);
    for (auto _ : state) {
        md5_update(context, data.data(), static_cast<std::uint32_t>(size));
        benchmark::DoNotOptimize(context.state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(md5_update_bench)
    ->Name("md5_update")
    ->RangeMultiplier(4)
    ->Range(64, 1 << 20)
    ->ComputeStatistics("min", fastest);

void md5_message_bench(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto data = random_bytes(size, 4);
    md5_digest digest;
    for (auto _ : state) {
        md5_context context;
        md5_init(context);
        md5_update(context, data.data(), static_cast<std::uint32_t>(size));
        md5_final(digest, context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(md5_message_bench)
    ->Name("md5_message")
    ->ComputeStatistics("min", fastest)
    ->Arg(0)
    ->Arg(55)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(1 << 20);

template <const data_file& (*file)(), platform::open_mode mode>
void read_input_bench(benchmark::State& state) {
    const data_file& data = file();
    std::uint8_t buffer[1024];
    for (auto _ : state) {
        platform::input_stream* stream = data.open(mode);
        std::size_t total = 0;
        std::size_t count = 0;
        while ((count = platform::read_input(buffer, sizeof buffer, stream)) > 0) {
            benchmark::DoNotOptimize(buffer);
            total += count;
        }
        benchmark::DoNotOptimize(total);
        platform::close_input(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

template <const data_file& (*file)(), platform::open_mode mode>
void digest_stream_bench(benchmark::State& state) {
    // In text mode, the argument is the variant of the CR LF join (see join_bench below).
    const bool text_mode = mode == platform::open_mode::text;
    const auto variant = text_mode ? static_cast<platform::join_variant>(state.range(0)) : platform::join_variant{};
    const platform::join_limit limit(text_mode ? platform::join_only(variant) : platform::every_join_variant);
    if (text_mode && limit.variant() != variant) {
        state.SkipWithError("this processor has no such variant");
        return;
    }
    const data_file& data = file();
    md5_digest digest;
    for (auto _ : state) {
        platform::input_stream* stream = data.open(mode);
        if (digest_stream(stream, digest) != 0) state.SkipWithError("read error");
        benchmark::DoNotOptimize(digest);
        platform::close_input(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

constexpr auto text = platform::open_mode::text;
constexpr auto levels = static_cast<int>(platform::join_variant_count) - 1; // every variant of the join
constexpr auto binary = platform::open_mode::binary;

BENCHMARK(read_input_bench<random_file, binary>)->Name("read_input/random/binary")->ComputeStatistics("min", fastest);
BENCHMARK(read_input_bench<random_file, text>)->Name("read_input/random/text")->ComputeStatistics("min", fastest);
BENCHMARK(read_input_bench<crlf_file, binary>)->Name("read_input/crlf/binary")->ComputeStatistics("min", fastest);
BENCHMARK(read_input_bench<crlf_file, text>)->Name("read_input/crlf/text")->ComputeStatistics("min", fastest);
BENCHMARK(read_input_bench<lines_file, binary>)->Name("read_input/lines/binary")->ComputeStatistics("min", fastest);
BENCHMARK(read_input_bench<lines_file, text>)->Name("read_input/lines/text")->ComputeStatistics("min", fastest);

BENCHMARK(digest_stream_bench<random_file, binary>)
    ->Name("digest_stream/random/binary")
    ->ComputeStatistics("min", fastest);
BENCHMARK(digest_stream_bench<random_file, text>)
    ->Name("digest_stream/random/text")
    ->DenseRange(0, levels)
    ->ComputeStatistics("min", fastest);
BENCHMARK(digest_stream_bench<crlf_file, binary>)->Name("digest_stream/crlf/binary")->ComputeStatistics("min", fastest);
BENCHMARK(digest_stream_bench<crlf_file, text>)
    ->Name("digest_stream/crlf/text")
    ->DenseRange(0, levels)
    ->ComputeStatistics("min", fastest);
BENCHMARK(digest_stream_bench<lines_file, binary>)
    ->Name("digest_stream/lines/binary")
    ->ComputeStatistics("min", fastest);
BENCHMARK(digest_stream_bench<lines_file, text>)
    ->Name("digest_stream/lines/text")
    ->DenseRange(0, levels)
    ->ComputeStatistics("min", fastest);

// The CR LF join alone: one chunk of the size the streams read per call, for
// each variant this processor has (the argument is a platform::join_variant: 0
// portable, 1 SSE2, 2 SSSE3, 3 AVX2, 4 AVX-512, 5 NEON). Each call takes the
// next chunk of 16 MiB of data, copied in outside the time measured. On x86
// the bytes_per_cycle counter counts reference cycles of the time-stamp
// counter, which runs at the processor's nominal clock; elsewhere the
// bytes_per_ns counter counts nanoseconds of the steady clock.
constexpr std::size_t chunk_size = platform::input_chunk_size;

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t ticks() { return __rdtsc(); }
constexpr const char* bytes_per_tick = "bytes_per_cycle";
#else
std::uint64_t ticks() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}
constexpr const char* bytes_per_tick = "bytes_per_ns";
#endif

// Random bytes without a single CR LF pair (nor Ctrl-Z): the join's scan alone.
std::vector<std::uint8_t> pair_free_text(std::size_t size) {
    auto data = random_text(size);
    for (auto& byte : data) {
        if (byte == '\r') byte = 'r';
    }
    return data;
}

template <std::vector<std::uint8_t> (*make)(std::size_t)>
void join_bench(benchmark::State& state) {
    const auto variant = static_cast<platform::join_variant>(state.range(0));
    const platform::join_limit limit(platform::join_only(variant));
    if (limit.variant() != variant) {
        state.SkipWithError("this processor has no such variant");
        return;
    }
    // Many chunks in turn, so that the branch predictor cannot learn one.
    static const std::vector<std::uint8_t> data = make(data_size);
    std::vector<unsigned char> buffer(platform::join_room_before + chunk_size + platform::join_room_after);
    unsigned char* const begin = buffer.data() + platform::join_room_before;
    std::uint64_t elapsed = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(begin, data.data() + next, chunk_size);
        next = (next + chunk_size) % data.size();
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t start_tick = ticks();
        const platform::joined_text joined = platform::join_text(begin, begin + chunk_size);
        benchmark::DoNotOptimize(joined);
        benchmark::ClobberMemory();
        elapsed += ticks() - start_tick;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_size));
    state.counters[bytes_per_tick] =
        static_cast<double>(state.iterations() * chunk_size) / static_cast<double>(elapsed == 0 ? 1 : elapsed);
}

BENCHMARK(join_bench<crlf_lines>)->Name("join/lines")->DenseRange(0, levels)->UseManualTime();
BENCHMARK(join_bench<crlf_text>)->Name("join/crlf")->DenseRange(0, levels)->UseManualTime();
BENCHMARK(join_bench<pair_free_text>)->Name("join/pair_free")->DenseRange(0, levels)->UseManualTime();

} // namespace

BENCHMARK_MAIN();

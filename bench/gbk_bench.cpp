// bench_gbk [benchmark options] : the cost of one GBK conversion of the texts
// the window converts on every reply, with a converter opened for each call
// (as the conversions were made before) and with the conversion tables.
// Printed first: the one-time cost of building the tables.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "gbk.h"

namespace {

// The former way: a converter opened and closed around every conversion.
std::string iconv_per_call(std::string_view in, const char* from, const char* to, std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  std::string out;
  out.reserve(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    ++src, --left;
    out.append(replacement);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

const std::string kName = "\xC1\xF7\xC1\xBF\xBC\xC6" "3\xBA\xC5";                     // 流量计3号 (GBK), a panel title
const std::string kStatus = "打开3个串口,忽略4个串口";                                 // a status text (UTF-8)
const std::string kDefs = std::string(40, 'x') + "\xC1\xF7\xC1\xBF\xBC\xC6" + "\r\n";  // a definitions line

void GbkToUtf8_IconvPerCall(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(iconv_per_call(kName, "GBK", "UTF-8", "\xEF\xBF\xBD"));
}
void GbkToUtf8_Tables(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(tgf::gbk_to_utf8(kName));
}
void Utf8ToGbk_IconvPerCall(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(iconv_per_call(kStatus, "UTF-8", "GBK", "?"));
}
void Utf8ToGbk_Tables(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(tgf::utf8_to_gbk(kStatus));
}
void DefinitionsLine_IconvPerCall(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(iconv_per_call(kDefs, "GBK", "UTF-8", "\xEF\xBF\xBD"));
}
void DefinitionsLine_TablesKeepingBytes(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(tgf::gbk_to_utf8_keeping_bytes(kDefs));
}
BENCHMARK(GbkToUtf8_IconvPerCall);
BENCHMARK(GbkToUtf8_Tables);
BENCHMARK(Utf8ToGbk_IconvPerCall);
BENCHMARK(Utf8ToGbk_Tables);
BENCHMARK(DefinitionsLine_IconvPerCall);
BENCHMARK(DefinitionsLine_TablesKeepingBytes);

}  // namespace

int main(int argc, char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(tgf::gbk_to_utf8(kName));  // builds the tables
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("tables built once per process in %.1f ms\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

// Settings reads and writes: a typical 60-key info file. The reference is reading
// the same file whole with stdio, the least any reader must do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrun_bin.h"

namespace {

std::string make_file() {
  static std::string path;
  if (!path.empty()) return path;
  char tmpl[] = "/tmp/kestrun-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  path = std::string(tmpl) + "/info";
  FILE* f = std::fopen(path.c_str(), "w");
  for (int i = 0; i < 60; ++i) std::fprintf(f, "key_%02d=value of key number %d\n", i, i);
  std::fclose(f);
  return path;
}

void BM_ReadWholeFileStdio(benchmark::State& state) {
  const std::string path = make_file();
  char buf[8192];
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "r");
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadWholeFileStdio);

void BM_GetLastKey(benchmark::State& state) {
  const std::string path = make_file();
  char value[128];
  for (auto _ : state) benchmark::DoNotOptimize(get_StringbyKey(path.c_str(), "key_59", value, sizeof value));
}
BENCHMARK(BM_GetLastKey);

void BM_SetKey(benchmark::State& state) {
  const std::string path = make_file();
  for (auto _ : state) benchmark::DoNotOptimize(set_StringbyKey(path.c_str(), "key_30", "changed"));
}
BENCHMARK(BM_SetKey);

}  // namespace

BENCHMARK_MAIN();

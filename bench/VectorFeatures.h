#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// What the benchmarks print beside their figures: the processor's vector extensions, and how wide
// a kernel the header background may use (KV_HEADER_EFFECT_LANES caps it, as on processors
// without AVX-512).
namespace kvbench {

inline std::string vectorFeatures() {
  std::string text;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse4.2")) text += " sse4.2";
  if (__builtin_cpu_supports("avx")) text += " avx";
  if (__builtin_cpu_supports("avx2")) text += " avx2";
  if (__builtin_cpu_supports("fma")) text += " fma";
  if (__builtin_cpu_supports("avx512f")) text += " avx512f";
#endif
  return text.empty() ? " none known" : text;
}

inline void printVectorFeatures() {
  std::printf("processor vector features:%s\n", vectorFeatures().c_str());
  if (const char* cap = std::getenv("KV_HEADER_EFFECT_LANES"))
    std::printf("header background kernel: at most %s lanes (KV_HEADER_EFFECT_LANES)\n", cap);
}

}  // namespace kvbench

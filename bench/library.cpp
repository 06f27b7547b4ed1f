// bench_library: the C interface timed in one process, on bytes in memory.
//
//   bench_library convert FILE FORMAT [RUNS [OUT]]
//       FILE decoded and encoded as FORMAT (pcx, png, gif, tif, st) RUNS times
//       after one warm-up; the median and fastest of each step and of the
//       whole, and the page faults of the median run. OUT: the bytes encoded.
//   bench_library calls FILE FORMAT [CALLS]
//       one conversion at a time: the first call of the process (cold), then
//       the median of CALLS more (warmed, unless CALLS is 0) and of as many
//       encodings alone of one decoded picture.
//   bench_library folder DIR [ROUNDS [THREADS...]]
//       every *.st of DIR read into memory, then converted to PCX and to PNG
//       by 1, 2, 4 and 8 threads (or THREADS) taking pictures in turn; the
//       median of ROUNDS rounds, the speed-up over one thread, and the CPU
//       time the round took.
// Times in milliseconds unless said; one line a figure, "name value" and
// then words, for run.sh to keep.
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capi/vmconvrt.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "bench_library: %s%s\n", what, detail.c_str());
  std::exit(1);
}

Bytes read_all(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) die("cannot open ", path);
  Bytes bytes;
  uint8_t piece[65536];
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.insert(bytes.end(), piece, piece + got);
  std::fclose(file);
  return bytes;
}

int format_named(const std::string& name) {
  if (name == "pcx") return VMC_FORMAT_PCX;
  if (name == "png") return VMC_FORMAT_PNG;
  if (name == "gif") return VMC_FORMAT_GIF;
  if (name == "tif") return VMC_FORMAT_TIFF;
  if (name == "st") return VMC_FORMAT_PICTURE;
  die("no such format: ", name);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One conversion, timed by step; the bytes stay the caller's to give back.
struct Timed {
  double decode = 0, encode = 0;
  long faults = 0, decode_faults = 0;
  void* data = nullptr;
  size_t size = 0;
};

Timed convert(const Bytes& input, int format) {
  Timed t;
  char message[256];
  const long faults = minor_faults();
  const Clock::time_point start = Clock::now();
  vmc_picture* picture = nullptr;
  if (vmc_decode(input.data(), input.size(), nullptr, &picture, message, sizeof message) != VMC_OK)
    die("decode failed: ", message);
  t.decode = ms_since(start);
  t.decode_faults = minor_faults() - faults;
  const Clock::time_point encoding = Clock::now();
  if (vmc_encode(picture, format, nullptr, &t.data, &t.size, message, sizeof message) != VMC_OK)
    die("encode failed: ", message);
  t.encode = ms_since(encoding);
  vmc_picture_free(picture);
  t.faults = minor_faults() - faults;
  return t;
}

int run_convert(int argc, char** argv) {
  if (argc < 4) die("usage: convert FILE FORMAT [RUNS [OUT]]");
  const Bytes input = read_all(argv[2]);
  const int format = format_named(argv[3]);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  Timed last = convert(input, format);  // the warm-up
  std::vector<double> decode, encode, whole;
  std::vector<long> faults, decode_faults;
  for (int i = 0; i < runs; ++i) {
    vmc_free(last.data);
    last = convert(input, format);
    decode.push_back(last.decode);
    encode.push_back(last.encode);
    whole.push_back(last.decode + last.encode);
    faults.push_back(last.faults);
    decode_faults.push_back(last.decode_faults);
  }
  if (argc > 5) {
    FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr || std::fwrite(last.data, 1, last.size, out) != last.size || std::fclose(out) != 0)
      die("cannot write ", argv[5]);
  }
  vmc_free(last.data);
  std::sort(faults.begin(), faults.end());
  std::sort(decode_faults.begin(), decode_faults.end());
  std::printf("whole %.3f ms median of %d, fastest %.3f\n", median(whole), runs,
              *std::min_element(whole.begin(), whole.end()));
  std::printf("decode %.3f ms median\nencode %.3f ms median\n", median(decode), median(encode));
  std::printf("faults %ld page faults, median run (%ld decoding)\nbytes %zu\n", faults[faults.size() / 2],
              decode_faults[decode_faults.size() / 2], last.size);
  return 0;
}

// The encoding alone of a picture decoded once.
double encode_once(const vmc_picture* picture, int format) {
  char message[256];
  void* data = nullptr;
  size_t size = 0;
  const Clock::time_point start = Clock::now();
  if (vmc_encode(picture, format, nullptr, &data, &size, message, sizeof message) != VMC_OK)
    die("encode failed: ", message);
  const double took = ms_since(start);
  vmc_free(data);
  return took;
}

int run_calls(int argc, char** argv) {
  if (argc < 4) die("usage: calls FILE FORMAT [CALLS]");
  const Bytes input = read_all(argv[2]);
  const int format = format_named(argv[3]);
  const int calls = argc > 4 ? std::atoi(argv[4]) : 1000;
  Timed first = convert(input, format);
  vmc_free(first.data);
  std::printf("cold %.1f us, the first call (decode %.1f, encode %.1f), %ld page faults\n",
              1e3 * (first.decode + first.encode), 1e3 * first.decode, 1e3 * first.encode, first.faults);
  if (calls <= 0) return 0;
  std::vector<double> whole, encode;
  std::vector<long> faults;
  for (int i = 0; i < calls; ++i) {
    Timed t = convert(input, format);
    vmc_free(t.data);
    whole.push_back(t.decode + t.encode);
    faults.push_back(t.faults);
  }
  vmc_picture* picture = nullptr;
  char message[256];
  if (vmc_decode(input.data(), input.size(), nullptr, &picture, message, sizeof message) != VMC_OK)
    die("decode failed: ", message);
  for (int i = 0; i < calls; ++i) encode.push_back(encode_once(picture, format));
  vmc_picture_free(picture);
  std::sort(faults.begin(), faults.end());
  std::printf("warm %.1f us median of %d calls, %ld page faults a call\n", 1e3 * median(whole), calls,
              faults[faults.size() / 2]);
  std::printf("encode %.1f us median of %d encodings of one decoded picture\n", 1e3 * median(encode), calls);
  return 0;
}

std::vector<Bytes> read_folder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) die("cannot list ", dir);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".st") == 0) names.push_back(dir + "/" + name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  std::vector<Bytes> files;
  for (const std::string& name : names) files.push_back(read_all(name));
  if (files.empty()) die("no picture files in ", dir);
  return files;
}

double cpu_ms(const rusage& usage) {
  return 1e3 * static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-3 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One round: the threads take the next picture until none is left. The
// process's CPU time tells work that grows with the threads (contention)
// from a machine too busy to give them all a core.
double folder_round(const std::vector<Bytes>& files, int format, unsigned threads, long* faults, double* cpu) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      Timed t = convert(files[i], format);
      vmc_free(t.data);
    }
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned k = 1; k < threads; ++k) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  const double took = ms_since(start);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  *faults = after.ru_minflt - before.ru_minflt;
  *cpu = cpu_ms(after) - cpu_ms(before);
  return took;
}

int run_folder(int argc, char** argv) {
  if (argc < 3) die("usage: folder DIR [ROUNDS [THREADS...]]");
  const std::vector<Bytes> files = read_folder(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::vector<unsigned> counts;
  for (int i = 4; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 2, 4, 8};
  std::printf("pictures %zu, cores %u\n", files.size(), std::thread::hardware_concurrency());
  for (const char* name : {"pcx", "png"}) {
    const int format = format_named(name);
    long faults = 0;
    double cpu = 0;
    folder_round(files, format, counts.back(), &faults, &cpu);  // the warm-up
    double base = 0;
    for (unsigned threads : counts) {
      std::vector<double> times, cpus;
      long all_faults = 0;
      for (int r = 0; r < rounds; ++r) {
        times.push_back(folder_round(files, format, threads, &faults, &cpu));
        cpus.push_back(cpu);
        all_faults += faults;
      }
      const double m = median(times);
      if (threads == counts.front()) base = m;
      std::printf("%s-%u %.1f ms median of %d, speed-up %.2f over %u thread(s), CPU %.1f ms, %.1f page faults a picture\n",
                  name, threads, m, rounds, base / m, counts.front(), median(cpus),
                  static_cast<double>(all_faults) / static_cast<double>(rounds * files.size()));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "convert") return run_convert(argc, argv);
  if (mode == "calls") return run_calls(argc, argv);
  if (mode == "folder") return run_folder(argc, argv);
  die("usage: bench_library convert|calls|folder ...");
}

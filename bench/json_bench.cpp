// JsonDocument against RapidJSON's DOM and nlohmann/json on the same texts:
// a link-parse reply, an aria2.tellStatus reply and a generated ~10 MB
// document. Prints the time ratios after the runs.
//   build-json/bench/bench_json [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "util/code_page.h"
#include "util/json/json_document.h"
#include "util/json/script_json.h"

#if __has_include(<rapidjson/document.h>)
#define RAPIDJSON_SSE2
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
// Set only when the RapidJSON header is found; the RapidJSON benchmarks and their rows in the
// ratio table exist only then. RAPIDJSON_SSE2 above lets its parser skip whitespace with SSE2
// instructions.
#define HAVE_RAPIDJSON 1
#endif
#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Likewise for nlohmann/json; print_ratios skips a baseline whose times were never recorded.
#define HAVE_NLOHMANN 1
#endif

namespace {

using morwent::JsonDocument;

const std::string kReply =
    R"({"code":200,"msg":"解析成功","data":{"FileName":"Morwent_Client_v3.2.1.7z","Size":"4.27 GB",)"
    R"("Download":"https:\/\/d.pcs.example.com\/file\/8f1c2ab0e4d3?fid=1103-250528-9c&dstime=1734250000&rt=sh&sign=FDtAER-DCb740ccc5511e5e8fedcff06b081203-Zx%2B%2F1&expires=8h&chkv=1&chkbd=0&chkpc=&dp-logid=8827&dp-callid=0&r=1",)"
    R"("Cookie":"BDUSS=Zx9N0a2ZkRjV; STOKEN=7c2f","Referer":"https:\/\/pan.example.com\/s\/1AbCdEf","UA":"netdisk;P2SP;3.0.0.8"},)"
    R"("time":"2024-12-15 08:30:00","tips":"\u8bf7\u5728\u6709\u6548\u671f\u5185\u4e0b\u8f7d"})";

// Document 1: every value is a string, numbers included, with an array of file objects that each
// hold an array of uri objects.
const std::string kTellStatus =
    R"({"id":"qwer","jsonrpc":"2.0","result":{"bitfield":"ffffffffffffffffffffffffffffffffffffffffffffe0",)"
    R"("completedLength":"2147483648","connections":"16","dir":"\/home\/player\/Games",)"
    R"("downloadSpeed":"12582912","files":[{"completedLength":"2147483648","index":"1","length":"4587000000",)"
    R"("path":"\/home\/player\/Games\/Morwent_Client_v3.2.1.7z","selected":"true","uris":[{"status":"used",)"
    R"("uri":"https:\/\/d.pcs.example.com\/file\/8f1c2ab0e4d3?fid=1103"},{"status":"waiting",)"
    R"("uri":"https:\/\/d.pcs.example.com\/file\/8f1c2ab0e4d3?fid=1103"}]}],"gid":"2089b05ecca3d829",)"
    R"("numPieces":"4375","pieceLength":"1048576","status":"active","totalLength":"4587000000",)"
    R"("uploadLength":"0","uploadSpeed":"0","errorCode":"0","errorMessage":""}})";

// Objects, arrays, strings with escapes and CJK text, numbers.
std::string generated(std::size_t target) {
  std::string s = "{\"items\":[";
  char buf[1024];
  // Appends items until the text reaches target bytes, so the result ends a little past target:
  // the last item plus the closing "]}".
  for (int i = 0; s.size() < target; ++i) {
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":%d,"name":"玩家_%d 的存档","path":"C:\\Games\\Morwent\\data_%d.pak",)"
                  R"("url":"https:\/\/cdn.example.com\/f\/%d?sig=a1b2c3&t=%d","size":%d,"ratio":%d.%06d,)"
                  R"("tags":["新手","pvp","t%d"],"ok":%s,"meta":{"note":"第一行\n第二行 \"引号\" \u4e2d\t%d","n":null,)"
                  R"("xy":[%d,-%d.5,1e%d]}})",
                  i ? "," : "", i, i, i, i, i * 7, i * 131, i % 100, (i * 7919) % 1000000, i % 10,
                  (i % 3) ? "true" : "false", i, i, i, i % 20);
    s += buf;
  }
  s += "]}";
  return s;
}

const std::string& big_utf8() {
  // Built once, on first use: 10u << 20 is 10,485,760 bytes. Each benchmark calls text_of before
  // its timed loop, so the building is never timed.
  static const std::string text = generated(10u << 20);
  return text;
}

const std::string& text_of(int which) {
  // Static copies; 0 and 1 choose the small texts, and any other value chooses the generated one.
  static const std::string reply = kReply, tell = kTellStatus;
  return which == 0 ? reply : which == 1 ? tell : big_utf8();
}
const char* const kDocNames[] = {"reply", "tellStatus", "10MB"};
// One path per document, indexed by the same range(0). The generated text holds far more than 1001
// items, so items[1000] exists.
const char* const kReadPath[] = {"data.Download", "result.status", "items[1000].meta.note"};

void set_bytes(benchmark::State& state, const std::string& text) {
  // Must run after the loop, when iterations() is final; the library then reports bytes per second
  // from iterations times text size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// --- JsonDocument ---

void JsonDocument_parse_read(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  // Only the loop body is timed. A fresh document is made on each pass, so parsing and one path
  // lookup are measured together.
  for (auto _ : state) {
    JsonDocument doc;
    doc.parse_utf8(text);
    benchmark::DoNotOptimize(doc.get_text(kReadPath[state.range(0)]));
  }
  set_bytes(state, text);
}

void JsonDocument_parse_write(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    JsonDocument doc;
    doc.parse_utf8(text);
    // Writes the whole document back (empty path) as UTF-8; the result is kept only so the write
    // is not optimised away.
    benchmark::DoNotOptimize(doc.to_json_utf8(""));
  }
  set_bytes(state, text);
}

// The resolvers' own path: a GBK reply in, a GBK link out.
void JsonDocument_parse_read_gbk(benchmark::State& state) {
  // Converted once, outside the timed loop. The bytes processed count the GBK text, whose length
  // differs from the UTF-8 one.
  const std::string text = morwent::utf8_to_text(text_of(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    JsonDocument doc;
    doc.parse(text);
    benchmark::DoNotOptimize(doc.get_text(kReadPath[state.range(0)]));
  }
  set_bytes(state, text);
}

void JsonDocument_get_text(benchmark::State& state) {
  JsonDocument doc;
  doc.parse(morwent::utf8_to_text(kReply));
  // The document is parsed once before timing, so only the lookup is measured. There is no byte
  // count, and the time is reported in nanoseconds.
  for (auto _ : state) benchmark::DoNotOptimize(doc.get_text("data.Download"));
}

void ScriptJson_parse_read(benchmark::State& state) {
  // Uses only the tellStatus reply and takes no argument, so it has no row in the ratio table.
  const std::string text = morwent::utf8_to_text(kTellStatus);
  for (auto _ : state) {
    morwent::ScriptJson json;
    json.parse(text);
    benchmark::DoNotOptimize(json.get_text("result.completedLength"));
  }
}

#ifdef HAVE_RAPIDJSON
void RapidJSON_parse_read(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    const rapidjson::Value* v = &doc;
    // The same path as kReadPath, walked by hand for each document.
    if (state.range(0) == 0) v = &(*v)["data"]["Download"];
    else if (state.range(0) == 1) v = &(*v)["result"]["status"];
    else v = &(*v)["items"][1000]["meta"]["note"];
    benchmark::DoNotOptimize(std::string(v->GetString(), v->GetStringLength()));
  }
  set_bytes(state, text);
}

void RapidJSON_parse_write(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    // Serialises compactly into the buffer by walking the parsed tree.
    doc.Accept(writer);
    benchmark::DoNotOptimize(std::string(out.GetString(), out.GetSize()));
  }
  set_bytes(state, text);
}
#endif

#ifdef HAVE_NLOHMANN
void nlohmann_parse_read(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The nullptr callback and false turn off exceptions; a failed parse yields a discarded value
    // instead of throwing.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    std::string v;
    if (state.range(0) == 0) v = doc["data"]["Download"].get<std::string>();
    else if (state.range(0) == 1) v = doc["result"]["status"].get<std::string>();
    else v = doc["items"][1000]["meta"]["note"].get<std::string>();
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, text);
}

void nlohmann_parse_write(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    // dump() with no indent argument writes compact text.
    benchmark::DoNotOptimize(doc.dump());
  }
  set_bytes(state, text);
}
#endif

void doc_args(benchmark::internal::Benchmark* b) {
  // Registers arguments 0, 1 and 2, one run per document. The names become, for example,
  // "JsonDocument_parse_read/2", which print_ratios rebuilds.
  for (int i = 0; i < 3; ++i) b->Arg(i);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(JsonDocument_parse_read)->Apply(doc_args);
BENCHMARK(JsonDocument_parse_write)->Apply(doc_args);
BENCHMARK(JsonDocument_parse_read_gbk)->Apply(doc_args);
#ifdef HAVE_RAPIDJSON
BENCHMARK(RapidJSON_parse_read)->Apply(doc_args);
BENCHMARK(RapidJSON_parse_write)->Apply(doc_args);
#endif
#ifdef HAVE_NLOHMANN
BENCHMARK(nlohmann_parse_read)->Apply(doc_args);
BENCHMARK(nlohmann_parse_write)->Apply(doc_args);
#endif
BENCHMARK(JsonDocument_get_text)->Unit(benchmark::kNanosecond);
BENCHMARK(ScriptJson_parse_read)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records every iteration run that did not fail, keyed by its full name with the argument.
  // Aggregate rows such as the mean or median from repetitions are skipped, and a later run of the
  // same name overwrites an earlier one. The base class still prints the console table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void print_ratios(const std::map<std::string, double>& times) {
  std::printf("\nTime of JsonDocument / time of the baseline (below 1: JsonDocument is faster)\n");
  // For each operation and document, divides our time by each baseline's time; for example, 120
  // against 200 microseconds prints 0.60. A row is skipped when either side is missing.
  for (const char* op : {"parse_read", "parse_write"}) {
    for (int d = 0; d < 3; ++d) {
      std::string arg = "/" + std::to_string(d);
      auto ours = times.find(std::string("JsonDocument_") + op + arg);
      if (ours == times.end()) continue;
      for (const char* base : {"RapidJSON_", "nlohmann_"}) {
        auto theirs = times.find(std::string(base) + op + arg);
        if (theirs == times.end()) continue;
        std::printf("  %-12s %-11s vs %-10s %6.2f\n", op, kDocNames[d], base, ours->second / theirs->second);
      }
    }
  }
  auto get = times.find("JsonDocument_get_text");
  // Printed as nanoseconds because that benchmark was registered with kNanosecond.
  if (get != times.end()) std::printf("  get_text(\"data.Download\") on a parsed reply: %.0f ns\n", get->second);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the --benchmark_* flags out of argv before anything runs.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs after all benchmarks, so every recorded time is available.
  print_ratios(reporter.times);
  benchmark::Shutdown();
  return 0;
}
